#include "link/UniqueQueue.h"

#include <stdexcept>

void UniqueQueue::AddItem(const QString& key, const QString& value) {
    if (!mDictionary.contains(key)) {
        mQueue.append(key);
    }
    mDictionary.insert(key, value);
}

void UniqueQueue::AddItemFirst(const QString& key, const QString& value) {
    if (!mDictionary.contains(key)) {
        mQueue.prepend(key);
    }
    mDictionary.insert(key, value);
}

QString UniqueQueue::GetNextItem() {
    if (mQueue.isEmpty()) {
        throw std::out_of_range("UniqueQueue::GetNextItem on an empty queue");
    }
    const QString key = mQueue.takeFirst();
    const QString value = mDictionary.take(key);
    return key + value;
}

QStringList UniqueQueue::GetItems() const {
    QStringList items;
    items.reserve(mQueue.size());
    for (const QString& key : mQueue) {
        items.append(key + mDictionary.value(key));
    }
    return items;
}

void UniqueQueue::RemoveAll() {
    mQueue.clear();
    mDictionary.clear();
}
