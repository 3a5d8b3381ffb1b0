#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Commands waiting for the serial line, at most one per key: queuing a key that is already waiting
// only replaces its value, so a fast producer (a poll timer, a dragged setting) cannot flood the line.
// Keys are matched exactly; a key may carry data of its own ("$" plus a serial number), so folding
// letter case would merge two different commands.
//
// A pair of switch keys (an output's on and off commands, once named) keeps order instead: a switch
// command goes behind everything queued before it, and a setting queued after it goes behind it
// rather than into a copy of its key waiting ahead of it, which would apply the new value in the
// wrong switch state. Merging therefore only ever happens behind the last waiting switch command.
// A switch command is never turned into the other one nor dropped; one that would change nothing
// (the same as the last one waiting) is not queued twice, and a switch-off that finds one already
// waiting joins it: the switch-ons between them are taken out, the settings between them stay.
// That keeps at most three switch commands waiting however fast they are asked for, and the last
// request always decides the final state.
class UniqueQueue {
public:
    UniqueQueue() = default;

    // Names the keys that switch something on and off; until then every key merges as above.
    void SetSwitchKeys(const QString& onKey, const QString& offKey);

    // Queues at the back; a waiting key keeps its place and takes the new value.
    void AddItem(const QString& key, const QString& value);
    // Queues at the front; a waiting key keeps its place and takes the new value. Never ahead of a
    // waiting switch command: then it goes directly behind the last one. A switch key goes at the
    // back, as with AddItem.
    void AddItemFirst(const QString& key, const QString& value);
    // Removes the front item and returns key followed directly by value.
    // Throws std::out_of_range on an empty queue (callers test IsEmpty first).
    QString GetNextItem();
    // Every pending item, front first, as key followed directly by value; the queue is unchanged.
    QStringList GetItems() const;
    bool IsEmpty() const { return mQueue.isEmpty(); }
    void RemoveAll();

private:
    struct Item {
        QString Key;
        QString Value;
    };

    bool mIsSwitch(const QString& key) const;
    // Index of the last waiting switch command, -1 when none waits.
    qsizetype mLastSwitch() const;
    // Index of `key` behind the last waiting switch command, -1 when it does not wait there.
    qsizetype mFindMergeable(const QString& key) const;
    void mAdd(const QString& key, const QString& value, bool first);
    void mAddSwitch(const QString& key, const QString& value);

    QList<Item> mQueue;
    QString mOnKey;
    QString mOffKey;
};
