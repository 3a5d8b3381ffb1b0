#pragma once

#include <QtGlobal>

// Picks, from the readings pushed at the poll rate, those that fall due on a coarser grid (every
// `interval` milliseconds), so that a consumer with a slower rate keeps it without a clock of its
// own. A push up to a quarter interval early counts, which keeps the grid through the poll's
// jitter; a push that comes an interval late starts the grid again from it.
class PushPacer {
public:
    explicit PushPacer(qint64 interval) : mInterval(interval) {}

    void SetInterval(qint64 interval) { mInterval = interval; }
    qint64 Interval() const { return mInterval; }
    // The next push is due whenever it comes.
    void Restart() { mNext = -1; }
    // Whether the push at `now` (milliseconds on any steady clock) is taken.
    bool Due(qint64 now) {
        if (mNext >= 0 && now < mNext - mInterval / 4)
            return false;
        mNext = (mNext < 0 || now - mNext >= mInterval) ? now + mInterval : mNext + mInterval;
        return true;
    }

private:
    qint64 mInterval;
    qint64 mNext = -1;
};
