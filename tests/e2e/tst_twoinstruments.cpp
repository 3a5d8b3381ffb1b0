#include "SimulatedBench.h"
#include "app/SupplySafety.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"
#include "support/LastResortPorts.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// What the simulator heard, without the empty entries that bare line ends leave.
QStringList Heard(const SimulatorThread* sim) {
    QStringList commands = sim->ReceivedCommands();
    commands.removeAll(QString());
    return commands;
}

qsizetype Polls(const SimulatorThread* sim) {
    const QStringList commands = Heard(sim);
    return commands.count(QStringLiteral("M")) + commands.count(QStringLiteral("X"));
}

bool EndsSwitchedOff(const QStringList& commands) {
    return commands.lastIndexOf(QStringLiteral("P0")) > commands.lastIndexOf(QStringLiteral("P1"));
}

bool EndsSwitchedOn(const QStringList& commands) {
    return commands.lastIndexOf(QStringLiteral("P1")) > commands.lastIndexOf(QStringLiteral("P0"));
}

int OpenPorts() {
    int descriptors[LastResortPorts::kCapacity];
    return LastResortPorts::Snapshot(descriptors, LastResortPorts::kCapacity);
}

} // namespace

// Two sessions in one process, each with its own simulated instrument on a real pseudo-terminal
// and a finder that lists only that one. Both simulators' records show that whatever one session
// does reaches its own instrument and leaves the other alone.
class TestTwoInstruments : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    SimulatorThread* mSims[2] = {};
    std::unique_ptr<InstrumentSession> mSessions[2];

    // Connects each session to its own simulator and waits until both have been given the
    // connection's settings (the last of them is the output voltage, 1 V).
    bool ConnectBoth() {
        for (int i = 0; i < 2; ++i) {
            mSessions[i]->Connect(mSims[i]->SlavePath());
            if (!mSessions[i]->IsConnected())
                return false;
        }
        return QTest::qWaitFor(
            [this] {
                return Heard(mSims[0]).contains(QStringLiteral("V1.00")) &&
                       Heard(mSims[1]).contains(QStringLiteral("V1.00"));
            },
            5000);
    }

    bool SwitchOnBoth() {
        for (int i = 0; i < 2; ++i)
            mSessions[i]->SetOutputOn(true);
        return QTest::qWaitFor(
            [this] { return EndsSwitchedOn(Heard(mSims[0])) && EndsSwitchedOn(Heard(mSims[1])); }, 5000);
    }

    // Waits until the simulator has been polled `count` more times.
    static bool KeepsBeingPolled(const SimulatorThread* sim, qsizetype count = 10) {
        const qsizetype before = Polls(sim);
        return QTest::qWaitFor([sim, before, count] { return Polls(sim) >= before + count; }, 5000);
    }

    // Rows for a behaviour shown from each side: "one" is the session acted on, the other stands by.
    static void EachSession() {
        QTest::addColumn<int>("one");
        QTest::newRow("A acted on") << 0;
        QTest::newRow("B acted on") << 1;
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mSims[0] = mBench->AddSimulator(QStringLiteral("SIM0001"));
        mSims[1] = mBench->AddSimulator(QStringLiteral("SIM0002"));
        SimulatedBench* bench = mBench.get();
        for (int i = 0; i < 2; ++i) {
            const VendorDevice device = SimulatedBench::DeviceOf(mSims[i]);
            mSessions[i] = std::make_unique<InstrumentSession>([bench, device] {
                return bench->Devices().contains(device) ? QList<VendorDevice>{device}
                                                         : QList<VendorDevice>{};
            });
        }
    }

    void cleanup() {
        for (auto& session : mSessions)
            session.reset();
        mBench.reset();
    }

    void settingsReachOnlyTheirOwnInstrument_data() { EachSession(); }
    void settingsReachOnlyTheirOwnInstrument() {
        QFETCH(int, one);
        const int other = 1 - one;
        QVERIFY(ConnectBoth());

        InstrumentSession* s = mSessions[one].get();
        s->SetThresholdVoltage(3.75f);
        // 9 V is above the default maximum of 5 V: it reaches the instrument only under the
        // raised maximum.
        s->SetMaxVoltage(12.0f);
        s->SetOutputVoltage(9.0f);
        s->SetOutputCurrent(0.8f);
        // The current goes in steps; the last is the one asked for.
        QTRY_VERIFY_WITH_TIMEOUT(Heard(mSims[one]).contains(QStringLiteral("I0.80")), 10000);
        const QStringList heard = Heard(mSims[one]);
        QVERIFY2(heard.contains(QStringLiteral("D3.75")), qPrintable(heard.join(' ')));
        QVERIFY2(heard.contains(QStringLiteral("V9.00")), qPrintable(heard.join(' ')));

        QVERIFY(KeepsBeingPolled(mSims[other]));
        const QStringList beside = Heard(mSims[other]);
        for (const QString& command : beside) {
            QVERIFY2(!command.startsWith(QLatin1Char('I')) && command != QStringLiteral("D3.75") &&
                         command != QStringLiteral("V9.00"),
                     qPrintable(beside.join(' ')));
        }

        // The other session still has its own maximum: the same output voltage is held to 5 V.
        mSessions[other]->SetOutputVoltage(9.0f);
        QTRY_VERIFY_WITH_TIMEOUT(Heard(mSims[other]).contains(QStringLiteral("V5.00")), 5000);
        QVERIFY(!Heard(mSims[one]).contains(QStringLiteral("V5.00")));
    }

    void outputOnReachesOnlyItsOwnInstrument_data() { EachSession(); }
    void outputOnReachesOnlyItsOwnInstrument() {
        QFETCH(int, one);
        const int other = 1 - one;
        QVERIFY(ConnectBoth());
        mSessions[one]->SetOutputOn(true);
        QTRY_VERIFY_WITH_TIMEOUT(Heard(mSims[one]).contains(QStringLiteral("P1")), 5000);
        QVERIFY(KeepsBeingPolled(mSims[other]));
        const QStringList beside = Heard(mSims[other]);
        QVERIFY2(!beside.contains(QStringLiteral("P1")), qPrintable(beside.join(' ')));
        QVERIFY(EndsSwitchedOff(beside));
    }

    void letGoEndsOnlyItsOwnInstrument_data() { EachSession(); }
    void letGoEndsOnlyItsOwnInstrument() {
        QFETCH(int, one);
        const int other = 1 - one;
        QVERIFY(ConnectBoth());
        QVERIFY(SwitchOnBoth());
        QCOMPARE(OpenPorts(), 2);
        QSignalSpy connection(mSessions[one].get(), &InstrumentSession::ConnectionChanged);
        QSignalSpy besideConnection(mSessions[other].get(), &InstrumentSession::ConnectionChanged);

        mSessions[one]->LetGo();
        QVERIFY(!mSessions[one]->IsConnected());
        QCOMPARE(connection.size(), 1);
        QCOMPARE(connection.at(0).at(1).toBool(), false);
        // Its switch-off is the last it hears, and its port is closed.
        QTRY_COMPARE_WITH_TIMEOUT(OpenPorts(), 1, 5000);
        const QStringList heard = Heard(mSims[one]);
        QCOMPARE(heard.last(), QStringLiteral("P0"));

        // The other streams on with its output still on.
        QVERIFY(KeepsBeingPolled(mSims[other]));
        QCOMPARE(Heard(mSims[one]), heard);
        QVERIFY(mSessions[other]->IsConnected());
        QVERIFY(besideConnection.isEmpty());
        QVERIFY(EndsSwitchedOn(Heard(mSims[other])));
    }

    void lostContactStaysWithItsOwnSession_data() { EachSession(); }
    void lostContactStaysWithItsOwnSession() {
        QFETCH(int, one);
        const int other = 1 - one;
        QVERIFY(ConnectBoth());
        QSignalSpy lost(mSessions[one].get(), &InstrumentSession::ContactLostChanged);
        QSignalSpy besideLost(mSessions[other].get(), &InstrumentSession::ContactLostChanged);
        QSignalSpy besideConnection(mSessions[other].get(), &InstrumentSession::ConnectionChanged);

        mBench->Unplug(mSims[one]);
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
        QCOMPARE(lost.at(0).at(1).toBool(), true);
        QVERIFY(!mSessions[one]->IsConnected());

        QVERIFY(KeepsBeingPolled(mSims[other]));
        QVERIFY(mSessions[other]->IsConnected());
        QVERIFY(besideLost.isEmpty());
        QVERIFY(besideConnection.isEmpty());
    }

    // What the fatal-signal path does: the output-off command written straight to every port in
    // the last-resort set, past the engines.
    void lastResortSwitchOffReachesEveryOpenPort() {
        QVERIFY(ConnectBoth());
        QVERIFY(SwitchOnBoth());
        QCOMPARE(OpenPorts(), 2);
        SupplySafety::WriteOutputOffToEveryPort();

        // As after a crash, the program does nothing more: this wait runs no event loop, so no
        // engine writes after the switch-off.
        const auto endWithSwitchOff = [this] {
            return Heard(mSims[0]).endsWith(QStringLiteral("P0")) &&
                   Heard(mSims[1]).endsWith(QStringLiteral("P0"));
        };
        QDeadlineTimer deadline(5000);
        while (!endWithSwitchOff() && !deadline.hasExpired())
            QThread::msleep(10);
        for (const SimulatorThread* sim : mSims) {
            const QStringList heard = Heard(sim);
            QVERIFY2(heard.endsWith(QStringLiteral("P0")), qPrintable(heard.join(' ')));
            QVERIFY(heard.contains(QStringLiteral("P1")));
        }
    }
};

QTEST_GUILESS_MAIN(TestTwoInstruments)
#include "tst_twoinstruments.moc"
