#include "ui/WBWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

WBWindow::WBWindow(QWidget* parent) : QMainWindow(parent) {}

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

    int left = bounds.x();
    int top = bounds.y();
    int width = bounds.width();
    int height = bounds.height();
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    bool changed = false;

    if (left < area.x()) {
        left = area.x();
        changed = true;
    }
    if (top < area.y()) {
        top = area.y();
        changed = true;
    }
    if (width > area.width()) {
        left = area.x();
        width = area.width();
        changed = true;
    } else if (left + width > areaRight) {
        left -= left + width - areaRight;
        changed = true;
    }
    if (height > area.height()) {
        top = area.y();
        height = area.height();
        changed = true;
    } else if (top + height > areaBottom) {
        top -= top + height - areaBottom;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return QRect(left, top, width, height);
}

int WBWindow::MenuBarHeight(const QScreen* screen) {
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return 0;
    return std::max(0, screen->availableGeometry().top() - screen->geometry().top());
}
