#include "ProcessBench.h"
#include "app/Translations.h"
#include "support/SafetyAgreement.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <memory>

// The headless program in a child process against the built simulator, with no display: the
// agreement on the command line, the orderly end on termination signals, and the ways in from
// outside (wrenbox-ctl, the PyVISA example), each judged by what reached the instrument (the
// simulator's record).
class TestHeadless : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ProcessBench> mBench;
    QProcess mProgram;
    QProcess mClient;
    QString mStdout;
    quint16 mTcpPort = 0;

    QStringList Recorded() const { return mBench->Recorded(); }

    // No display of any kind: the headless program must not need one.
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = mBench->Environment(false);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        return env;
    }

    QString SocketPath() const { return mBench->FilePath("runtime/wrenbox/scpi"); }

    void StartHeadless(const QStringList& options) {
        mProgram.setProcessEnvironment(Environment());
        mProgram.start(ProcessBench::Binaries() + "/wrenbox",
                       QStringList{"--headless", "--port", mBench->Port()} + options);
        QVERIFY(mProgram.waitForStarted(5000));
    }

    // Starts the headless program with remote control on a free TCP port and waits until it
    // listens and is connected to the instrument.
    void StartServing() {
        StartHeadless({"--agree", "--remote-listen", "127.0.0.1:0"});
        static const QRegularExpression listening("Remote control listening on 127\\.0\\.0\\.1:(\\d+)");
        QTRY_VERIFY_WITH_TIMEOUT((mStdout += QString::fromUtf8(mProgram.readAllStandardOutput()),
                                  listening.match(mStdout).hasMatch() && mStdout.contains("Connected to ")),
                                 15000);
        QVERIFY2(mStdout.contains("Remote control listening on " + SocketPath()), qPrintable(mStdout));
        mTcpPort = quint16(listening.match(mStdout).captured(1).toUInt());
        QVERIFY(mTcpPort != 0);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("M"), 10000);
    }

    struct Run {
        int code = -1;
        QString out;
        QString err;
    };
    // Runs wrenbox-ctl with the program's environment (its default socket is the program's).
    Run Ctl(const QStringList& arguments) {
        QProcess ctl;
        ctl.setProcessEnvironment(Environment());
        ctl.start(ProcessBench::Binaries() + "/wrenbox-ctl", arguments);
        Run run;
        if (!ctl.waitForFinished(30000)) {
            ProcessBench::Kill({&ctl});
            return run;
        }
        run.code = ctl.exitStatus() == QProcess::NormalExit ? ctl.exitCode() : -1;
        run.out = QString::fromUtf8(ctl.readAllStandardOutput());
        run.err = QString::fromUtf8(ctl.readAllStandardError());
        return run;
    }

    static QString Python() { return QStringLiteral("/usr/bin/python3"); }
    static bool PyVisaInstalled() {
        QProcess p;
        p.start(Python(), {"-c", "import pyvisa, pyvisa_py"});
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void initTestCase() {
        if (!ProcessBench::Built({"wrenbox", "wrenbox-sim", "wrenbox-ctl"}))
            QSKIP("the programs are not built next to the tests");
    }

    void init() {
        mBench = std::make_unique<ProcessBench>();
        QVERIFY(mBench->IsValid());
        mStdout.clear();
        mTcpPort = 0;
    }

    void cleanup() {
        ProcessBench::Kill({&mClient, &mProgram});
        mBench.reset();
    }

    void withoutAgreementItIsPrintedAndNothingRuns() {
        mBench->StartSimulator();
        StartHeadless({"--remote"});
        QVERIFY(mProgram.waitForFinished(15000));
        QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram.exitCode(), 2);
        const QString out = QString::fromUtf8(mProgram.readAllStandardOutput());
        QVERIFY2(out.contains(SafetyAgreement::Text()), qPrintable(out));
        QVERIFY(out.contains("--agree"));
        QTest::qWait(300);
        QCOMPARE(Recorded(), QStringList());
        QVERIFY(!QFileInfo::exists(SocketPath()));
    }

    void agreementIsPrintedInTheChosenLanguage_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("systemLanguage");
        QTest::addColumn<QString>("language");
        QTest::newRow("--lang de") << QStringList{"--lang", "de"} << QString() << "de";
        QTest::newRow("German system") << QStringList{} << "de_DE"
                                       << "de";
        QTest::newRow("--lang en on a German system") << QStringList{"--lang", "en"} << "de_DE"
                                                      << "en";
        QTest::newRow("--lang unknown") << QStringList{"--lang", "xx"} << QString() << "en";
    }
    void agreementIsPrintedInTheChosenLanguage() {
        QFETCH(QStringList, options);
        QFETCH(QString, systemLanguage);
        QFETCH(QString, language);
        QProcessEnvironment env = Environment();
        if (!systemLanguage.isEmpty())
            env.insert("LANGUAGE", systemLanguage);
        mProgram.setProcessEnvironment(env);
        mProgram.start(ProcessBench::Binaries() + "/wrenbox",
                       QStringList{"--headless", "--port", "/dev/null"} + options);
        QVERIFY(mProgram.waitForFinished(15000));
        QCOMPARE(mProgram.exitCode(), 2);
        const QString out = QString::fromUtf8(mProgram.readAllStandardOutput());
        const QString english = SafetyAgreement::Text();
        Translations::InstallLanguage(language);
        const QString expected = SafetyAgreement::Text();
        Translations::InstallLanguage("en");
        QVERIFY2(out.contains(expected), qPrintable(out));
        QCOMPARE(out.contains(english), language == "en");
    }

    void secondCopyIsRefused() {
        mBench->StartSimulator();
        StartServing();
        QProcess second;
        second.setProcessEnvironment(Environment());
        second.start(ProcessBench::Binaries() + "/wrenbox",
                     {"--headless", "--agree", "--port", mBench->Port()});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains("Wrenbox is already running."));
        QCOMPARE(mProgram.state(), QProcess::Running);
    }

    void terminationSignalSwitchesTheOutputOff_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("name");
        QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM";
        QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "SIGHUP";
    }
    void terminationSignalSwitchesTheOutputOff() {
        QFETCH(int, signalNumber);
        QFETCH(QString, name);
        mBench->StartSimulator({"--load", "100"});
        StartServing();
        // A client switches the output on and stays connected: only the end switches it off.
        QTcpSocket client;
        client.connectToHost("127.0.0.1", mTcpPort);
        QVERIFY(client.waitForConnected(5000));
        client.write("SOURce:VOLTage 2;:OUTPut ON\n*OPC?\n");
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 10000);
        QCOMPARE(client.readLine().trimmed(), QByteArray("1"));
        QVERIFY(Recorded().contains("P1"));
        QVERIFY(Recorded().contains("V2.00"));

        QVERIFY(::kill(pid_t(mProgram.processId()), signalNumber) == 0);
        QVERIFY(mProgram.waitForFinished(10000));
        QCOMPARE(mProgram.exitStatus(), QProcess::NormalExit);
        QCOMPARE(mProgram.exitCode(), 0);
        const QStringList received = Recorded();
        QVERIFY2(received.lastIndexOf("P0") > received.lastIndexOf("P1"), qPrintable(received.join(' ')));
        const QString log = mBench->LogText();
        QVERIFY(log.contains("\tQuit On " + name + "\n"));
        QVERIFY(log.contains("\tFinished\n"));
        QVERIFY(!QFileInfo::exists(SocketPath()));
    }

    // A crash takes the last-resort path: the output-off command straight to the port.
    void crashSwitchesTheOutputOff() {
        mBench->StartSimulator();
        StartServing();
        QTcpSocket client;
        client.connectToHost("127.0.0.1", mTcpPort);
        QVERIFY(client.waitForConnected(5000));
        client.write("OUTPut ON\n*OPC?\n");
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 10000);
        QVERIFY(Recorded().contains("P1"));
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGSEGV) == 0);
        QVERIFY(mProgram.waitForFinished(10000));
        QCOMPARE(mProgram.exitStatus(), QProcess::CrashExit);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().lastIndexOf("P0") > Recorded().lastIndexOf("P1"), 5000);
    }

    void badListenAddressEndsAtOnce() {
        mBench->StartSimulator();
        StartHeadless({"--agree", "--remote-listen", "bench-pc"});
        QVERIFY(mProgram.waitForFinished(15000));
        QCOMPARE(mProgram.exitCode(), 1);
        QVERIFY(QString::fromUtf8(mProgram.readAllStandardError()).contains("--remote-listen"));
        QCOMPARE(Recorded(), QStringList());
    }

    // The windowed program serves too when --remote-listen is given.
    void windowedProgramServesWithTheOption() {
        mBench->StartSimulator();
        mProgram.setProcessEnvironment(mBench->Environment(true));
        mProgram.start(ProcessBench::Binaries() + "/wrenbox",
                       {"--port", mBench->Port(), "--remote-listen", "127.0.0.1:0"});
        QVERIFY(mProgram.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(SocketPath()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("M"), 15000);
        const Run run = Ctl({"SOUR:VOLT 3.5", "SOUR:VOLT?"});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QString("3.5\n"));
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("V3.50"), 5000);
        QVERIFY(::kill(pid_t(mProgram.processId()), SIGTERM) == 0);
        QVERIFY(mProgram.waitForFinished(10000));
        QCOMPARE(mProgram.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(SocketPath()));
    }

    void ctlPrintsTheReplies() {
        mBench->StartSimulator();
        StartServing();
        // No endpoint given: the program's local socket.
        const Run run = Ctl({"*IDN?", "SOURce:VOLTage 4.5", "SOUR:VOLT?", "OUTP?;:SOUR:VOLT:LIM?"});
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err, QString());
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[0].startsWith("Brindle Wick,Wrenbox,SIM0001,"), qPrintable(lines[0]));
        QCOMPARE(lines.mid(1), (QStringList{"4.5", "0", "5"}));
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("V4.50"), 5000);

        // The same over TCP.
        const Run tcp = Ctl({"--tcp", QString("127.0.0.1:%1").arg(mTcpPort), "SOUR:VOLT?"});
        QCOMPARE(tcp.code, 0);
        QCOMPARE(tcp.out, QString("4.5\n"));
    }

    // The instrument's own socket, reached by its serial number.
    void ctlReachesAnInstrumentByItsSerial() {
        mBench->StartSimulator();
        StartServing();
        const QString own = mBench->FilePath("runtime/wrenbox/scpi-SIM0001");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(own), 10000);
        QTRY_VERIFY_WITH_TIMEOUT((mStdout += QString::fromUtf8(mProgram.readAllStandardOutput()),
                                  mStdout.contains("Remote control for SIM0001 listening on " + own)),
                                 5000);
        const Run run = Ctl({"--instrument", "SIM0001", "SYST:INST?", "SOUR:VOLT 2.25", "SYST:INST:LIST?"});
        QCOMPARE(run.code, 0);
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QString("\"SIM0001\""));
        QVERIFY2(lines[1].startsWith("\"SIM0001," + own + ",127.0.0.1:"), qPrintable(lines[1]));
        QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("V2.25"), 5000);

        const Run other = Ctl({"--instrument", "SIM0009", "*IDN?"});
        QCOMPARE(other.code, 2);
        QVERIFY2(other.err.contains("scpi-SIM0009"), qPrintable(other.err));
    }

    void ctlFailingCommandEndsWithStatusOne_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("notSent");
        QTest::newRow("out of range") << QStringList{"SOUR:VOLT 99"} << "-222,\"Data out of range\""
                                      << "V99.00";
        QTest::newRow("unknown header, after one that worked")
            << QStringList{"SOUR:VOLT 3", "SOUR:WOBBLE 1"} << "-113,\"Undefined header\""
            << "";
        QTest::newRow("missing parameter") << QStringList{"SOUR:VOLT"} << "-109,\"Missing parameter\""
                                           << "";
    }
    void ctlFailingCommandEndsWithStatusOne() {
        QFETCH(QStringList, commands);
        QFETCH(QString, error);
        QFETCH(QString, notSent);
        mBench->StartSimulator();
        StartServing();
        const Run run = Ctl(commands);
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        if (!notSent.isEmpty()) {
            QTest::qWait(300);
            QVERIFY(!Recorded().contains(notSent));
        }
        if (commands.size() > 1)
            QTRY_VERIFY_WITH_TIMEOUT(Recorded().contains("V3.00"), 5000);
    }

    void ctlUnreachableProgram() {
        const Run run = Ctl({"--socket", mBench->FilePath("no-such-socket"), "*IDN?"});
        QCOMPARE(run.code, 2);
        QVERIFY(run.err.contains("cannot connect"));
    }

    void ctlWatchPrintsRowsUntilInterrupted_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("row");
        const QString time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z";
        QTest::newRow("csv") << "csv"
                             << "^" + time + "(,[^,]+){12},(CV|CC)$";
        QTest::newRow("json") << "json"
                              << "^\\{\"time\":\"" + time +
                                     "\",\"voltmeter_V\":[^,]+,.*\"mode\":\"(CV|CC)\"\\}$";
    }
    void ctlWatchPrintsRowsUntilInterrupted() {
        QFETCH(QString, format);
        QFETCH(QString, row);
        mBench->StartSimulator({"--voltmeter", "1.25"});
        StartServing();
        mClient.setProcessEnvironment(Environment());
        mClient.start(ProcessBench::Binaries() + "/wrenbox-ctl",
                      {"watch", "--interval", "0.2", "--format", format});
        QVERIFY(mClient.waitForStarted(5000));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(mClient.readAllStandardOutput()), out.count('\n') >= 4), 15000);
        QVERIFY(::kill(pid_t(mClient.processId()), SIGINT) == 0);
        QVERIFY(mClient.waitForFinished(5000));
        out += QString::fromUtf8(mClient.readAllStandardOutput());
        QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        if (format == "csv")
            QVERIFY2(lines.takeFirst().startsWith("time,voltmeter_V,frequency_Hz,"), qPrintable(out));
        QVERIFY(lines.size() >= 3);
        const QRegularExpression expected(row);
        for (const QString& line : lines) {
            QVERIFY2(expected.match(line).hasMatch(), qPrintable(line));
            QVERIFY2(line.contains("1.25"), qPrintable(line));
        }
    }

    // The PyVISA example (a client we did not write) sweeps the voltage and logs the current.
    void pythonSweepReachesTheInstrument() {
        if (!PyVisaInstalled())
            QSKIP("python3-pyvisa-py is not installed (scripts/setup.sh installs it)");
        mBench->StartSimulator({"--load", "100"});
        StartServing();
        QProcess sweep;
        sweep.setProcessEnvironment(Environment());
        sweep.start(Python(), {QStringLiteral(WRENBOX_SOURCE_DIR) + "/examples/python/sweep.py", "--resource",
                               QString("TCPIP0::127.0.0.1::%1::SOCKET").arg(mTcpPort), "--start", "1",
                               "--stop", "3", "--step", "0.5", "--settle", "0.3"});
        QVERIFY(sweep.waitForFinished(60000));
        const QString err = QString::fromUtf8(sweep.readAllStandardError());
        QCOMPARE(sweep.exitStatus(), QProcess::NormalExit);
        QVERIFY2(sweep.exitCode() == 0, qPrintable(err));

        // Its log: each step's actual current is the load's, V / 100 ohms.
        QStringList rows = QString::fromUtf8(sweep.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.takeFirst().trimmed(), QString("set_V,actual_V,actual_A,mode"));
        QCOMPARE(rows.size(), 5);
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList f = rows[i].trimmed().split(',');
            QCOMPARE(f.size(), 4);
            const double volts = 1.0 + 0.5 * i;
            QCOMPARE(f[0].toDouble(), volts);
            QVERIFY2(qAbs(f[2].toDouble() - volts / 100.0) < 0.002, qPrintable(rows[i]));
            QCOMPARE(f[3], QString("CV"));
        }

        // The instrument was told each voltage with the output on, then the output off.
        const QStringList received = Recorded();
        const qsizetype on = received.lastIndexOf("P1");
        QVERIFY(on >= 0);
        qsizetype at = on;
        for (const char* volts : {"V1.50", "V2.00", "V2.50", "V3.00"}) {
            const qsizetype next = received.indexOf(volts, at);
            QVERIFY2(next > at, qPrintable(QString(volts) + " in " + received.join(' ')));
            at = next;
        }
        QVERIFY2(received.lastIndexOf("P0") > at, qPrintable(received.join(' ')));
        QCOMPARE(mProgram.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
