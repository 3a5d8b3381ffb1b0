#include "FakeDeviceEvents.h"
#include "TestLog.h"
#include "session/DeviceWatcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Announcements = QList<QPair<QString, QString>>;

// The watcher over a fake device manager that a real pipe carries, and over real paths in a
// temporary folder.
class TestDeviceWatcher : public QObject {
    Q_OBJECT
private slots:
    void announcements_data() {
        QTest::addColumn<Announcements>("announced");
        QTest::addColumn<bool>("changed");
        QTest::newRow("plugged in") << Announcements{{"add", "/dev/ttyACM0"}} << true;
        QTest::newRow("unplugged") << Announcements{{"remove", "/dev/ttyACM0"}} << true;
        QTest::newRow("attribute changed") << Announcements{{"change", "/dev/ttyACM0"}} << false;
        QTest::newRow("driver bound") << Announcements{{"bind", ""}} << false;
        QTest::newRow("news lost") << Announcements{{"", ""}} << true;
        QTest::newRow("replugged at once")
            << Announcements{{"remove", "/dev/ttyACM0"}, {"add", "/dev/ttyACM0"}, {"change", "/dev/ttyACM0"}}
            << true;
    }
    void announcements() {
        QFETCH(Announcements, announced);
        QFETCH(bool, changed);
        FakeDeviceEvents events;
        QVERIFY(events.IsValid());
        DeviceWatcher watcher(events.TakeSource());
        QVERIFY(watcher.HasEventSource());
        QVERIFY(!watcher.IsPolling());
        QSignalSpy spy(&watcher, &DeviceWatcher::DevicesChanged);
        for (const auto& [action, node] : announced)
            events.Announce(action, node);
        if (changed)
            QVERIFY(spy.wait(1000));
        QTest::qWait(150);
        // Whatever arrived together is one change: the list is taken once.
        QCOMPARE(spy.size(), changed ? 1 : 0);
    }

    // A source at its end stays readable; the watcher must not spin on it, and looks for itself.
    void endedSourceFallsBackToPolling() {
        TestLog log;
        FakeDeviceEvents events;
        DeviceWatcher watcher(events.TakeSource());
        events.End();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.IsPolling(), 1000);
        QVERIFY(!watcher.HasEventSource());
        QTest::qWait(200);
        QCOMPARE(log.Messages().count("Device Announcements Ended, Looking Once A Second"), 1);
    }

    void pathCountsWhileItExists() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("wrenbox");
        DeviceWatcher watcher(nullptr, {link});
        QVERIFY(!watcher.IsPolling());
        QSignalSpy spy(&watcher, &DeviceWatcher::DevicesChanged);

        QVERIFY(QFile::link(dir.path(), link));
        QVERIFY(spy.wait(1000));
        QCOMPARE(spy.size(), 1);

        // Other comings and goings in the same folder are not devices.
        QFile other(dir.filePath("notes.txt"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QVERIFY(!spy.wait(300));

        QVERIFY(QFile::remove(link));
        QVERIFY(spy.wait(1000));
        QCOMPARE(spy.size(), 2);
    }

    // A folder that is not there yet cannot be watched: its path is looked at once a second.
    void pathInMissingFolderIsPolled() {
        QTemporaryDir dir;
        const QString link = dir.filePath("later/wrenbox");
        DeviceWatcher watcher(nullptr, {link});
        QVERIFY(watcher.IsPolling());
        QSignalSpy spy(&watcher, &DeviceWatcher::DevicesChanged);
        QVERIFY(QDir(dir.path()).mkdir("later"));
        QVERIFY(QFile::link(dir.path(), link));
        QVERIFY(spy.wait(DeviceWatcher::kPollInterval * 3));
    }

    // The poll reads the cheap terminal names every time and takes the costly port listing only
    // when they change, or after kPollsPerFullListing polls.
    void pollListsPortsWhenTerminalNamesChange() {
        DeviceWatcher watcher(nullptr, {});
        QStringList names{"tty0", "ttyS0"};
        QStringList ports;
        int listings = 0;
        watcher.SetPollReaders(
            [&] {
                ++listings;
                return ports;
            },
            [&] { return names; });
        watcher.StartPolling();
        QSignalSpy spy(&watcher, &DeviceWatcher::DevicesChanged);
        listings = 0;
        for (int i = 0; i < DeviceWatcher::kPollsPerFullListing - 1; ++i)
            watcher.PollNow();
        QCOMPARE(listings, 0);
        QCOMPARE(spy.count(), 0);

        names.append("ttyACM0");
        ports.append("/dev/ttyACM0\n0042");
        watcher.PollNow();
        QCOMPARE(listings, 1);
        QCOMPARE(spy.count(), 1);

        // Gone and back under the same name between two polls: the periodic listing sees the
        // other instrument.
        ports = QStringList{"/dev/ttyACM0\n0099"};
        for (int i = 0; i < DeviceWatcher::kPollsPerFullListing; ++i)
            watcher.PollNow();
        QCOMPARE(listings, 2);
        QCOMPARE(spy.count(), 2);
    }

    void portsDiffer_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("differ");
        const QString acm0 = "/dev/ttyACM0\n0042";
        const QString acm1 = "/dev/ttyACM1\n0017";
        QTest::newRow("nothing") << QStringList{} << QStringList{} << false;
        QTest::newRow("same ports in another order")
            << QStringList{acm0, acm1} << QStringList{acm1, acm0} << false;
        QTest::newRow("plugged in") << QStringList{acm0} << QStringList{acm0, acm1} << true;
        QTest::newRow("unplugged") << QStringList{acm0, acm1} << QStringList{acm1} << true;
        QTest::newRow("another instrument at the same port between two looks")
            << QStringList{acm0} << QStringList{"/dev/ttyACM0\n0099"} << true;
        QTest::newRow("same instrument at another port")
            << QStringList{acm0} << QStringList{"/dev/ttyACM3\n0042"} << true;
    }
    void portsDiffer() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, differ);
        QCOMPARE(DeviceWatcher::PortsDiffer(before, after), differ);
    }
};

QTEST_GUILESS_MAIN(TestDeviceWatcher)
#include "tst_devicewatcher.moc"
