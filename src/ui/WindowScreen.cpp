#include "ui/WindowScreen.h"

#include "ui/WBWindow.h"

#include <QGuiApplication>
#include <QScreen>

QList<WindowScreen::Record> WindowScreen::CurrentScreens() {
    QList<Record> screens;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect full = s->geometry();
        screens.append({s->availableGeometry().left(), full.top(), full.width(), full.height()});
    }
    return screens;
}

int WindowScreen::ScreenOfWindow(int windowLeft, const QRect& bounds, const QList<Record>& screens) {
    if (screens.isEmpty())
        return -1;
    for (int i = 0; i < screens.size(); ++i) {
        const Record& s = screens.at(i);
        if (s.left <= windowLeft && windowLeft < s.left + s.width)
            return i;
    }
    QList<QRect> areas;
    for (const Record& s : screens)
        areas.append(QRect(s.left, s.top, s.width, s.height));
    return WBWindow::MostCoveredScreen(bounds, areas);
}

void WindowScreen::Follow(int windowLeft, const QRect& bounds) {
    const int i = ScreenOfWindow(windowLeft, bounds, mScreens);
    if (i >= 0)
        mCurrent = mScreens.at(i);
}
