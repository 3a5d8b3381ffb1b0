#include "link/UniqueQueue.h"

#include <stdexcept>

void UniqueQueue::SetSwitchKeys(const QString& onKey, const QString& offKey) {
    mOnKey = onKey;
    mOffKey = offKey;
}

bool UniqueQueue::mIsSwitch(const QString& key) const {
    return !mOnKey.isEmpty() && (key == mOnKey || key == mOffKey);
}

qsizetype UniqueQueue::mLastSwitch() const {
    for (qsizetype i = mQueue.size() - 1; i >= 0; --i) {
        if (mIsSwitch(mQueue.at(i).Key))
            return i;
    }
    return -1;
}

qsizetype UniqueQueue::mFindMergeable(const QString& key) const {
    for (qsizetype i = mQueue.size() - 1; i >= 0; --i) {
        const QString& waiting = mQueue.at(i).Key;
        if (waiting == key)
            return i;
        if (mIsSwitch(waiting))
            break;
    }
    return -1;
}

void UniqueQueue::AddItem(const QString& key, const QString& value) {
    mAdd(key, value, false);
}

void UniqueQueue::AddItemFirst(const QString& key, const QString& value) {
    mAdd(key, value, true);
}

void UniqueQueue::mAdd(const QString& key, const QString& value, bool first) {
    if (mIsSwitch(key)) {
        mAddSwitch(key, value);
        return;
    }
    const qsizetype at = mFindMergeable(key);
    if (at >= 0)
        mQueue[at].Value = value;
    else if (first)
        mQueue.insert(mLastSwitch() + 1, {key, value});
    else
        mQueue.append({key, value});
}

void UniqueQueue::mAddSwitch(const QString& key, const QString& value) {
    const qsizetype last = mLastSwitch();
    if (last >= 0 && mQueue.at(last).Key == key)
        return;
    if (key == mOffKey) {
        qsizetype waitingOff = -1;
        for (qsizetype i = last - 1; i >= 0 && waitingOff < 0; --i) {
            if (mQueue.at(i).Key == mOffKey)
                waitingOff = i;
        }
        if (waitingOff >= 0) {
            // The output goes off there and nothing switches it on again.
            for (qsizetype i = mQueue.size() - 1; i > waitingOff; --i) {
                if (mQueue.at(i).Key == mOnKey)
                    mQueue.removeAt(i);
            }
            return;
        }
    }
    mQueue.append({key, value});
}

QString UniqueQueue::GetNextItem() {
    if (mQueue.isEmpty()) {
        throw std::out_of_range("UniqueQueue::GetNextItem on an empty queue");
    }
    const Item item = mQueue.takeFirst();
    return item.Key + item.Value;
}

QStringList UniqueQueue::GetItems() const {
    QStringList items;
    items.reserve(mQueue.size());
    for (const Item& item : mQueue)
        items.append(item.Key + item.Value);
    return items;
}

void UniqueQueue::RemoveAll() {
    mQueue.clear();
}
