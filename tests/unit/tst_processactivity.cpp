#include "TestLog.h"
#include "session/ProcessActivity.h"
#include "support/Logging.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <poll.h>
#include <unistd.h>

// Stands in for logind on a private bus: hands out the write end of a pipe per Inhibit call and
// keeps the read end, which reports a hang-up once every copy of the write end is closed.
class FakeLoginManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLoginManager() override {
        for (int fd : readEnds)
            ::close(fd);
    }
    QStringList lastArguments;
    QList<int> readEnds;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        lastArguments = {what, who, why, mode};
        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        readEnds.append(fds[0]);
        QDBusUnixFileDescriptor handed(fds[1]); // takes a copy
        ::close(fds[1]);
        return handed;
    }
};

static bool WriterGone(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
}

class TestProcessActivity : public QObject {
    Q_OBJECT
private:
    qsizetype UnavailableLines() const {
        return TestLog::FolderText(mLogs.path()).count(QStringLiteral("Keep-awake unavailable"));
    }

private slots:
    void init() {
        Logging::Reset();
        QVERIFY(mLogs.isValid());
        for (const QString& name : QDir(mLogs.path()).entryList(QDir::Files))
            QFile::remove(QDir(mLogs.path()).filePath(name));
        Logging::SetDestination(mLogs.path());
    }
    void cleanup() { Logging::Reset(); }

    void initTestCase() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            QSKIP("dbus-daemon is not installed");
        QVERIFY(mDir.isValid());
        const QString config = mDir.filePath("bus.conf");
        QFile f(config);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                    "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                    "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow "
                    "send_destination=\"*\"/>"
                    "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(mDir.path())
                    .toUtf8());
        f.close();
        mDaemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        QVERIFY(mDaemon.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(mDaemon.canReadLine(), 10000);
        mAddress = QString::fromUtf8(mDaemon.readLine()).trimmed();
        QVERIFY(!mAddress.isEmpty());
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("service");
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.terminate();
            mDaemon.waitForFinished(5000);
        }
    }

    void noLoginServiceIsNotFatal() {
        QDBusConnection client = QDBusConnection::connectToBus(mAddress, "client");
        QVERIFY(client.isConnected());
        ProcessActivity activity("Wrenbox Connected", client);
        QSignalSpy settled(&activity, &ProcessActivity::Settled);
        QVERIFY(settled.wait(10000));
        QCOMPARE(settled.at(0).at(1).toBool(), false);
        QVERIFY(!activity.IsHeld());
        // One line tells why the computer may sleep; nothing else is said about it.
        QTest::qWait(100);
        QCOMPARE(UnavailableLines(), 1);
    }

    void noBusIsNotFatal() {
        QDBusConnection none = QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none");
        ProcessActivity activity("Wrenbox Connected", none);
        QVERIFY(activity.IsSettled());
        QVERIFY(!activity.IsHeld());
        QCOMPARE(UnavailableLines(), 1);
        QDBusConnection::disconnectFromBus("none");
    }

    void holdsTheInhibitorExactlyWhileAlive() {
        FakeLoginManager manager;
        QDBusConnection service = QDBusConnection::connectToBus(mAddress, "service");
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject("/org/freedesktop/login1", &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.login1"));
        QDBusConnection client = QDBusConnection::connectToBus(mAddress, "client");

        auto activity = std::make_unique<ProcessActivity>("Wrenbox Connected", client);
        QSignalSpy settled(activity.get(), &ProcessActivity::Settled);
        QVERIFY(settled.wait(10000));
        QCOMPARE(settled.at(0).at(1).toBool(), true);
        QVERIFY(activity->IsHeld());
        QCOMPARE(manager.lastArguments, QStringList({"sleep:idle", "Wrenbox", "Wrenbox Connected", "block"}));
        QCOMPARE(manager.readEnds.size(), 1);
        QTest::qWait(100);
        QVERIFY(!WriterGone(manager.readEnds.at(0)));

        activity.reset();
        QTRY_VERIFY_WITH_TIMEOUT(WriterGone(manager.readEnds.at(0)), 5000);

        // Released before logind answers: the late descriptor is dropped at once.
        auto early = std::make_unique<ProcessActivity>("Wrenbox Connected", client);
        early.reset();
        QTRY_COMPARE_WITH_TIMEOUT(manager.readEnds.size(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(WriterGone(manager.readEnds.at(1)), 5000);
        service.unregisterService("org.freedesktop.login1");
        QCOMPARE(UnavailableLines(), 0);
    }

private:
    QTemporaryDir mLogs;
    QTemporaryDir mDir;
    QProcess mDaemon;
    QString mAddress;
};

QTEST_GUILESS_MAIN(TestProcessActivity)
#include "tst_processactivity.moc"
