#include "instrument/Wrenbox.h"
#include "sim/SimulatedInstrument.h"
#include "sim/SimulatorThread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The host end of the link as plain POSIX: the slave side of the pseudo-terminal.
class Host {
public:
    explicit Host(const QString& path) {
        mFd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Host() {
        if (mFd >= 0)
            ::close(mFd);
    }
    bool IsOpen() const { return mFd >= 0; }

    void Send(const QByteArray& bytes) {
        QCOMPARE(::write(mFd, bytes.constData(), bytes.size()), bytes.size());
    }

    // Waits up to `timeoutMs` for input and reads what is there; false on timeout or hang-up.
    bool ReadSome(int timeoutMs) {
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::read(mFd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        mBuffer.append(buffer, n);
        ++mReads;
        return true;
    }

    // The next line without its CR LF, or a null array when none is complete within the time.
    QByteArray ReadLine(int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            const qsizetype end = mBuffer.indexOf("\r\n");
            if (end >= 0) {
                const QByteArray line = mBuffer.left(end);
                mBuffer.remove(0, end + 2);
                return line;
            }
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || !ReadSome(int(left)))
                return QByteArray();
        }
    }

    QByteArray Ask(const QByteArray& command) {
        Send(command + '\r');
        return ReadLine();
    }

    // True when nothing at all arrives within the time.
    bool StaysQuiet(int ms) { return mBuffer.isEmpty() && !ReadSome(ms); }

    // True when the device side has gone: the terminal reports a hang-up or an error.
    bool SeesHangup(int timeoutMs = 5000) {
        pollfd p{mFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        if (p.revents & (POLLHUP | POLLERR))
            return true;
        char c;
        return ::read(mFd, &c, 1) <= 0 && errno != EAGAIN;
    }

    int Reads() const { return mReads; }
    int mFd = -1;

private:
    QByteArray mBuffer;
    int mReads = 0;
};

} // namespace

class TestSimulator : public QObject {
    Q_OBJECT
private slots:
    void answersEveryCommandWithOneLine() {
        SimulatorThread sim;
        const QString path = sim.Start();
        QVERIFY2(!path.isEmpty(), qPrintable(sim.ErrorString()));
        Host host(path);
        QVERIFY(host.IsOpen());

        const QList<QByteArray> device = host.Ask("U").split(',');
        QCOMPARE(device.size(), 6);
        QCOMPARE(device.at(0), "*U");
        QCOMPARE(device.at(5), "SIM0001");

        QList<QByteArray> m = host.Ask("M").split(',');
        QCOMPARE(m.size(), 8);
        QCOMPARE(m.at(0), "*M");
        QCOMPARE(m.at(1), "3.300");
        QCOMPARE(m.at(4), "0.00"); // output off
        QCOMPARE(m.at(7).size(), 2);

        QCOMPARE(host.Ask("V5.00"), "OK");
        QCOMPARE(host.Ask("P1"), "OK");
        m = host.Ask("M").split(',');
        QCOMPARE(m.at(4), "5.00");
        QCOMPARE(m.at(5), "0.500");

        const QList<QByteArray> x = host.Ask("X").split(',');
        QCOMPARE(x.size(), 5);
        QCOMPARE(x.at(0), "*X");
        QCOMPARE(x.at(2), "1000");
        QCOMPARE(x.at(4), "1500");

        QCOMPARE(host.Ask("nonsense"), "ERR");
        // The firmware-update path writes "P0" with a CR of its own before the engine's CR: one
        // command, one answer. A terminal's CR LF also counts once.
        host.Send("P0\r\r");
        QCOMPARE(host.ReadLine(), "OK");
        host.Send("S\r\n");
        QCOMPARE(host.ReadLine(), "OK");
        QVERIFY(host.StaysQuiet(300));
        QCOMPARE(sim.ReceivedCommands(),
                 (QStringList{"U", "M", "V5.00", "P1", "M", "X", "nonsense", "P0", "S"}));
    }

