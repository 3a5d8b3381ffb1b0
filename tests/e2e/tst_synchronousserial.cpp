#include "link/SynchronousSerial.h"
#include "sim/SimulatorThread.h"
#include "support/Logging.h"

#include "PtyPeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

namespace {

constexpr int kGenerous = 5000;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// What the engine said, in order: responses as "R:<line>", status changes as "U:true|false".
class EventLog : public QObject {
public:
    explicit EventLog(SynchronousSerial& serial) {
        connect(&serial, &SynchronousSerial::ResponseAvailable, this,
                [this](SynchronousSerial*, const QString& line) { events.append("R:" + line); });
        connect(&serial, &SynchronousSerial::UnresponsiveStatusChanged, this,
                [this](SynchronousSerial*, bool state) { events.append(state ? "U:true" : "U:false"); });
    }
    QStringList events;
};

// Writes "M", "X" and "S" in turn every `intervalMs`, as the instrument's poll timers would.
class Poller : public QObject {
public:
    Poller(SynchronousSerial& serial, int intervalMs) {
        connect(&mTimer, &QTimer::timeout, this, [this, &serial] {
            static const char* const keys[] = {"M", "X", "S"};
            serial.Write(keys[mNext++ % 3], "");
        });
        mTimer.start(intervalMs);
    }
    void stop() { mTimer.stop(); }

private:
    QTimer mTimer;
    int mNext = 0;
};

} // namespace

class TestSynchronousSerial : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<QTemporaryDir> mLogDir;

    // The messages written to the day files so far, without their timestamps.
    QStringList LogMessages() const {
        QStringList messages;
        const QDir dir(mLogDir->path());
        for (const QString& name : dir.entryList({"*.log"}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
                const qsizetype tab = line.indexOf('\t');
                if (tab >= 0) {
                    messages.append(line.mid(tab + 1));
                }
            }
        }
        return messages;
    }

    // Index of the first message at or after `from` that starts with `prefix`, or -1.
    qsizetype FindLog(const QStringList& messages, const QString& prefix, qsizetype from = 0) const {
        for (qsizetype i = from; i < messages.size(); ++i) {
            if (messages.at(i).startsWith(prefix)) {
                return i;
            }
        }
        return -1;
    }

    // Sum of the byte counts of the discard lines so far.
    qint64 Dropped() const {
        qint64 dropped = 0;
        for (const QString& message : LogMessages()) {
            if (message.startsWith("Discarded ")) {
                dropped += message.section(' ', 1, 1).toLongLong();
            }
        }
        return dropped;
    }

    static void OpenOn(SynchronousSerial& serial, const PtyPeer& peer) {
        QVERIFY(peer.IsValid());
        serial.setPortName(peer.SlavePath());
        serial.setBaudRate(57600);
        serial.SetControlLines(true, true);
        QVERIFY(serial.Open());
        QVERIFY(serial.IsOpen());
    }

