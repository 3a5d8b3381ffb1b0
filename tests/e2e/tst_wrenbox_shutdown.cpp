#include "ProcessBench.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

// The built program against the built simulator: a termination signal must take the same orderly
// path as closing the window, so the instrument's output is switched off before the program ends.
class TestWrenboxShutdown : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ProcessBench> mBench;
    QProcess mProgram;

    QStringList Recorded() const { return mBench->Recorded(); }

    // Starts the simulator and the program on it, and waits until the program streams.
    void StartBoth() {
        mBench->StartSimulator();
        mProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mBench->StartProgram(mProgram, true, mBench->Port());
        // Connected once the settings went out, streaming once polls follow them.
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("V1.00"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().mid(Recorded().indexOf("V1.00")).count("M") >= 5, 10000);
    }

private slots:
    void initTestCase() {
        if (!ProcessBench::Built({"wrenbox", "wrenbox-sim"}))
            QSKIP("wrenbox and wrenbox-sim are not built next to the tests");
    }

    void init() {
        mBench = std::make_unique<ProcessBench>();
        QVERIFY(mBench->IsValid());
    }

    void cleanup() {
        ProcessBench::Kill({&mProgram});
        mBench.reset();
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
        const QString log = mBench->LogText();
        QVERIFY(log.contains("\tSend: P0\n"));
        QVERIFY(log.indexOf("\tClose Serial Port\n") > log.lastIndexOf("\tSend: P0\n"));
        QVERIFY(log.contains("\tFinished\n"));
    }

    void silentInstrumentDoesNotHoldTheEndUp() {
        StartBoth();
        mBench->Simulator().write("silent on\n");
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
#include "tst_wrenbox_shutdown.moc"
