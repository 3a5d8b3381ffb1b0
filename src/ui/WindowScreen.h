#pragma once

#include <QList>
#include <QRect>

// The screen a window is on, among the screens as they were recorded at start-up: what the window
// places other windows by.
class WindowScreen {
public:
    // One screen: the left edge of its available area and its full top, width and height.
    struct Record {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
    };

    static QList<Record> CurrentScreens();
    // The screen that holds a window whose left edge is `windowLeft`: the first whose horizontal
    // span contains that edge; otherwise the one `bounds` covers most; -1 without screens.
    static int ScreenOfWindow(int windowLeft, const QRect& bounds, const QList<Record>& screens);

    void SetScreens(const QList<Record>& screens) { mScreens = screens; }
    // Takes the screen of a window whose left edge is `windowLeft` and whose frame is `bounds`;
    // nothing changes without screens.
    void Follow(int windowLeft, const QRect& bounds);
    const Record& Current() const { return mCurrent; }

private:
    QList<Record> mScreens;
    Record mCurrent;
};
