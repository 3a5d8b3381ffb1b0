#include "SimulatedBench.h"
#include "instrument/CounterTimer.h"
#include "instrument/PowerSupply.h"
#include "instrument/Wrenbox.h"
#include "session/InstrumentSession.h"
#include "session/ReadingsRecorder.h"
#include "sim/SimulatorThread.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>

namespace {

float LastValue(ReadingsRecorder& r, ReadingsChannel::Id id) {
    return r.History().IsEmpty() ? std::nanf("") : r.History().Last().Values[id];
}

bool Near(float value, float expected, float tolerance) {
    return std::abs(value - expected) <= tolerance;
}

// A recording as written: the lines of the file, each cut into its cells.
QList<QList<QByteArray>> CsvLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QList<QByteArray>> lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            lines.append(line.chopped(1).split(','));
    }
    return lines;
}

// The cell of the last row under the column named `name` (its unit aside); a null array when the
// file has no such column or no row.
QByteArray LastCell(const QString& path, const QString& name) {
    const QList<QList<QByteArray>> lines = CsvLines(path);
    if (lines.size() < 2)
        return {};
    const QList<QByteArray>& header = lines.first();
    for (qsizetype c = 0; c < header.size(); ++c) {
        const QString column = QString::fromUtf8(header[c]);
        if (column == name || column.startsWith(name + " ("))
            return lines.last().value(c);
    }
    return {};
}

// The value of the last command starting with `key` that reached the simulated instrument.
QString LastCommand(const SimulatorThread* sim, const QString& key) {
    const QStringList commands = sim->ReceivedCommands();
    for (qsizetype i = commands.size() - 1; i >= 0; --i) {
        if (commands[i].startsWith(key))
            return commands[i].mid(key.size());
    }
    return {};
}

} // namespace

