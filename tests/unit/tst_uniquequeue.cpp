/*
 * Tests for UniqueQueue, a keyed queue of commands that are taken from the front as key followed
 * by value. A queued key that is still waiting takes a newer value in its existing place.
 * AddItemFirst puts new keys at the front. Once SetSwitchKeys names an on key and an off key,
 * commands queued around those switch commands keep their order. Run plays a compact script
 * against a queue, and the data-driven slots then compare both the taken items and what GetItems
 * still lists. The remaining slots cover size limits, emptiness and the std::out_of_range thrown
 * when taking from an empty queue.
 */
#include "link/UniqueQueue.h"

#include <QTest>

#include <stdexcept>

namespace {

// Runs a script of operations: "+K=V" AddItem, "^K=V" AddItemFirst, "-" GetNextItem (result
// collected), "0" RemoveAll.
QStringList Run(UniqueQueue& queue, const QStringList& script) {
    // Collects each GetNextItem result in script order, which is the list the data tables call
    // "taken".
    QStringList taken;
    for (const QString& step : script) {
        // Drops the operator character and splits on the first '='. For "+V=2.00" the key is "V"
        // and the value is "2.00"; for "+M=" the value is empty. For "-" and "0" both parts are
        // empty and go unused.
        const QString body = step.mid(1);
        const QString key = body.section(QLatin1Char('='), 0, 0);
        // section(..., 1) with the default end keeps everything after the first '=', so a value
        // that itself contains '=' stays whole.
        const QString value = body.section(QLatin1Char('='), 1);
        switch (step.at(0).toLatin1()) {
        case '+':
            queue.AddItem(key, value);
            break;
        case '^':
            queue.AddItemFirst(key, value);
            break;
        case '-':
            taken.append(queue.GetNextItem());
            break;
        case '0':
            queue.RemoveAll();
            break;
        default:
            // qFatal aborts the whole test binary, so a mistyped step in a data table cannot be
            // skipped without notice.
            qFatal("bad script step");
        }
    }
    return taken;
}

} // namespace

class TestUniqueQueue : public QObject {
    Q_OBJECT
private slots:
    // "taken" lists the GetNextItem results and "left" lists GetItems at the end; each item reads
    // as key plus value, so key V with value 2.00 reads "V2.00".
    void sequences_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QStringList>("left");

