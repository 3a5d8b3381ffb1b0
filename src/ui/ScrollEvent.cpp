#include "ui/ScrollEvent.h"

#include <QWheelEvent>

#include <cmath>

ScrollEvent::ScrollEvent(int lineHeight, int deltaX, int deltaY)
    : mLineHeight(lineHeight), mScrollX(lineHeight * deltaX), mScrollY(lineHeight * deltaY) {}

ScrollEvent::ScrollEvent(int lineHeight, int deltaX, int deltaY, const QWheelEvent* nativeEvent)
    : ScrollEvent(lineHeight, deltaX, deltaY) {
    if (nativeEvent == nullptr)
        return;
    // Qt folds the momentum phase of a flick into the gesture phase.
    const Qt::ScrollPhase phase = nativeEvent->phase();
    if (phase == Qt::ScrollMomentum)
        mMomentumPhase = int(phase);
    else
        mPhase = int(phase);

    // System deltas are positive for content moving down, i.e. scrolling up; ours the other way.
    const QPoint pixels = nativeEvent->pixelDelta();
    if (!pixels.isNull()) {
        mScrollX = -pixels.x();
        mScrollY = -pixels.y();
    } else {
        const QPoint angle = nativeEvent->angleDelta();
        mScrollX = -int(std::round(angle.x() / 120.0 * lineHeight));
        mScrollY = -int(std::round(angle.y() / 120.0 * lineHeight));
    }
    mIsInverted = nativeEvent->inverted();
}
