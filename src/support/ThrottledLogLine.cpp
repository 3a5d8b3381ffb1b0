#include "support/ThrottledLogLine.h"

#include "support/Logging.h"

#include <algorithm>
#include <utility>

ThrottledLogLine::ThrottledLogLine(QObject* parent) : QObject(parent) {
    mHeldTimer.setSingleShot(true);
    connect(&mHeldTimer, &QTimer::timeout, this, &ThrottledLogLine::Flush);
}

ThrottledLogLine::~ThrottledLogLine() {
    Flush();
}

void ThrottledLogLine::SetInterval(std::chrono::milliseconds interval) {
    mInterval = interval;
}

void ThrottledLogLine::Log(const QString& text) {
    if (mHaveWritten && text == mWritten) {
        // Back to what the log already shows: nothing is owed.
        mHolding = false;
        mHeldTimer.stop();
        return;
    }
    const qint64 interval = qint64(mInterval.count());
    if (!mSinceWritten.isValid() || mSinceWritten.elapsed() >= interval) {
        mWrite(text);
        return;
    }
    mHeld = text;
    mHolding = true;
    if (!mHeldTimer.isActive())
        mHeldTimer.start(int(std::max<qint64>(0, interval - mSinceWritten.elapsed())));
}

void ThrottledLogLine::Flush() {
    mHeldTimer.stop();
    if (!mHolding)
        return;
    mWrite(std::exchange(mHeld, QString()));
}

void ThrottledLogLine::mWrite(QString text) {
    mHolding = false;
    mHeld.clear();
    mHeldTimer.stop();
    mWritten = text;
    mHaveWritten = true;
    mSinceWritten.start();
    Logging::Log(mWritten);
}
