#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Commands waiting for the serial line, at most one per key: queuing a key that is already waiting
// only replaces its value, so a fast producer (a poll timer, a dragged setting) cannot flood the line.
// Keys are matched exactly; a key may carry data of its own ("$" plus a serial number), so folding
// letter case would merge two different commands.
class UniqueQueue {
public:
    UniqueQueue() = default;

    // Queues at the back; a waiting key keeps its place and takes the new value.
    void AddItem(const QString& key, const QString& value);
    // Queues at the front; a waiting key keeps its place and takes the new value.
    void AddItemFirst(const QString& key, const QString& value);
    // Removes the front item and returns key followed directly by value.
    // Throws std::out_of_range on an empty queue (callers test IsEmpty first).
    QString GetNextItem();
    // Every pending item, front first, as key followed directly by value; the queue is unchanged.
    QStringList GetItems() const;
    bool IsEmpty() const { return mQueue.isEmpty(); }
    void RemoveAll();

private:
    QStringList mQueue;
    QHash<QString, QString> mDictionary;
};
