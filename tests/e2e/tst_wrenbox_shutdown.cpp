#include "TestLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// The built program against the built simulator: a termination signal must take the same orderly
// path as closing the window, so the instrument's output is switched off before the program ends.
class TestWrenboxShutdown : public QObject {
    Q_OBJECT
private:
    QString mBinaries;
    std::unique_ptr<QTemporaryDir> mDir;
    QProcess mSimulator;
    QProcess mProgram;

    QStringList Recorded() const {
        QFile file(mDir->filePath("record.txt"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QString LogText() const {
        QString text;
        QDir logs(mDir->filePath("data/Brindle Wick"));
        for (const QString& app : logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            text += TestLog::FolderText(logs.filePath(app + "/Logs"));
        return text;
    }

    // Starts the simulator and the program on it, and waits until the program streams.
    void StartBoth() {
        mSimulator.start(mBinaries + "/wrenbox-sim", {"--record", mDir->filePath("record.txt")});
        QVERIFY(mSimulator.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(mSimulator.canReadLine(), 10000);
        const QString first = QString::fromUtf8(mSimulator.readLine()).trimmed();
        QVERIFY2(first.startsWith("PORT "), qPrintable(first));
        const QString port = first.mid(5);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("WRENBOX_TESTING_SKIP_AGREEMENT", "1");
        env.insert("HOME", mDir->path());
        env.insert("XDG_DATA_HOME", mDir->filePath("data"));
        env.insert("XDG_CONFIG_HOME", mDir->filePath("config"));
        env.insert("XDG_CACHE_HOME", mDir->filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", mDir->filePath("runtime"));
        QDir().mkpath(mDir->filePath("runtime"));
        mProgram.setProcessEnvironment(env);
        mProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProgram.start(mBinaries + "/wrenbox", {"--port", port});
        QVERIFY(mProgram.waitForStarted(5000));
        // Connected once the settings went out, streaming once polls follow them.
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("V1.00"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().mid(Recorded().indexOf("V1.00")).count("M") >= 5, 10000);
    }

private slots:
    void initTestCase() {
        mBinaries = QCoreApplication::applicationDirPath();
        if (!QFileInfo::exists(mBinaries + "/wrenbox") || !QFileInfo::exists(mBinaries + "/wrenbox-sim"))
            QSKIP("wrenbox and wrenbox-sim are not built next to the tests");
    }

    void init() {
        mDir = std::make_unique<QTemporaryDir>();
        QVERIFY(mDir->isValid());
    }

    void cleanup() {
        for (QProcess* p : {&mProgram, &mSimulator}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        mDir.reset();
    }

    void signalSwitchesOffBeforeEnding_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void signalSwitchesOffBeforeEnding() {
        QFETCH(int, signalNumber);
        StartBoth();
        QVERIFY(::kill(pid_t(mProgram.processId()), signalNumber) == 0);
        QVERIFY(mProgram.waitForFinished(5000));
        QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram.exitCode(), 0);
        QCOMPARE(Recorded().last(), QString("P0"));
        const QString log = LogText();
        QVERIFY(log.contains("\tSend: P0\n"));
        QVERIFY(log.indexOf("\tClose Serial Port\n") > log.lastIndexOf("\tSend: P0\n"));
        QVERIFY(log.contains("\tFinished\n"));
    }

    void silentInstrumentDoesNotHoldTheEndUp() {
        StartBoth();
        mSimulator.write("silent on\n");
        QTest::qWait(100);
        QElapsedTimer t;
        t.start();
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(mProgram.waitForFinished(5000));
        QCOMPARE(mProgram.exitCode(), 0);
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestWrenboxShutdown)
#include "TestLog.h"
#include "tst_wrenbox_shutdown.moc"
