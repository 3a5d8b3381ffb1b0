#include "link/UniqueQueue.h"

#include <QTest>

#include <stdexcept>

namespace {

// Runs a script of operations: "+K=V" AddItem, "^K=V" AddItemFirst, "-" GetNextItem (result
// collected), "0" RemoveAll.
QStringList Run(UniqueQueue& queue, const QStringList& script) {
    QStringList taken;
    for (const QString& step : script) {
        const QString body = step.mid(1);
        const QString key = body.section(QLatin1Char('='), 0, 0);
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
            qFatal("bad script step");
        }
    }
    return taken;
}

} // namespace

class TestUniqueQueue : public QObject {
    Q_OBJECT
private slots:
    void sequences_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("newer value replaces waiting one in place")
            << QStringList{"+V=1.00", "+M=", "+V=2.00", "-", "-"} << QStringList{"V2.00", "M"}
            << QStringList{};
        QTest::newRow("first goes to the front")
            << QStringList{"+M=", "^I=0.50", "-"} << QStringList{"I0.50"} << QStringList{"M"};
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
        QTest::newRow("keys differing in case are different commands")
            << QStringList{"+$ab=", "+$AB="} << QStringList{} << QStringList{"$ab", "$AB"};
        QTest::newRow("key carrying a carriage return")
            << QStringList{"+P0\r=", "+B5\r="} << QStringList{} << QStringList{"P0\r", "B5\r"};
    }
    void sequences() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, left);
        UniqueQueue queue;
        QCOMPARE(Run(queue, script), taken);
        QCOMPARE(queue.GetItems(), left);
        QCOMPARE(queue.IsEmpty(), left.isEmpty());
    }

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

    void takingFromEmptyQueueIsAnError() {
        UniqueQueue queue;
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue.GetNextItem());
        queue.AddItem("M", "");
        queue.GetNextItem();
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, queue.GetNextItem());
        QVERIFY(queue.IsEmpty());
    }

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
