#include "ui/WBWindow.h"

#include "ui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

WBWindow::WBWindow(QWidget* parent) : QMainWindow(parent) {}

void WBWindow::SetFixedWindowWidth(int width) {
    mFixedWidth = true;
    setFixedWidth(width);
    setWindowFlags((windowFlags() & ~Qt::WindowMaximizeButtonHint & ~Qt::WindowFullscreenButtonHint) |
                   Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void WBWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (mFixedWidth && event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
        // Queued: the window manager is still in the middle of its own state change.
        QMetaObject::invokeMethod(
            this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); }, Qt::QueuedConnection);
    }
}

bool WBWindow::TitlebarVisible() const {
    return mTitlebarVisible;
}

void WBWindow::SetTitlebarVisible(bool visible) {
    mTitlebarVisible = visible;
}

void WBWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (mOpened)
        return;
    mOpened = true;
    Event_Open();
    mFitToScreen();
}

void WBWindow::mFitToScreen() {
    QList<QRect> fullAreas;
    QList<QRect> availableAreas;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const QScreen* screen : screens) {
        fullAreas.append(screen->geometry());
        availableAreas.append(screen->availableGeometry());
    }
    const QRect frame = frameGeometry();
    const std::optional<QRect> fitted = FitToScreens(frame, fullAreas, availableAreas);
    if (!fitted)
        return;
    const QRect inner = geometry();
    const QMargins border(inner.left() - frame.left(), inner.top() - frame.top(),
                          frame.right() - inner.right(), frame.bottom() - inner.bottom());
    setGeometry(fitted->marginsRemoved(border));
}

int WBWindow::MostCoveredScreen(const QRect& bounds, const QList<QRect>& fullAreas) {
    int best = 0;
    qint64 bestOverlap = 0;
    for (int i = 0; i < fullAreas.size(); ++i) {
        const QRect overlap = bounds.intersected(fullAreas[i]);
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > bestOverlap) {
            bestOverlap = area;
            best = i;
        }
    }
    return best;
}

std::optional<QRect> WBWindow::FitToScreens(const QRect& bounds, const QList<QRect>& fullAreas,
                                            const QList<QRect>& availableAreas) {
    if (fullAreas.isEmpty())
        return std::nullopt;
    const int screen = MostCoveredScreen(bounds, fullAreas);
    const QRect area = screen < availableAreas.size() ? availableAreas[screen] : fullAreas[screen];

    const QRect fitted = FitIntoArea(bounds, area);
    if (fitted == bounds)
        return std::nullopt;
    return fitted;
}

int WBWindow::MenuBarHeight(const QScreen* screen) {
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 0;
    return std::max(0, screen->availableGeometry().top() - screen->geometry().top());
}