        // V=1.00 waits ahead of M, so V=2.00 overwrites it there, and the first take yields
        // "V2.00" before "M".
        QTest::newRow("newer value replaces waiting one in place")
            << QStringList{"+V=1.00", "+M=", "+V=2.00", "-", "-"} << QStringList{"V2.00", "M"}
            << QStringList{};
        QTest::newRow("first goes to the front")
            << QStringList{"+M=", "^I=0.50", "-"} << QStringList{"I0.50"} << QStringList{"M"};
        // X is already waiting behind M, so AddItemFirst neither moves it nor adds a second X.
        QTest::newRow("first does not move a waiting key")
            << QStringList{"+M=", "+X=", "^X=", "-", "-"} << QStringList{"M", "X"} << QStringList{};
        QTest::newRow("first on waiting key replaces its value")
            << QStringList{"+M=", "+V=1.00", "^V=3.00"} << QStringList{} << QStringList{"M", "V3.00"};
        QTest::newRow("several firsts stack, newest in front")
            << QStringList{"+M=", "^A=1", "^B=2"} << QStringList{} << QStringList{"B2", "A1", "M"};
        QTest::newRow("empty value is a command without argument")
            << QStringList{"+U=", "-"} << QStringList{"U"} << QStringList{};
        QTest::newRow("taken key can be queued again at the back")
            << QStringList{"+M=", "+X=", "-", "+M="} << QStringList{"M"} << QStringList{"X", "M"};
        QTest::newRow("remove all empties")
            << QStringList{"+M=", "+X=", "^I=1", "0"} << QStringList{} << QStringList{};
        // Keys match exactly: letter case and control characters such as '\r' make them distinct.
        QTest::newRow("keys differing in case are different commands")
            << QStringList{"+$ab=", "+$AB="} << QStringList{} << QStringList{"$ab", "$AB"};
        QTest::newRow("key carrying a carriage return")
            << QStringList{"+P0\r=", "+B5\r="} << QStringList{} << QStringList{"P0\r", "B5\r"};
    }
    // IsEmpty must agree with GetItems after every script, including scripts that end in
    // RemoveAll.
    void sequences() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, left);
        UniqueQueue queue;
        QCOMPARE(Run(queue, script), taken);
        QCOMPARE(queue.GetItems(), left);
        QCOMPARE(queue.IsEmpty(), left.isEmpty());
    }

    // With the output's switch keys named, a switch command keeps its place in line: nothing
    // queued after it goes out before it, and nothing queued before it after it.
    void switchCommandsKeepTheirOrder_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("left");

        // The repeated V=1.00 merges into the waiting V. "I1.50" is a key with an empty value, and
        // P1 stays behind everything queued before it.
        QTest::newRow("on behind the settings queued before it")
            << QStringList{"+P0=", "+D=1.70", "+V=1.00", "+V=1.00", "+I1.50=", "+P1="}
            << QStringList{"P0", "D1.70", "V1.00", "I1.50", "P1"};
        // V=3.00 arrives behind the waiting switch P0, so it becomes a second V entry instead of
        // replacing V12.00 ahead of it. The same key can therefore wait twice when a switch
        // separates the two copies.
        QTest::newRow("a setting after a switch does not join its copy ahead of it")
            << QStringList{"+V=12.00", "+P0=", "+V=3.00", "+I1.50=", "+P1="}
            << QStringList{"V12.00", "P0", "V3.00", "I1.50", "P1"};
        QTest::newRow("a setting behind the last switch still merges")
            << QStringList{"+P1=", "+V=2.00", "+V=4.00"} << QStringList{"P1", "V4.00"};
        QTest::newRow("on, off, on: every step goes out, on last")
            << QStringList{"+P1=", "+P0=", "+V=1.00", "+P1="} << QStringList{"P1", "P0", "V1.00", "P1"};
        // The expected result has no P1: the second P0 merges into the first, and the queue ends
        // with the output off.
        QTest::newRow("off, on, off: the second off joins the first, the settings stay")
            << QStringList{"+P0=", "+V=3.00", "+I1.50=", "+P1=", "+P0="}
            << QStringList{"P0", "V3.00", "I1.50"};
        QTest::newRow("a switch already waiting is not queued twice")
            << QStringList{"+P1=", "+M=", "+P1=", "+P0=", "+P0="} << QStringList{"P1", "M", "P0"};
        QTest::newRow("an off behind an on is never replaced")
            << QStringList{"+P1=", "+P0="} << QStringList{"P1", "P0"};
        // AddItemFirst lands just behind the last waiting switch, not at the front. Of two such
        // items the newer one, W, comes first.
        QTest::newRow("first never goes ahead of a waiting switch")
            << QStringList{"+M=", "+P0=", "^V=2.00", "^W="} << QStringList{"M", "P0", "W", "V2.00"};
        QTest::newRow("first, no switch waiting: the very front")
            << QStringList{"+M=", "^V=2.00"} << QStringList{"V2.00", "M"};
        // A switch key given to AddItemFirst is still appended at the back.
        QTest::newRow("a switch given first still goes at the back")
            << QStringList{"+V=2.00", "^P1="} << QStringList{"V2.00", "P1"};
        QTest::newRow("a poll behind a switch is asked again there")
            << QStringList{"+M=", "+P0=", "+M="} << QStringList{"M", "P0", "M"};
        // Once P1 has been taken, nothing is waiting to merge with, so P0 and P1 queue as fresh
        // entries.
        QTest::newRow("taking the switch lets the next one queue afresh")
            << QStringList{"+P1=", "-", "+P0=", "+P1="} << QStringList{"P0", "P1"};
    }
    // SetSwitchKeys is called before the script runs, so every step is judged with "P1" as the on
    // key and "P0" as the off key.
    void switchCommandsKeepTheirOrder() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, left);
        UniqueQueue queue;
        queue.SetSwitchKeys("P1", "P0");
        Run(queue, script);
        QCOMPARE(queue.GetItems(), left);
    }

    // However fast the output is switched while the line is busy, the queue stays short and its
    // last switch command is the last one asked for.
    void rapidSwitchingStaysBounded() {
        UniqueQueue queue;
        queue.SetSwitchKeys("P1", "P0");
        // Each round queues V, I1.50, P1 and P0; the check after every round holds the queue at
        // eight items or fewer over 1000 rounds.
        for (int i = 0; i < 1000; ++i) {
            queue.AddItem("V", QString::number(i));
            queue.AddItem("I1.50", "");
            queue.AddItem("P1", "");
            queue.AddItem("P0", "");
            QVERIFY(queue.GetItems().size() <= 8);
        }
        // After the last round the newest item is I1.50, and a P0 is still waiting. A further P1
        // must then become the last item.
        QCOMPARE(queue.GetItems().last(), QString("I1.50"));
        QVERIFY(queue.GetItems().contains("P0"));
        queue.AddItem("P1", "");
        QCOMPARE(queue.GetItems().last(), QString("P1"));
    }

    // GetItems is only a view: two calls give the same list, and only GetNextItem removes the
    // front item.
    void getItemsLeavesQueueUnchanged() {
        UniqueQueue queue;
        queue.AddItem("V", "5.25");
        queue.AddItem("M", "");
        QCOMPARE(queue.GetItems(), (QStringList{"V5.25", "M"}));
        QCOMPARE(queue.GetItems(), (QStringList{"V5.25", "M"}));
        QCOMPARE(queue.GetNextItem(), QString("V5.25"));
        QCOMPARE(queue.GetItems(), QStringList{"M"});
    }

    void newQueueIsEmpty() {
        UniqueQueue queue;
        QVERIFY(queue.IsEmpty());
        QVERIFY(queue.GetItems().isEmpty());
    }

    // GetNextItem throws std::out_of_range both on a new queue and on a drained one, and the
    // failed take leaves the queue empty.
    void takingFromEmptyQueueIsAnError() {
        UniqueQueue queue;
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue.GetNextItem());
        queue.AddItem("M", "");
        queue.GetNextItem();
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue.GetNextItem());
        QVERIFY(queue.IsEmpty());
    }

    // RemoveAll leaves nothing behind for a later AddItem to merge into, so "V2.00" is queued
    // alone.
    void emptiedQueueAcceptsAgain() {
        UniqueQueue queue;
        queue.AddItem("V", "1.00");
        queue.RemoveAll();
        QVERIFY(queue.IsEmpty());
        queue.AddItem("V", "2.00");
        QCOMPARE(queue.GetItems(), QStringList{"V2.00"});
    }
};

QTEST_APPLESS_MAIN(TestUniqueQueue)
#include "tst_uniquequeue.moc"