// The recorder in a session connected to the simulated instrument over a real pseudo-terminal.
class TestReadingsRecorder : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    SimulatorThread* mSim = nullptr;
    std::unique_ptr<InstrumentSession> mSession;

    InstrumentSession& Connected() {
        mSim = mBench->AddSimulator();
        mSession = std::make_unique<InstrumentSession>([this] { return mBench->Devices(); });
        mSession->Connect(mSim->SlavePath());
        (void)QTest::qWaitFor([this] { return !mSession->SerialNumber().isEmpty(); }, 5000);
        return *mSession;
    }

    // Waits until the supply is on at `volts` into the simulator's 10 ohm load, steadily.
    bool SupplyOnAt(InstrumentSession& s, float volts) {
        s.SetOutputVoltage(volts);
        s.SetOutputOn(true);
        ReadingsRecorder& r = s.Recorder();
        return QTest::qWaitFor(
            [&] {
                return Near(LastValue(r, ReadingsChannel::SupplyVoltage), volts, 0.01f) &&
                       Near(LastValue(r, ReadingsChannel::SupplyCurrent), volts / 10.0f, 0.002f);
            },
            10000);
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
    }

    void cleanup() {
        mSession.reset();
        mBench.reset();
        mSim = nullptr;
    }

    // A steady instrument changes nothing, yet the history keeps advancing ten times a second while
    // connected, and stops while it is not.
    void samplesASteadyInstrument() {
        InstrumentSession& s = Connected();
        ReadingsRecorder& r = s.Recorder();
        QVERIFY(QTest::qWaitFor(
            [&] { return Near(LastValue(r, ReadingsChannel::VoltmeterResult), 3.3f, 0.01f); }, 5000));
        const qint64 before = r.History().Size();
        const qint64 since = r.Now();
        QTest::qWait(2000);
        const qint64 taken = r.History().Size() - before;
        const double seconds = double(r.Now() - since) / 1000.0;
        QVERIFY2(taken >= qint64(seconds * 10) - 3 && taken <= qint64(seconds * 10) + 1,
                 qPrintable(QStringLiteral("%1 samples in %2 s").arg(taken).arg(seconds)));
        for (qint64 i = before; i < r.History().Size(); ++i) {
            const ReadingsValues& v = r.History().At(i).Values;
            QVERIFY(Near(v[ReadingsChannel::VoltmeterResult], 3.3f, 0.01f));
            QVERIFY(Near(v[ReadingsChannel::Frequency], 1000.0f, 1.0f));
            QVERIFY(Near(v[ReadingsChannel::DutyCycle], 50.0f, 0.5f));
            QCOMPARE(v[ReadingsChannel::OutputOn], 0.0f);
        }

        s.LetGo();
        const qint64 atLetGo = r.History().Size();
        QTest::qWait(500);
        QCOMPARE(r.History().Size(), atLetGo);

        s.Connect(mSim->SlavePath());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return r.History().Size() > atLetGo + 5 &&
                       Near(LastValue(r, ReadingsChannel::VoltmeterResult), 3.3f, 0.01f);
            },
            5000));
        // The time disconnected is a gap between two lines.
        QCOMPARE(r.History().Decimate(ReadingsChannel::VoltmeterResult, 0, r.Now(), 1000).size(), 2);
    }

    // 10 ohms at 5 V for 36 s: 0.5 A and 2.5 W, that is 0.005 Ah and 0.025 Wh.
    void energyOfAConstantLoad() {
        InstrumentSession& s = Connected();
        ReadingsRecorder& r = s.Recorder();
        QVERIFY(SupplyOnAt(s, 5.0f));
        QCOMPARE(LastValue(r, ReadingsChannel::RegulationMode), ReadingsChannel::kConstantVoltage);
        r.ResetEnergy();
        QCOMPARE(r.ChargeAh(), 0.0);
        qint64 start = -1;
        double charge = -1.0;
        double energy = -1.0;
        qint64 duration = 0;
        connect(&r, &ReadingsRecorder::Sampled, this, [&] {
            const qint64 t = r.History().Last().Time;
            if (start < 0)
                start = t;
            else if (charge < 0.0 && t - start >= 36000) {
                charge = r.ChargeAh();
                energy = r.EnergyWh();
                duration = t - start;
            }
        });
        QVERIFY(QTest::qWaitFor([&] { return charge >= 0.0; }, 60000));
        QVERIFY2(duration < 36500, qPrintable(QString::number(duration)));
        QVERIFY2(std::abs(charge - 0.005) <= 0.005 * 0.02, qPrintable(QString::number(charge, 'g', 8)));
        QVERIFY2(std::abs(energy - 0.025) <= 0.025 * 0.02, qPrintable(QString::number(energy, 'g', 8)));
    }

    // While a recording runs, its rows reach the file within a second, readable as CSV.
    void recordsToAFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("bench.csv");
        InstrumentSession& s = Connected();
        ReadingsRecorder& r = s.Recorder();
        QSignalSpy changed(&r, &ReadingsRecorder::RecordingChanged);
        QString error;
        QVERIFY2(r.StartRecording(path, &error), qPrintable(error));
        QVERIFY(r.IsRecording());
        QCOMPARE(changed.size(), 1);
        QVERIFY(SupplyOnAt(s, 4.2f));
        QTest::qWait(1200);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QVERIFY2(lines.size() > 10, qPrintable(QString::number(lines.size())));
        QVERIFY(lines[0].startsWith("Time (UTC),Elapsed (s),Voltmeter Result (V)"));
        const QByteArray last = lines[lines.size() - 2];
        const QList<QByteArray> cells = last.trimmed().split(',');
        QCOMPARE(cells.size(), 23);
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(cells[0]), Qt::ISODateWithMs);
        QVERIFY(time.isValid());
        QCOMPARE(time.timeSpec(), Qt::UTC);
        QVERIFY(std::abs(time.msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
        QVERIFY(cells[1].toDouble() > 1.0);
        QCOMPARE(cells[11], QByteArray("4.2"));
        QCOMPARE(cells[15], QByteArray("1"));
        QCOMPARE(cells[16], QByteArray("CV"));
        r.StopRecording();
        QVERIFY(!r.IsRecording());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(1).toBool(), false);
    }

    // The history and the recording keep the external voltage the instrument reported, also below
    // the 5 V that the supply's model holds it at for its own rules.
    void recordsTheReportedExternalVoltage_data() {
        QTest::addColumn<double>("volts");
        QTest::newRow("nothing connected") << 0.0;
        QTest::newRow("below 5 V") << 3.0;
        QTest::newRow("negative") << -3.0;
        QTest::newRow("above 5 V") << 12.0;
    }
    void recordsTheReportedExternalVoltage() {
        QFETCH(double, volts);
        QTemporaryDir dir;
        const QString path = dir.filePath("external.csv");
        InstrumentSession& s = Connected();
        ReadingsRecorder& r = s.Recorder();
        QString error;
        QVERIFY2(r.StartRecording(path, &error), qPrintable(error));
        mSim->SetExternal(volts);
        QTRY_COMPARE_WITH_TIMEOUT(LastValue(r, ReadingsChannel::ExternalVoltage), float(volts), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(LastCell(path, "External Voltage"), QByteArray::number(volts), 3000);
        QCOMPARE(s.Instrument().PowerSupply()->ExternalVoltage().SingleValue(), std::max(float(volts), 5.0f));
    }

    // Each row holds what the instrument was asked beside what it measured: the setting columns
    // carry the values of the last commands that reached it, and the settings kept in the program.
    void recordsWhatTheInstrumentWasAsked() {
        QTemporaryDir dir;
        const QString path = dir.filePath("asked.csv");
        InstrumentSession& s = Connected();
        ReadingsRecorder& r = s.Recorder();
        QString error;
        QVERIFY2(r.StartRecording(path, &error), qPrintable(error));
        s.SetMaxVoltage(8.0f);
        s.SetMaxCurrent(1.2f);
        s.SetVoltmeterOffset(-0.125f);
        s.SetThresholdVoltage(1.5f);
        s.SetOutputCurrent(0.85f);
        QVERIFY(SupplyOnAt(s, 4.41f));
        // The current steps down to its setting; the column follows each step sent.
        QTRY_COMPARE_WITH_TIMEOUT(LastCommand(mSim, "I"), QString("0.85"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(LastCell(path, "Output Current Set").toFloat(), 0.85f, 3000);
        QCOMPARE(LastCommand(mSim, "V"), QString("4.41"));
        QCOMPARE(LastCell(path, "Output Voltage Set").toFloat(), 4.41f);
        QCOMPARE(LastCommand(mSim, "D"), QString("1.50"));
        QCOMPARE(LastCell(path, "Threshold").toFloat(), 1.5f);
        QCOMPARE(LastCommand(mSim, "P"), QString("1"));
        QCOMPARE(LastCell(path, "Output On"), QByteArray("1"));
        QCOMPARE(LastCell(path, "Supply Max Voltage").toFloat(), 8.0f);
        QCOMPARE(LastCell(path, "Supply Max Current").toFloat(), 1.2f);
        QCOMPARE(LastCell(path, "Voltmeter Offset").toFloat(), -0.125f);
        // The measured columns are still there, first and in their order.
        QCOMPARE(CsvLines(path).first().mid(0, 3),
                 QList<QByteArray>({"Time (UTC)", "Elapsed (s)", "Voltmeter Result (V)"}));
        QVERIFY(Near(LastCell(path, "Supply Voltage").toFloat(), 4.41f, 0.01f));
    }

    // A file that cannot be written is refused with the reason; the session carries on.
    void unwritableFileIsRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "/nonexistent-folder/readings.csv"
                                        << "No such file or directory";
        QTest::newRow("full device") << "/dev/full"
                                     << "No space left on device";
    }
    void unwritableFileIsRefused() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        InstrumentSession& s = Connected();
        ReadingsRecorder& r = s.Recorder();
        QSignalSpy changed(&r, &ReadingsRecorder::RecordingChanged);
        QString error;
        QVERIFY(!r.StartRecording(path, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!r.IsRecording());
        QCOMPARE(changed.size(), 0);
        QVERIFY(s.IsConnected());
        const qint64 size = r.History().Size();
        QTRY_VERIFY(r.History().Size() > size);
    }

    // A file that stops taking rows part of the way (here it may not grow past 3000 bytes) ends the
    // recording with a message naming it and the reason; its last whole row ends it, and the
    // session and the history carry on.
    void fileThatStopsTakingRowsEndsTheRecording() {
        QTemporaryDir dir;
        const QString path = dir.filePath("limited.csv");
        InstrumentSession& s = Connected();
        ReadingsRecorder& r = s.Recorder();
        QSignalSpy failed(&r, &ReadingsRecorder::RecordingFailed);
        QSignalSpy changed(&r, &ReadingsRecorder::RecordingChanged);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit limited = previous;
        limited.rlim_cur = 3000;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        QString error;
        const bool started = r.StartRecording(path, &error);
        const bool stopped = started && QTest::qWaitFor([&] { return !failed.isEmpty(); }, 15000);
        setrlimit(RLIMIT_FSIZE, &previous);
        QVERIFY2(started, qPrintable(error));
        QVERIFY(stopped);
        QVERIFY(!r.IsRecording());
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(1).toBool(), false);
        const QString message = failed.at(0).at(1).toString();
        QVERIFY2(message.contains(path) && message.contains("too large", Qt::CaseInsensitive),
                 qPrintable(message));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.size() <= 3000);
        QVERIFY(text.endsWith("\r\n"));
        QVERIFY(s.IsConnected());
        const qint64 size = r.History().Size();
        QTRY_VERIFY(r.History().Size() > size);
    }
};

QTEST_GUILESS_MAIN(TestReadingsRecorder)
#include "tst_readingsrecorder.moc"
