#include "ProcessBench.h"
#include "TestLog.h"
#include "app/TerminationSignals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>

// The built program in child processes against the built simulator: the single-instance lock, the
// agreement gate, ending from a message box, and the last-resort switch-off on unhandled errors and
// crashes, each judged by what reached the instrument (the simulator's record).
class TestAppProcess : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ProcessBench> mBench;
    QProcess mProgram;
    QProcess mSecond;

    QStringList Recorded() const { return mBench->Recorded(); }
    QString LogText() const { return mBench->LogText(); }

    void WaitStreaming(int fromIndex = 0) {
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().mid(fromIndex).contains("V1.00"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().mid(fromIndex).count("M") >= 3, 10000);
    }

    static bool Ends(QProcess& process, int milliseconds) { return process.waitForFinished(milliseconds); }

private slots:
    void initTestCase() {
        if (!ProcessBench::Built({"wrenbox", "wrenbox-sim", "crash_trigger"}))
            QSKIP("the programs are not built next to the tests");
    }

    void init() {
        mBench = std::make_unique<ProcessBench>();
        QVERIFY(mBench->IsValid());
    }

    void cleanup() {
        ProcessBench::Kill({&mSecond, &mProgram});
        mBench.reset();
    }

    void versionOption() {
        QProcess p;
        p.start(ProcessBench::Binaries() + "/wrenbox", {"--version"});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString("Wrenbox 1.0.1"));
    }

    void secondCopyIsRefused() {
        mBench->StartSimulator();
        mBench->StartProgram(mProgram, true, mBench->Port());
        WaitStreaming();
        const QStringList logsBefore =
            QDir(mBench->FilePath("data/Brindle Wick/Wrenbox/Logs")).entryList(QDir::Files);

        // Same HOME, same everything: the second copy says so and leaves the first alone.
        mBench->StartProgram(mSecond, true, mBench->Port());
        QString said;
        QTRY_VERIFY_WITH_TIMEOUT((said += QString::fromUtf8(mSecond.readAllStandardError()))
                                     .contains("Wrenbox is already running."),
                                 10000);
        // Its message box waits for OK; a termination signal dismisses it like OK would.
        QCOMPARE(mSecond.state(), QProcess::Running);
        QVERIFY(::kill(pid_t(mSecond.processId()), SIGTERM) == 0);
        QVERIFY(Ends(mSecond, 5000));
        QCOMPARE(mSecond.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mSecond.exitCode(), 0);

        QCOMPARE(mProgram.state(), QProcess::Running);
        const QString log = LogText();
        QCOMPARE(log.count("\tFinished\n"), 0);
        QCOMPARE(log.count("\tSoftware Version:  1.0.1\n"), 1);
        QCOMPARE(QDir(mBench->FilePath("data/Brindle Wick/Wrenbox/Logs")).entryList(QDir::Files), logsBefore);
        // The first copy still streams.
        const int count = Recorded().size();
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().size() > count + 3, 5000);
    }

    void crashedCopysLockIsTakenOver() {
        mBench->StartSimulator();
        mBench->StartProgram(mProgram, true, mBench->Port());
        WaitStreaming();
        mProgram.kill(); // SIGKILL: nothing runs, the lock file stays behind
        QVERIFY(Ends(mProgram, 5000));
        QVERIFY(QFileInfo::exists(mBench->FilePath("runtime/Wrenbox.lock")));
        const int before = Recorded().size();
        mBench->StartProgram(mProgram, true, mBench->Port());
        WaitStreaming(before);
        QCOMPARE(mProgram.state(), QProcess::Running);
    }

    void agreementComesFirst() {
        mBench->StartSimulator();
        mBench->StartProgram(mProgram, false, mBench->Port());
        QTest::qWait(2500);
        // Nothing reaches the instrument until the user agrees.
        QCOMPARE(mProgram.state(), QProcess::Running);
        QCOMPARE(Recorded(), QStringList());
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(Ends(mProgram, 5000));
        QCOMPARE(mProgram.exitCode(), 0);
        QCOMPARE(Recorded(), QStringList());
        QVERIFY(LogText().contains("\tFinished\n"));
    }

    void terminationSignalEndsTheProgramFromAMessageBox() {
        // A device that is there but cannot be opened as a serial port.
        const QString notAPort = mBench->FilePath("not-a-serial-device");
        QFile file(notAPort);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        mBench->StartProgram(mProgram, true, notAPort);
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains("\tSerial Port Open = False\n"), 15000);
        QTest::qWait(300); // "Can't Connect To Wren Box" is up and waits for OK
        QCOMPARE(mProgram.state(), QProcess::Running);
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(Ends(mProgram, 5000));
        QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram.exitCode(), 0);
        QVERIFY(LogText().contains("\tFinished\n"));
    }

    // "--record" on a file that is there adds to it: the earlier rows stay as they were and the
    // new recording follows under a header of its own, with rows of what the instrument said.
    void recordOptionAddsToAnExistingFile() {
        mBench->StartSimulator();
        const QString path = mBench->FilePath("bench.csv");
        QByteArray earlier = "Time (UTC),Elapsed (s),Voltmeter Result (V)\r\n";
        for (int i = 0; i < 5370; ++i)
            earlier += "2026-01-01T00:00:00.000Z," + QByteArray::number(i) + ".000,3.3\r\n";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
        file.close();
        mProgram.setProcessEnvironment(mBench->Environment(true));
        mProgram.start(ProcessBench::Binaries() + "/wrenbox", {"--port", mBench->Port(), "--record", path});
        QVERIFY(mProgram.waitForStarted(5000));
        WaitStreaming();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() > earlier.size() + 2000, 10000);
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(Ends(mProgram, 5000));
        QCOMPARE(mProgram.exitCode(), 0);

        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith(earlier + "\r\nTime (UTC),Elapsed (s),Voltmeter Result (V),"));
        const QList<QByteArray> added = text.sliced(earlier.size() + 2).split('\n');
        QVERIFY(added.size() > 10);
        const QList<QByteArray> header = added.first().trimmed().split(',');
        const QList<QByteArray> row = added[added.size() - 2].trimmed().split(',');
        QCOMPARE(row.size(), header.size());
        QCOMPARE(row[header.indexOf("Voltmeter Result (V)")], QByteArray("3.3"));
    }

    void lastResortSwitchesTheOutputOff_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("silent");
        QTest::newRow("exception in an event handler") << "throw" << false;
        QTest::newRow("exception, silent instrument") << "throw" << true;
        QTest::newRow("std::terminate") << "terminate" << false;
        QTest::newRow("exit() with the port open") << "exit" << false;
        for (const char* s : {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT", "SIGTRAP", "SIGSYS"})
            QTest::newRow(s) << QString(s) << false;
    }
    void lastResortSwitchesTheOutputOff() {
        QFETCH(QString, mode);
        QFETCH(bool, silent);
        mBench->StartSimulator(silent ? QStringList{"--silent-after", "0"} : QStringList());
        const QString logs = mBench->FilePath("logs");
        QProcessEnvironment env = mBench->Environment(false);
        env.insert(
            "ASAN_OPTIONS",
            "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
        mProgram.setProcessEnvironment(env);
        mProgram.start(ProcessBench::Binaries() + "/crash_trigger", {mode, mBench->Port(), logs});
        QVERIFY(mProgram.waitForStarted(5000));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(Ends(mProgram, 10000));
        const QString output = QString::fromUtf8(mProgram.readAllStandardOutput());
        QVERIFY2(output.contains("OPEN"), qPrintable(output));
        // What reached the instrument: the poll in flight, then the switch-off.
        QTRY_COMPARE_WITH_TIMEOUT(Recorded().value(Recorded().size() - 1), QString("P0"), 2000);
        QVERIFY(Recorded().contains("M"));
        if (silent)
            QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));

        const QString log = TestLog::FolderText(logs);
        if (mode == "throw") {
            QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
            QCOMPARE(mProgram.exitCode(), 1);
            QVERIFY2(output.contains("MESSAGE: Wrenbox has met an error"), qPrintable(output));
            QVERIFY(output.contains("failure for the test"));
            QVERIFY(log.contains("failure for the test"));
            QVERIFY(log.contains(silent ? "Output Off Before The End: No Answer"
                                        : "Output Off Before The End: Answered"));
        } else if (mode == "exit") {
            QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
            QCOMPARE(mProgram.exitCode(), 1);
        } else if (mode == "terminate") {
            QCOMPARE(mProgram.exitStatus(), QProcess::CrashExit);
            QVERIFY(output.contains("MESSAGE: Wrenbox has met an error"));
        } else {
            QCOMPARE(mProgram.exitStatus(), QProcess::CrashExit);
        }
    }

    // With several instruments open (one per window), every last resort reaches each of them.
    void lastResortReachesEveryOpenPort_data() {
        QTest::addColumn<QString>("mode");
        for (const char* mode : {"throw", "exit", "SIGSEGV", "SIGABRT"})
            QTest::newRow(mode) << QString(mode);
    }
    void lastResortReachesEveryOpenPort() {
        QFETCH(QString, mode);
        ProcessBench other;
        QVERIFY(other.IsValid());
        mBench->StartSimulator();
        other.StartSimulator();
        QProcessEnvironment env = mBench->Environment(false);
        env.insert(
            "ASAN_OPTIONS",
            "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
        mProgram.setProcessEnvironment(env);
        mProgram.start(ProcessBench::Binaries() + "/crash_trigger",
                       {mode, mBench->Port() + ',' + other.Port(), mBench->FilePath("logs")});
        QVERIFY(mProgram.waitForStarted(5000));
        QVERIFY(Ends(mProgram, 10000));
        QVERIFY(QString::fromUtf8(mProgram.readAllStandardOutput()).contains("OPEN"));
        QTRY_COMPARE_WITH_TIMEOUT(Recorded().value(Recorded().size() - 1), QString("P0"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(other.Recorded().value(other.Recorded().size() - 1), QString("P0"), 2000);
        QVERIFY(Recorded().contains("M"));
        QVERIFY(other.Recorded().contains("M"));
        ProcessBench::Kill({&other.Simulator()});
    }

    // The event loop hangs: the first termination signal cannot be answered in order. A further
    // one, once the orderly end has had its time, switches the output off and ends the process.
    void stuckEventLoopSwitchesOffOnAFurtherSignal() {
        mBench->StartSimulator();
        mProgram.setProcessEnvironment(mBench->Environment(false));
        mProgram.start(ProcessBench::Binaries() + "/crash_trigger",
                       {"stuck", mBench->Port(), mBench->FilePath("logs")});
        QVERIFY(mProgram.waitForStarted(5000));
        QString output;
        QTRY_VERIFY_WITH_TIMEOUT(
            (output += QString::fromUtf8(mProgram.readAllStandardOutput())).contains("STUCK"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("M"), 5000);
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(!Ends(mProgram, 1000));
        QVERIFY(!Recorded().contains("P0"));
        // Too early for the last resort: still waiting for the orderly end.
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(!Ends(mProgram, 500));
        QTest::qWait(TerminationSignals::kForceAfterMilliseconds);
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(Ends(mProgram, 5000));
        QCOMPARE(mProgram.exitStatus(), QProcess::CrashExit);
        QTRY_COMPARE_WITH_TIMEOUT(Recorded().value(Recorded().size() - 1), QString("P0"), 2000);
    }

    // The log names the function that threw, not the handler that caught it.
    void unhandledErrorNamesWhereItWasThrown() {
        mBench->StartSimulator();
        const QString logs = mBench->FilePath("logs");
        mProgram.setProcessEnvironment(mBench->Environment(false));
        mProgram.start(ProcessBench::Binaries() + "/crash_trigger", {"throw", mBench->Port(), logs});
        QVERIFY(mProgram.waitForStarted(5000));
        QVERIFY(Ends(mProgram, 10000));
        QCOMPARE(mProgram.exitCode(), 1);
        const QString log = TestLog::FolderText(logs);
        const QStringList lines = log.split('\n');
        const QStringList errors = lines.filter("\tUnhandled ");
        QCOMPARE(errors.size(), 1);
        QVERIFY2(
            errors.first().endsWith("\tUnhandled std::runtime_error in crash_trigger::Fail(QString const&), "
                                    "caught in App.notify: failure for the test"),
            qPrintable(errors.first()));
        QCOMPARE(lines.value(lines.indexOf(errors.first()) + 1),
                 QString("crash_trigger::Fail(QString const&)"));
        QVERIFY2(!log.contains("App::UnhandledException"), qPrintable(log));
    }

    void unhandledErrorWithoutAPortSaysSo() {
        const QString logs = mBench->FilePath("logs");
        mProgram.setProcessEnvironment(mBench->Environment(false));
        mProgram.start(ProcessBench::Binaries() + "/crash_trigger", {"throw", "none", logs});
        QVERIFY(mProgram.waitForStarted(5000));
        QVERIFY(Ends(mProgram, 10000));
        QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram.exitCode(), 1);
        const QString log = TestLog::FolderText(logs);
        QVERIFY2(log.contains("\tOutput Off Before The End: No Port Open\n"), qPrintable(log));
        QVERIFY(!log.contains("No Answer"));
        QVERIFY(!log.contains("Answered"));
    }

    void logFolderThatCannotBeMadeLeavesTheProgramRunning() {
        mBench->StartSimulator();
        // The data folder lies below a plain file: nothing can be made there, not even by root.
        const QString blocker = mBench->FilePath("blocker");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("kept"), 4);
        file.close();
        QProcessEnvironment env = mBench->Environment(true);
        env.insert("XDG_DATA_HOME", blocker + "/data");
        mProgram.setProcessEnvironment(env);
        mProgram.start(ProcessBench::Binaries() + "/wrenbox", {"--port", mBench->Port()});
        QVERIFY(mProgram.waitForStarted(5000));
        WaitStreaming();
        QCOMPARE(mProgram.state(), QProcess::Running);
        QTest::qWait(500);
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(Ends(mProgram, 10000));
        QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram.exitCode(), 0);
        QCOMPARE(Recorded().last(), QString("P0"));
        // Said once, on standard error.
        const QString said = QString::fromUtf8(mProgram.readAllStandardError());
        QCOMPARE(said.count("Logging is off for this run"), 1);
        QVERIFY2(said.contains(blocker), qPrintable(said));
        QCOMPARE(QFileInfo(blocker).size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestAppProcess)
#include "tst_app_process.moc"
