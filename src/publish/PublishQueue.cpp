#include "publish/PublishQueue.h"

void PublishQueue::PutState(Message message) {
    QMutexLocker lock(&mLock);
    mState = std::move(message);
}

void PublishQueue::PutReadings(Message message) {
    QMutexLocker lock(&mLock);
    mReadings.push_back(std::move(message));
    while (int(mReadings.size()) > mMaxReadings) {
        mReadings.pop_front();
        ++mDropped;
        ++mDroppedTotal;
    }
}

std::optional<PublishQueue::Message> PublishQueue::TakeState() {
    QMutexLocker lock(&mLock);
    std::optional<Message> m = std::move(mState);
    mState.reset();
    return m;
}

std::optional<PublishQueue::Message> PublishQueue::TakeReadings() {
    QMutexLocker lock(&mLock);
    if (mReadings.empty())
        return std::nullopt;
    Message m = std::move(mReadings.front());
    mReadings.pop_front();
    return m;
}

int PublishQueue::ReadingsCount() const {
    QMutexLocker lock(&mLock);
    return int(mReadings.size());
}

qint64 PublishQueue::TakeDroppedCount() {
    QMutexLocker lock(&mLock);
    const qint64 n = mDropped;
    mDropped = 0;
    return n;
}

qint64 PublishQueue::DroppedTotal() const {
    QMutexLocker lock(&mLock);
    return mDroppedTotal;
}
