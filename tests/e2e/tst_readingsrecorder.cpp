#include "SimulatedBench.h"
#include "instrument/CounterTimer.h"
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
        QCOMPARE(cells.size(), 17);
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
