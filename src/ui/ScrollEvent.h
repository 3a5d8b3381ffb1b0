#pragma once

class QWheelEvent;

// One wheel or trackpad event turned into signed step counts (positive: scrolled right or down),
// with the gesture phases and the direction flag the system reports.
class ScrollEvent {
public:
    // Framework deltas in lines, positive meaning right or down; nothing else is known.
    ScrollEvent(int lineHeight, int deltaX, int deltaY);
    // As above, refined from the event being handled: its precise (pixel) or angle deltas, its
    // phase and whether the system inverts the device's direction.
    ScrollEvent(int lineHeight, int deltaX, int deltaY, const QWheelEvent* nativeEvent);

    int LineHeight() const { return mLineHeight; }
    int ScrollX() const { return mScrollX; }
    int ScrollY() const { return mScrollY; }
    int Phase() const { return mPhase; }
    int MomentumPhase() const { return mMomentumPhase; }
    bool IsInverted() const { return mIsInverted; }

private:
    int mLineHeight = 0;
    int mScrollX = 0;
    int mScrollY = 0;
    int mPhase = 0;
    int mMomentumPhase = 0;
    bool mIsInverted = false;
};