private slots:
    void init() {
        Logging::Reset();
        mLogDir = std::make_unique<QTemporaryDir>();
        QVERIFY(mLogDir->isValid());
        Logging::SetDestination(mLogDir->path());
    }

    void openFailureDropsCommands() {
        SynchronousSerial serial;
        serial.setPortName(mLogDir->filePath("no-such-port"));
        QVERIFY(!serial.Open());
        QVERIFY(!serial.IsOpen());
        serial.Write("V", "1.00");
        QVERIFY(serial.QueuedCommands().isEmpty());
        const QStringList log = LogMessages();
        QVERIFY(log.contains("Serial Port Open = False"));
        QVERIFY(log.contains("Serial Is Not Open, Skip Command: V1.00"));
    }

    void secondWriteWaitsForFirstAnswer() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QVERIFY(LogMessages().contains("Serial Port Open = True"));

        serial.Write("M", "");
        serial.Write("V", "1.00");
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), QStringList{"M"}, kGenerous);
        QCOMPARE(serial.QueuedCommands(), QStringList{"V1.00"});
        QVERIFY(serial.IsWaitingForResponse());

        // When the answer is raised, the queued command has already left.
        QStringList queuedAtResponse;
        bool waitingAtResponse = false;
        connect(&serial, &SynchronousSerial::ResponseAvailable, this,
                [&](SynchronousSerial* sender, const QString&) {
                    QCOMPARE(sender, &serial);
                    queuedAtResponse = serial.QueuedCommands();
                    waitingAtResponse = serial.IsWaitingForResponse();
                });
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);
        QVERIFY(peer.Send("*M,1\r\n"));
        QVERIFY(responses.wait(kGenerous));
        QCOMPARE(responses.at(0).at(1).toString(), QString("*M,1"));
        QVERIFY(queuedAtResponse.isEmpty());
        QVERIFY(waitingAtResponse);
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), (QStringList{"M", "V1.00"}), kGenerous);
        QCOMPARE(peer.Received(), QByteArray("M\rV1.00\r"));

        const QStringList log = LogMessages();
        const qsizetype sendM = FindLog(log, "Send: M");
        const qsizetype queueV = FindLog(log, "Queue: V1.00");
        const qsizetype response = FindLog(log, "Response: *M,1");
        const qsizetype sendV = FindLog(log, "Send: V1.00");
        QVERIFY(sendM >= 0);
        QVERIFY(queueV > sendM);
        QVERIFY(response > queueV);
        QVERIFY(sendV > response);
    }

    void writeNextJumpsTheQueue() {
        PtyPeer peer;
        peer.SetResponder([](const QString&) { return QByteArray("*A\r\n"); });
        SynchronousSerial serial;
        OpenOn(serial, peer);
        serial.Write("M", "");
        serial.Write("X", "");
        serial.WriteNext("I", "0.50");
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), (QStringList{"M", "I0.50", "X"}), kGenerous);
    }

    void framing_data() {
        QTest::addColumn<QList<QByteArray>>("deliveries");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("reply split in two") << QList<QByteArray>{"*U,1", ",2\r\n"} << QStringList{"*U,1,2"};
        QTest::newRow("two lines in one delivery")
            << QList<QByteArray>{"*M,1\r\n*X,2\r\n"} << QStringList{"*M,1", "*X,2"};
        QTest::newRow("line end split between CR and LF")
            << QList<QByteArray>{"*M,1\r", "\n*X", ",2\r\n"} << QStringList{"*M,1", "*X,2"};
        QTest::newRow("byte by byte")
            << QList<QByteArray>{"*", "S", ",", "0", "\r", "\n"} << QStringList{"*S,0"};
        QTest::newRow("line and a half, then the rest")
            << QList<QByteArray>{"*M,1\r\n*X,", "2\r\n*S\r\n"} << QStringList{"*M,1", "*X,2", "*S"};
        QTest::newRow("lone CR and LF stay in the line")
            << QList<QByteArray>{"a\rb\nc\r\n"} << QStringList{"a\rb\nc"};
        QTest::newRow("empty line") << QList<QByteArray>{"\r\n*M\r\n"} << QStringList{"", "*M"};
        QTest::newRow("multibyte text split inside a character")
            << QList<QByteArray>{"*U,\xc2", "\xb5V\r\n"} << QStringList{QString::fromUtf8("*U,\xc2\xb5V")};
    }
    void framing() {
        QFETCH(QList<QByteArray>, deliveries);
        QFETCH(QStringList, lines);
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);

        QByteArray sent;
        for (const QByteArray& piece : deliveries) {
            QVERIFY(peer.Send(piece));
            sent += piece;
            // Wait until this piece has been seen before sending the next, so pieces stay apart.
            const qsizetype complete = sent.count("\r\n");
            const qsizetype leftover =
                sent.size() - (sent.lastIndexOf("\r\n") < 0 ? 0 : sent.lastIndexOf("\r\n") + 2);
            QTRY_VERIFY_WITH_TIMEOUT(responses.count() == complete && serial.bytesAvailable() == leftover,
                                     kGenerous);
        }
        QStringList got;
        for (const QList<QVariant>& args : responses) {
            got.append(args.at(1).toString());
        }
        QCOMPARE(got, lines);
        QCOMPARE(serial.bytesAvailable(), 0);
        QVERIFY(LogMessages().last().startsWith("Bytes: 0 Buffer: "));
    }

    void splitReplyIsLoggedWhileIncomplete() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);
        QVERIFY(peer.Send("*U,1"));
        QTRY_COMPARE_WITH_TIMEOUT(serial.bytesAvailable(), 4, kGenerous);
        QVERIFY(peer.Send(",2\r\n"));
        QVERIFY(responses.wait(kGenerous));
        const QStringList log = LogMessages();
        const qsizetype partial = log.indexOf("Bytes: 4 Buffer: *U,1");
        const qsizetype response = log.indexOf("Response: *U,1,2");
        QVERIFY(partial >= 0);
        QVERIFY(response > partial);
        QCOMPARE(log.at(response + 1), QString("Bytes: 0 Buffer: "));
    }

    void eachLineReleasesOneQueuedCommand() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        serial.Write("M", "");
        serial.Write("X", "");
        serial.Write("S", "");
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), QStringList{"M"}, kGenerous);

        QList<QStringList> queuedAtEachResponse;
        connect(&serial, &SynchronousSerial::ResponseAvailable, this,
                [&](SynchronousSerial*, const QString&) {
                    queuedAtEachResponse.append(serial.QueuedCommands());
                });
        // Two lines for one command: the second counts as the answer to whatever is in flight.
        QVERIFY(peer.Send("*M,1\r\n*Z\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(queuedAtEachResponse.size(), 2, kGenerous);
        QCOMPARE(queuedAtEachResponse.at(0), QStringList{"S"});
        QCOMPARE(queuedAtEachResponse.at(1), QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), (QStringList{"M", "X", "S"}), kGenerous);
    }

    void unsolicitedLineIsRaised() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);
        QVERIFY(peer.Send("*X,1,2,3,4\r\n"));
        QVERIFY(responses.wait(kGenerous));
        QCOMPARE(responses.at(0).at(1).toString(), QString("*X,1,2,3,4"));
        QVERIFY(!serial.IsWaitingForResponse());
        serial.Write("M", "");
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), QStringList{"M"}, kGenerous);
    }

    void silenceMakesUnresponsiveOnce() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        EventLog events(serial);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);

        QElapsedTimer clock;
        clock.start();
        serial.Write("M", "");
        QVERIFY(status.wait(kGenerous));
        QVERIFY(clock.elapsed() >= SynchronousSerial::kUnresponsiveMilliseconds - 50);
        QCOMPARE(status.at(0).at(0).value<SynchronousSerial*>(), &serial);
        QCOMPARE(status.at(0).at(1).toBool(), true);
        QVERIFY(serial.IsUnresponsive());

        // Still waiting: later commands are held, and silence is not reported again.
        serial.Write("X", "");
        QVERIFY(!status.wait(2 * SynchronousSerial::kUnresponsiveMilliseconds));
        QCOMPARE(status.count(), 1);
        QCOMPARE(peer.Commands(), QStringList{"M"});
        QVERIFY(LogMessages().contains("Queue: X"));

        QVERIFY(peer.Send("*M,1\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(events.events, (QStringList{"U:true", "U:false", "R:*M,1"}), kGenerous);
        QVERIFY(!serial.IsUnresponsive());
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), (QStringList{"M", "X"}), kGenerous);
    }

    void answeredCommandStopsWatchdog() {
        PtyPeer peer;
        peer.SetResponder([](const QString& command) { return QByteArray("*") + command.toUtf8() + "\r\n"; });
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);
        serial.Write("M", "");
        QVERIFY(responses.wait(kGenerous));
        QVERIFY(!status.wait(SynchronousSerial::kUnresponsiveMilliseconds + 500));
        QVERIFY(!serial.IsUnresponsive());
    }

    void hangupWhileStreamingIsReportedWithoutSpinning() {
        PtyPeer peer;
        peer.SetResponder(
            [](const QString& command) { return QByteArray("*") + command.toUtf8() + ",1,2\r\n"; });
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        QSignalSpy errors(&serial, &QSerialPort::errorOccurred);

        Poller poll(serial, 5);
        QTRY_VERIFY_WITH_TIMEOUT(peer.Commands().size() >= 20, kGenerous);

        peer.Hangup();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(status.wait(kGenerous));
        QVERIFY2(clock.elapsed() < 2 * SynchronousSerial::kUnresponsiveMilliseconds,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(status.at(0).at(1).toBool(), true);
        QVERIFY(serial.IsUnresponsive());

        // The event loop keeps turning at its normal pace and the port does not keep reporting.
        const qsizetype errorsAtLoss = errors.count();
        const double cpuBefore = ProcessCpuSeconds();
        int ticks = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, this, [&] { ++ticks; });
        heartbeat.start(20);
        QTest::qWait(1000);
        const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
        QVERIFY2(cpuUsed < 0.5, qPrintable(QString::number(cpuUsed)));
        QVERIFY2(errors.count() - errorsAtLoss < 5, qPrintable(QString::number(errors.count())));
        QVERIFY(ticks >= 10);
        QCOMPARE(status.count(), 1);
        QVERIFY(FindLog(LogMessages(), "Serial Device Lost: ") >= 0);

        // Closing is the owner's business; it completes at the next tick.
        QVERIFY(serial.IsOpen());
        poll.stop();
        serial.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsOpen(), kGenerous);
        QVERIFY(!serial.QSerialPort::isOpen());
        QVERIFY(LogMessages().contains("Close Serial Port"));
    }

    void hangupWhileIdleIsReported_data() {
        QTest::addColumn<bool>("writeAfterHangup");
        QTest::newRow("nothing written") << false;
        QTest::newRow("command written after the hang-up") << true;
    }
    void hangupWhileIdleIsReported() {
        QFETCH(bool, writeAfterHangup);
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        peer.Hangup();
        if (writeAfterHangup) {
            serial.Write("M", "");
        }
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, kGenerous);
        QCOMPARE(status.at(0).at(1).toBool(), true);
        QVERIFY(serial.IsUnresponsive());
        QTRY_VERIFY_WITH_TIMEOUT(!serial.QSerialPort::isOpen(), kGenerous);
        QVERIFY(serial.IsOpen());
        serial.Write("X", "");
        QVERIFY(LogMessages().contains("Queue: X"));
        QTest::qWait(2 * SynchronousSerial::kUnresponsiveMilliseconds);
        QCOMPARE(status.count(), 1);
    }

    // Errors are fed in as the port reports them, to cover the kinds a pseudo-terminal cannot produce
    // on demand (a read error repeated in a tight loop, a write error).
    void portErrors_data() {
        QTest::addColumn<QSerialPort::SerialPortError>("error");
        QTest::addColumn<bool>("deviceGone");
        QTest::newRow("read error") << QSerialPort::ReadError << true;
        QTest::newRow("resource error") << QSerialPort::ResourceError << true;
        QTest::newRow("write error") << QSerialPort::WriteError << false;
        QTest::newRow("unsupported operation") << QSerialPort::UnsupportedOperationError << false;
        QTest::newRow("unknown error") << QSerialPort::UnknownError << false;
        QTest::newRow("timeout") << QSerialPort::TimeoutError << false;
    }
    void portErrors() {
        QFETCH(QSerialPort::SerialPortError, error);
        QFETCH(bool, deviceGone);
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        serial.Write("M", "");
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), QStringList{"M"}, kGenerous);

        for (int i = 0; i < 1000; ++i) {
            emit serial.errorOccurred(error);
        }
        serial.Write("X", "");
        if (deviceGone) {
            QCOMPARE(status.count(), 1);
            QCOMPARE(status.at(0).at(1).toBool(), true);
            QVERIFY(serial.IsUnresponsive());
            QCOMPARE(serial.QueuedCommands(), QStringList{"X"});
            QCOMPARE(LogMessages().filter("Serial Device Lost: ").size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!serial.QSerialPort::isOpen(), kGenerous);
            QVERIFY(serial.IsOpen());
            QTest::qWait(100);
            QCOMPARE(peer.Commands(), QStringList{"M"});
        } else {
            // The link can be used again at once.
            QCOMPARE(status.count(), 0);
            QVERIFY(serial.QueuedCommands().isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), (QStringList{"M", "X"}), kGenerous);
            QVERIFY(serial.QSerialPort::isOpen());
            QCOMPARE(FindLog(LogMessages(), "Serial Device Lost: "), -1);
        }
    }

    void reopenAfterDeviceLost() {
        PtyPeer first;
        SynchronousSerial serial;
        OpenOn(serial, first);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        first.Hangup();
        QTRY_COMPARE_WITH_TIMEOUT(status.count(), 1, kGenerous);
        serial.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsOpen(), kGenerous);

        PtyPeer second;
        second.SetResponder([](const QString&) { return QByteArray("*U,1\r\n"); });
        OpenOn(serial, second);
        QVERIFY(!serial.IsUnresponsive());
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);
        serial.Write("U", "");
        QVERIFY(responses.wait(kGenerous));
        QCOMPARE(second.Commands(), QStringList{"U"});
    }

    void closeDeliversQueuedCommandsFirst() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        // Answer each command a little later, so that the close has to wait several ticks.
        connect(&peer, &PtyPeer::CommandReceived, this, [&](const QString& command) {
            QTimer::singleShot(120, &peer, [&peer, command] { peer.Send("*" + command.toUtf8() + "\r\n"); });
        });
        serial.Write("M", "");
        serial.Write("X", "");
        serial.Write("S", "");
        serial.Write("P0", "");
        QCOMPARE(serial.QueuedCommands(), (QStringList{"X", "S", "P0"}));

        QStringList commandsAtClose;
        connect(&serial, &QIODevice::aboutToClose, this, [&] { commandsAtClose = peer.Commands(); });
        serial.Close();
        QVERIFY(serial.IsOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsOpen(), kGenerous);
        QCOMPARE(peer.Commands(), (QStringList{"M", "X", "S", "P0"}));
        QCOMPARE(commandsAtClose, (QStringList{"M", "X", "S", "P0"}));
        QTRY_VERIFY_WITH_TIMEOUT(!peer.IsSlaveOpen(), kGenerous);

        const QStringList log = LogMessages();
        const qsizetype lastResponse = log.lastIndexOf("Response: *P0");
        const qsizetype closed = log.indexOf("Close Serial Port");
        QVERIFY(FindLog(log, "Waiting For Queue To Clear") >= 0);
        QVERIFY(lastResponse >= 0);
        QVERIFY(closed > lastResponse);

        serial.Write("V", "1.00");
        QVERIFY(LogMessages().contains("Serial Is Not Open, Skip Command: V1.00"));
    }

    void closeWhileUnresponsiveDiscardsQueue() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        serial.Write("M", "");
        serial.Write("P0", "");
        QVERIFY(status.wait(kGenerous));

        serial.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsOpen(), kGenerous);
        QVERIFY(serial.QueuedCommands().isEmpty());
        QCOMPARE(peer.Commands(), QStringList{"M"});
        const QStringList log = LogMessages();
        QCOMPARE(FindLog(log, "Waiting For Queue To Clear"), -1);
        QVERIFY(log.contains("Close Serial Port"));
    }

    void closeOnIdlePortClosesAtFirstTick() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        serial.Close();
        QVERIFY(serial.IsOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsOpen(), kGenerous);
        QCOMPARE(FindLog(LogMessages(), "Waiting For Queue To Clear"), -1);
    }

    void reopenStartsIdle() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        serial.Write("M", "");
        QVERIFY(status.wait(kGenerous));
        serial.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsOpen(), kGenerous);

        OpenOn(serial, peer);
        QVERIFY(!serial.IsUnresponsive());
        QVERIFY(!serial.IsWaitingForResponse());
        serial.Write("U", "");
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), (QStringList{"M", "U"}), kGenerous);
        QCOMPARE(status.count(), 1);
    }

    void openWhileCloseIsPendingStartsAfresh() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        serial.Write("M", "");
        serial.Write("X", "");
        serial.Close();
        QVERIFY(serial.Open());
        QVERIFY(serial.QueuedCommands().isEmpty());
        serial.Write("U", "");
        QTRY_COMPARE_WITH_TIMEOUT(peer.Commands(), (QStringList{"M", "U"}), kGenerous);
        // The abandoned close does not shut the new connection.
        QTest::qWait(4 * SynchronousSerial::kCloseRetryMilliseconds);
        QVERIFY(serial.IsOpen());
        QVERIFY(serial.QSerialPort::isOpen());
        const QStringList log = LogMessages();
        QVERIFY(log.indexOf("Close Serial Port") < log.lastIndexOf("Serial Port Open = True"));
    }

    void endlessInputIsDiscarded() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);
        // Connected after the engine's own handler: sees the buffer as the engine leaves it.
        qint64 largestLeft = 0;
        connect(&serial, &QIODevice::readyRead, this,
                [&] { largestLeft = qMax(largestLeft, serial.bytesAvailable()); });

        const QByteArray garbage(3 * SynchronousSerial::kMaximumLineBytes, 'x');
        QVERIFY(peer.Send(garbage));
        // Every byte is either dropped or still waiting once the engine has read them all.
        QTRY_COMPARE_WITH_TIMEOUT(Dropped() + serial.bytesAvailable(), qint64(garbage.size()), kGenerous);
        QVERIFY(Dropped() > SynchronousSerial::kMaximumLineBytes);
        QVERIFY2(largestLeft <= SynchronousSerial::kMaximumLineBytes,
                 qPrintable(QString::number(largestLeft)));

        // What the last discard left ends at the next line end; the line after it is intact.
        const qint64 left = serial.bytesAvailable();
        QVERIFY(peer.Send("\r\n*M,1\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(responses.count(), 2, kGenerous);
        QCOMPARE(responses.at(0).at(1).toString(), QString(left, 'x'));
        QCOMPARE(responses.at(1).at(1).toString(), QString("*M,1"));
        QCOMPARE(serial.bytesAvailable(), 0);
    }

    void discardKeepsTrailingCarriageReturn() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        QSignalSpy responses(&serial, &SynchronousSerial::ResponseAvailable);
        QByteArray garbage(SynchronousSerial::kMaximumLineBytes + 100, 'x');
        garbage.append('\r');
        // Deliver in pieces small enough that the whole lot is buffered before it is judged.
        for (qsizetype at = 0; at < garbage.size(); at += 1000) {
            QVERIFY(peer.Send(garbage.mid(at, 1000)));
            const qsizetype total = qMin(at + 1000, garbage.size());
            QTRY_VERIFY_WITH_TIMEOUT(
                serial.bytesAvailable() == total || FindLog(LogMessages(), "Discarded ") >= 0, kGenerous);
        }
        QTRY_COMPARE_WITH_TIMEOUT(serial.bytesAvailable(), 1, kGenerous);
        QVERIFY(
            LogMessages().contains(QString("Discarded %1 Bytes Without A Line End").arg(garbage.size() - 1)));
        QVERIFY(peer.Send("\n*M\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(responses.count(), 2, kGenerous);
        QCOMPARE(responses.at(0).at(1).toString(), QString());
        QCOMPARE(responses.at(1).at(1).toString(), QString("*M"));
    }

    void removeAllCommandsKeepsCommandInFlight() {
        PtyPeer peer;
        SynchronousSerial serial;
        OpenOn(serial, peer);
        serial.Write("M", "");
        serial.Write("X", "");
        serial.Write("S", "");
        serial.RemoveAllCommands();
        QVERIFY(serial.QueuedCommands().isEmpty());
        QVERIFY(serial.IsWaitingForResponse());
        QVERIFY(peer.Send("*M\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsWaitingForResponse(), kGenerous);
        QTest::qWait(100);
        QCOMPARE(peer.Commands(), QStringList{"M"});
    }

    void simulatorSplitRepliesWhileStreaming() {
        SimulatorOptions options;
        options.SplitReplies = true;
        SimulatorThread sim(options);
        const QString path = sim.Start();
        QVERIFY2(!path.isEmpty(), qPrintable(sim.ErrorString()));
        SynchronousSerial serial;
        serial.setPortName(path);
        QVERIFY(serial.Open());
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        QStringList lines;
        connect(&serial, &SynchronousSerial::ResponseAvailable, this,
                [&](SynchronousSerial*, const QString& line) { lines.append(line); });

        Poller poll(serial, 10);
        QTRY_VERIFY_WITH_TIMEOUT(lines.size() >= 30, 4 * kGenerous);
        poll.stop();

        int records = 0;
        for (const QString& line : lines) {
            QVERIFY(!line.contains('\r') && !line.contains('\n'));
            if (line.startsWith("*M,")) {
                QCOMPARE(line.split(',').size(), 8);
                ++records;
            } else if (line.startsWith("*X,")) {
                QCOMPARE(line.split(',').size(), 5);
                ++records;
            }
        }
        QVERIFY(records > 0);
        QCOMPARE(status.count(), 0);
        // One line per command: what the instrument received is what was answered, give or take
        // the one in flight.
        QVERIFY(sim.ReceivedCommands().size() - lines.size() <= 1);
    }

    void simulatorUnpluggedWhileStreaming() {
        SimulatorOptions options;
        options.HangupAfter = 40;
        SimulatorThread sim(options);
        const QString path = sim.Start();
        QVERIFY2(!path.isEmpty(), qPrintable(sim.ErrorString()));
        SynchronousSerial serial;
        serial.setPortName(path);
        QVERIFY(serial.Open());
        QSignalSpy status(&serial, &SynchronousSerial::UnresponsiveStatusChanged);
        QSignalSpy errors(&serial, &QSerialPort::errorOccurred);
        Poller poll(serial, 5);

        QVERIFY(status.wait(4 * kGenerous));
        QCOMPARE(status.at(0).at(1).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(sim.IsHungUp(), kGenerous);
        const qsizetype errorsAtLoss = errors.count();
        const double cpuBefore = ProcessCpuSeconds();
        QTest::qWait(1000);
        const double cpuUsed = ProcessCpuSeconds() - cpuBefore;
        // The simulator's thread is idle once it has hung up, so this is the engine's share.
        QVERIFY2(cpuUsed < 0.5, qPrintable(QString::number(cpuUsed)));
        QVERIFY(errors.count() - errorsAtLoss < 5);
        QCOMPARE(status.count(), 1);
        poll.stop();
        serial.Close();
        QTRY_VERIFY_WITH_TIMEOUT(!serial.IsOpen(), kGenerous);
    }

    void destroyedWhileOpen() {
        PtyPeer peer;
        auto serial = std::make_unique<SynchronousSerial>();
        OpenOn(*serial, peer);
        serial->Write("M", "");
        serial->Close();
        serial.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!peer.IsSlaveOpen(), kGenerous);
    }
};

QTEST_GUILESS_MAIN(TestSynchronousSerial)
#include "tst_synchronousserial.moc"