    void recordsEveryCommand() {
        QTemporaryDir dir;
        SimulatorOptions options;
        options.RecordFile = dir.filePath("commands.txt");
        options.SilentAfter = 2;
        SimulatorThread sim(options);
        Host host(sim.Start());
        QVERIFY(host.Ask("U").startsWith("*U,"));
        QVERIFY(host.Ask("U").startsWith("*U,"));
        // Past the silence limit: not answered, still recorded.
        host.Send("D1.70\r");
        QTRY_COMPARE(sim.ReceivedCommands().size(), 3);
        QFile file(options.RecordFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Flushed per command: readable while the simulator still runs.
        QCOMPARE(file.readAll(), "U\nU\nD1.70\n");
    }

    void silentAfter() {
        SimulatorOptions options;
        options.SilentAfter = 2;
        SimulatorThread sim(options);
        Host host(sim.Start());
        QVERIFY(host.Ask("M").startsWith("*M,"));
        QVERIFY(host.Ask("X").startsWith("*X,"));
        host.Send("M\r");
        QVERIFY(host.StaysQuiet(500));
        QCOMPARE(sim.ReceivedCommands().size(), 3);
        sim.SetSilent(false);
        QVERIFY(host.Ask("U").startsWith("*U,"));
    }

    void silentFromTheStart() {
        SimulatorOptions options;
        options.SilentAfter = 0;
        SimulatorThread sim(options);
        Host host(sim.Start());
        host.Send("U\r");
        QVERIFY(host.StaysQuiet(500));
        QCOMPARE(sim.ReceivedCommands(), QStringList{"U"});
    }

    void hangupAfter() {
        SimulatorOptions options;
        options.HangupAfter = 2;
        SimulatorThread sim(options);
        Host host(sim.Start());
        QVERIFY(host.Ask("U").startsWith("*U,"));
        QVERIFY(host.Ask("M").startsWith("*M,")); // the last reply still arrives
        QVERIFY(host.SeesHangup());
        QVERIFY(sim.IsHungUp());
        QCOMPARE(::write(host.mFd, "M\r", 2), -1);
    }

    void garbageEvery_data() {
        QTest::addColumn<bool>("split");
        QTest::newRow("whole lines") << false;
        QTest::newRow("split lines") << true;
    }
    void garbageEvery() {
        QFETCH(bool, split);
        SimulatorOptions options;
        options.GarbageEvery = 2;
        options.SplitReplies = split;
        SimulatorThread sim(options);
        Host host(sim.Start());
        const QByteArray device = SimulatedDevice(options).DeviceRecord();
        QList<QByteArray> lines;
        for (int i = 0; i < 10; ++i)
            lines << host.Ask("U");
        QVERIFY(host.StaysQuiet(200)); // still one line per command
        for (int i = 0; i < lines.size(); i += 2)
            QCOMPARE(lines.at(i), device);
        for (int i = 1; i < lines.size(); i += 2) {
            QVERIFY(!lines.at(i).isEmpty());
            QVERIFY(lines.at(i) != device);
            QVERIFY(!lines.at(i).contains('\r') && !lines.at(i).contains('\n'));
        }
        QCOMPARE(lines.at(1), device.left(device.size() / 2)); // cut off
        QVERIFY(lines.at(3).contains(char(0xfe)));             // line noise
        QVERIFY(lines.at(5).startsWith("*U,HW?,"));            // unreadable numbers
        QCOMPARE(lines.at(7), "*Q,0,0,0");                     // unknown record
    }

    void splitReplies() {
        SimulatorOptions options;
        options.SplitReplies = true;
        SimulatorThread sim(options);
        Host host(sim.Start());
        for (int i = 0; i < 20; ++i) {
            const QList<QByteArray> m = host.Ask("M").split(',');
            QCOMPARE(m.size(), 8);
            QCOMPARE(m.at(0), "*M");
        }
        // Lines of some 35 bytes come in pieces of at most five bytes with gaps between; even a
        // busy host must have seen several pieces per line.
        QVERIFY2(host.Reads() >= 40, qPrintable(QString::number(host.Reads())));
    }

    void replyDelay() {
        SimulatorOptions options;
        options.ReplyDelayMs = 400;
        SimulatorThread sim(options);
        Host host(sim.Start());
        QElapsedTimer timer;
        timer.start();
        host.Send("U\r");
        QVERIFY(host.StaysQuiet(250));
        QVERIFY(host.ReadLine().startsWith("*U,"));
        QVERIFY(timer.elapsed() >= 395);
    }

    void paceBaud() {
        SimulatorOptions options;
        options.PaceBaud = 1200; // 120 bytes per second
        SimulatorThread sim(options);
        Host host(sim.Start());
        QElapsedTimer timer;
        timer.start();
        const QByteArray reply = host.Ask("M");
        QVERIFY(reply.startsWith("*M,"));
        // Command and reply bytes, CR and CR LF included, at 10 bits each.
        const qint64 wireMs = (2 + reply.size() + 2) * 10 * 1000 / 1200;
        QVERIFY2(timer.elapsed() >= wireMs - 2,
                 qPrintable(QString("%1 < %2").arg(timer.elapsed()).arg(wireMs)));
    }

    void controlLines() {
        SimulatorThread sim;
        Host host(sim.Start());
        QVERIFY(sim.ApplyControlLine("voltmeter 7.5"));
        QVERIFY(sim.ApplyControlLine("  EXTERNAL   0 "));
        QVERIFY(sim.ApplyControlLine("load 2"));
        QVERIFY(sim.ApplyControlLine("frequency 5000"));
        QVERIFY(sim.ApplyControlLine("duty 20"));
        QVERIFY(sim.ApplyControlLine(""));
        host.Ask("V5");
        host.Ask("I1");
        host.Ask("P1");
        const QList<QByteArray> m = host.Ask("M").split(',');
        QCOMPARE(m.at(1), "7.500");
        QCOMPARE(m.at(4), "2.00"); // 5 V into 2 ohms wants 2.5 A; limited to 1 A
        QCOMPARE(m.at(5), "1.000");
        QCOMPARE(m.at(6), "0.00");
        QCOMPARE(m.at(7).toInt(nullptr, 16) & 0x13, 0x10);
        const QList<QByteArray> x = host.Ask("X").split(',');
        QCOMPARE(x.at(2), "5000");
        QCOMPARE(x.at(3), "60");
        QCOMPARE(x.at(4), "300");

        QString error;
        QVERIFY(!sim.ApplyControlLine("duty 150", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!sim.ApplyControlLine("voltmeter", &error));
        QVERIFY(!sim.ApplyControlLine("silent maybe", &error));
        QVERIFY(!sim.ApplyControlLine("explode", &error));

        QVERIFY(sim.ApplyControlLine("silent on"));
        host.Send("M\r");
        QVERIFY(host.StaysQuiet(300));
        QVERIFY(sim.ApplyControlLine("silent off"));
        QVERIFY(host.Ask("M").startsWith("*M,"));

        // A stall of a given length, then answers again; a negative external supply is taken.
        QVERIFY(!sim.ApplyControlLine("stall 0", &error));
        QVERIFY(sim.ApplyControlLine("stall 300"));
        QVERIFY(sim.ApplyControlLine("external -2"));
        host.Send("M\r");
        QVERIFY(host.StaysQuiet(200));
        QTest::qWait(200);
        QVERIFY(host.Ask("M").split(',').value(6).startsWith("-2.0"));
        QVERIFY(sim.ApplyControlLine("hangup"));
        QVERIFY(host.SeesHangup());
    }

    void survivesTheHostComingAndGoing() {
        SimulatorThread sim;
        const QString path = sim.Start();
        for (int i = 0; i < 3; ++i) {
            Host host(path);
            QVERIFY(host.Ask("U").startsWith("*U,"));
        }
        // With nobody connected the simulator must idle, not spin or fail.
        QTest::qWait(200);
        Host host(path);
        QVERIFY(host.Ask("X").startsWith("*X,"));
        // Stopping tears the instrument down on its own thread: the host sees it unplugged.
        sim.Stop();
        QVERIFY(host.SeesHangup());
    }

    void serialPortOpensIt() {
        SimulatorThread sim;
        QSerialPort port(sim.Start());
        port.setBaudRate(57600);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.setDataTerminalReady(true);
        port.setRequestToSend(true);
        QByteArray input;
        port.write("U\r");
        port.flush();
        QTRY_VERIFY_WITH_TIMEOUT((input += port.readAll()).endsWith("\r\n"), 5000);
        QVERIFY(input.startsWith("*U,"));
        port.close();
        QVERIFY(port.open(QIODevice::ReadWrite));
        port.write("M\r");
        input.clear();
        QTRY_VERIFY_WITH_TIMEOUT((input += port.readAll()).endsWith("\r\n"), 5000);
        QVERIFY(input.startsWith("*M,"));
    }

    void unpluggedUnderSerialPort() {
        SimulatorThread sim;
        QSerialPort port(sim.Start());
        QVERIFY(port.open(QIODevice::ReadWrite));
        QSignalSpy errors(&port, &QSerialPort::errorOccurred);
        sim.Hangup();
        port.write("M\r");
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 5000);
    }

    void instrumentObjectUnderstandsIt() {
        SimulatorThread sim;
        Wrenbox box;
        box.setPortName(sim.Start());
        QSignalSpy device(&box, &Wrenbox::DeviceDataAvailable);
        QSignalSpy modes(&box, &Wrenbox::RegulationModeReported);
        QVERIFY(box.Open());
        QTRY_COMPARE_WITH_TIMEOUT(device.size(), 1, 5000);
        QCOMPARE(device.at(0).at(4).toString(), "SIM0001");
        QCOMPARE(device.at(0).at(5).toString(), "blank");

        const auto is = [](const NullableSingle& n, float value) {
            return n.HasValue() && float(n) == value;
        };
        box.EnableDataStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(is(box.Voltmeter()->Voltage(), 3.3f), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(is(box.CounterTimer()->Frequency(), 1000.0f), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(is(box.CounterTimer()->DutyCycle(), 50.0f), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(box.PowerSupply()->IsExternalPowerConnected(), 5000);
        QVERIFY(is(box.PowerSupply()->ExternalVoltage(), 12.0f));

        box.PowerSupply()->On(5.0f);
        QTRY_VERIFY_WITH_TIMEOUT(is(box.PowerSupply()->ActualVoltage(), 5.0f), 5000);
        QVERIFY(is(box.PowerSupply()->ActualCurrent(), 0.5f));
        QTRY_COMPARE_WITH_TIMEOUT(modes.last().at(1).value<Wrenbox::RegulationMode>(),
                                  Wrenbox::RegulationMode::ConstantVoltage, 5000);
        // 5 V into 1 ohm wants 5 A; the supply holds its 1.5 A limit.
        sim.SetLoad(1.0);
        QTRY_VERIFY_WITH_TIMEOUT(is(box.PowerSupply()->ActualCurrent(), 1.5f), 5000);
        QVERIFY(is(box.PowerSupply()->ActualVoltage(), 1.5f));
        QTRY_COMPARE_WITH_TIMEOUT(modes.last().at(1).value<Wrenbox::RegulationMode>(),
                                  Wrenbox::RegulationMode::ConstantCurrent, 5000);

        box.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!box.IsOpen(), 5000);
        QVERIFY(sim.ReceivedCommands().contains("V5.00"));
        QVERIFY(sim.ReceivedCommands().contains("P1"));
        QCOMPARE(sim.ReceivedCommands().last(), "P0");
    }

    void commandLineTool() {
        const QString tool = QCoreApplication::applicationDirPath() + "/wrenbox-sim";
        if (!QFile::exists(tool))
            QSKIP("wrenbox-sim is not built");
        QTemporaryDir dir;
        QProcess process;
        process.start(tool, {"--serial", "TOOL7", "--voltmeter", "1.5", "--record", dir.filePath("rec.txt")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 10000);
        const QByteArray first = process.readLine().trimmed();
        QVERIFY2(first.startsWith("PORT /"), first.constData());
        Host host(QString::fromLocal8Bit(first.mid(5)));
        QVERIFY(host.Ask("U").endsWith(",TOOL7"));
        QCOMPARE(host.Ask("M").split(',').at(1), "1.500");
        process.write("voltmeter 9.25\nnonsense\n");
        QTRY_COMPARE_WITH_TIMEOUT(host.Ask("M").split(',').at(1), "9.250", 5000);
        QByteArray errors;
        QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError()).contains("unknown control line"),
                                 5000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QFile record(dir.filePath("rec.txt"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY(record.readAll().startsWith("U\nM\n"));
    }

    // The link is the device's stable path: there while it serves, gone when it hangs up or ends.
    void linkFollowsTheDevice_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("hang-up") << "hangup";
        QTest::newRow("end") << "stop";
    }
    void linkFollowsTheDevice() {
        QFETCH(QString, ending);
        QTemporaryDir dir;
        SimulatorOptions options;
        options.LinkPath = dir.filePath("wrenbox");
        SimulatorThread sim(options);
        const QString slave = sim.Start();
        QVERIFY(!slave.isEmpty());
        QCOMPARE(QFileInfo(options.LinkPath).symLinkTarget(), slave);
        Host host(options.LinkPath);
        QVERIFY(host.IsOpen());
        QVERIFY(host.Ask("U").endsWith(",SIM0001"));
        if (ending == "hangup")
            sim.Hangup();
        else
            sim.Stop();
        QVERIFY(!QFileInfo(options.LinkPath).isSymLink());
    }

    void linkLeftByAKilledSimulatorIsTakenOver() {
        QTemporaryDir dir;
        SimulatorOptions options;
        options.LinkPath = dir.filePath("wrenbox");
        QVERIFY(QFile::link("/dev/pts/nonexistent", options.LinkPath));
        SimulatorThread sim(options);
        const QString slave = sim.Start();
        QVERIFY(!slave.isEmpty());
        QCOMPARE(QFileInfo(options.LinkPath).symLinkTarget(), slave);
    }

    // The path may have been taken by a newer simulator by the time this one ends: that link stays.
    void linkTakenOverByAnotherSimulatorStays() {
        QTemporaryDir dir;
        SimulatorOptions options;
        options.LinkPath = dir.filePath("wrenbox");
        SimulatorThread first(options);
        QVERIFY(!first.Start().isEmpty());
        SimulatorThread second(options);
        const QString slave = second.Start();
        QVERIFY(!slave.isEmpty());
        first.Stop();
        QCOMPARE(QFileInfo(options.LinkPath).symLinkTarget(), slave);
    }

    void linkNeverReplacesAFile() {
        QTemporaryDir dir;
        SimulatorOptions options;
        options.LinkPath = dir.filePath("wrenbox");
        QFile file(options.LinkPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        SimulatorThread sim(options);
        QVERIFY(sim.Start().isEmpty());
        QVERIFY(sim.ErrorString().contains("not a symbolic link"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }

    // The help lists every option the tool takes and every control line the simulator understands.
    void helpListsEveryOptionAndControlLine() {
        const QString tool = QCoreApplication::applicationDirPath() + "/wrenbox-sim";
        if (!QFile::exists(tool))
            QSKIP("wrenbox-sim is not built");
        QProcess process;
        process.start(tool, {"--help"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QString help = QString::fromUtf8(process.readAllStandardOutput());

        QCommandLineParser parser;
        SimulatorOptions::AddTo(parser);
        const QRegularExpression optionName("--[a-z-]+");
        auto options = optionName.globalMatch(parser.helpText());
        QVERIFY(options.hasNext());
        while (options.hasNext()) {
            const QString option = options.next().captured();
            QVERIFY2(help.contains(option), qPrintable(option));
        }

        // What the simulator's own refusal names as its control lines.
        SimulatorThread sim;
        QVERIFY(!sim.Start().isEmpty());
        QString refusal;
        QVERIFY(!sim.ApplyControlLine("nonsense", &refusal));
        const qsizetype use = refusal.indexOf("; use ");
        QVERIFY2(use > 0, qPrintable(refusal));
        QStringList named;
        for (const QString& part : refusal.mid(use + 6).split(QRegularExpression(",| or ")))
            named.append(part.simplified().section(' ', 0, 0));
        named.removeAll(QString());
        QVERIFY(named.contains("stall"));
        const QStringList helpLines = help.split('\n');
        for (const QString& keyword : std::as_const(named)) {
            const QRegularExpression listed("^\\s+" + keyword + "\\b");
            QVERIFY2(!helpLines.filter(listed).isEmpty(),
                     qPrintable(keyword + " is not in the help:\n" + help));
        }
        // ...and every line the table lists is understood.
        for (const SimulatorOptions::ControlLine& line : SimulatorOptions::ControlLines()) {
            const QString argument = QString::fromLatin1(line.Argument);
            const QString example = argument.isEmpty()       ? QString()
                                    : argument.contains('|') ? argument.section('|', 0, 0)
                                                             : QStringLiteral("1");
            if (QLatin1String(line.Keyword) == QLatin1String("hangup"))
                continue; // ends the simulator; understood in controlLines
            QString error;
            QVERIFY2(sim.ApplyControlLine(QString::fromLatin1(line.Keyword) + ' ' + example, &error),
                     qPrintable(error));
            QVERIFY(named.contains(QString::fromLatin1(line.Keyword)));
        }
    }

    void commandLineToolRejectsBadOptions() {
        const QString tool = QCoreApplication::applicationDirPath() + "/wrenbox-sim";
        if (!QFile::exists(tool))
            QSKIP("wrenbox-sim is not built");
        QProcess process;
        process.start(tool, {"--duty", "120"});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("--duty"));
    }
};

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
