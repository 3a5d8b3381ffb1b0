#include "FakeDeviceEvents.h"
#include "SimulatedBench.h"
#include "instrument/Wrenbox.h"
#include "session/DeviceWatcher.h"
#include "session/InstrumentBench.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"
#include "support/Preferences.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// The session as instruments are plugged in and out: simulated instruments on real
// pseudo-terminals, announced through a fake device manager, since tests cannot plug devices.
class TestSessionHotplug : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<FakeDeviceEvents> mEvents;
    // The program's sessions, which see each other's instruments through it.
    std::unique_ptr<InstrumentBench> mInstruments;
    InstrumentSession* mSession = nullptr;

    QList<VendorDevice>& Devices() { return mBench->Devices(); }

    InstrumentSession* MakeSession() {
        mSession = &mInstruments->Add(std::make_unique<InstrumentSession>([this] { return Devices(); }));
        mSession->SetDeviceWatcher(std::make_unique<DeviceWatcher>(mEvents->TakeSource()));
        return mSession;
    }

    SimulatorThread* PlugIn(const QString& serial) {
        SimulatorThread* sim = mBench->AddSimulator(serial);
        mEvents->Announce("add", sim->SlavePath());
        return sim;
    }

    // The device goes away as it does when its cable is pulled: the port hangs up, the system
    // forgets the device and says so.
    void Unplug(SimulatorThread* sim) {
        mBench->Unplug(sim);
        mEvents->Announce("remove", sim->SlavePath());
    }

    static bool SwitchedOn(InstrumentSession* s, SimulatorThread* sim) {
        s->SetOutputOn(true);
        return QTest::qWaitFor([sim] { return sim->ReceivedCommands().contains("P1"); }, 5000);
    }

    QStringList LogLines() const { return mBench->LogLines(); }

    // A second session in the same process (another window's), seeing the same instruments
    // through announcements of its own.
    std::unique_ptr<FakeDeviceEvents> mOtherEvents;
    InstrumentSession* mOther = nullptr;

    InstrumentSession* MakeOtherSession() {
        mOtherEvents = std::make_unique<FakeDeviceEvents>();
        mOther = &mInstruments->Add(std::make_unique<InstrumentSession>([this] { return Devices(); }));
        mOther->SetDeviceWatcher(std::make_unique<DeviceWatcher>(mOtherEvents->TakeSource()));
        return mOther;
    }

    // Announced to both sessions, as the system would.
    SimulatorThread* PlugInForBoth(const QString& serial) {
        SimulatorThread* sim = mBench->AddSimulator(serial);
        mEvents->Announce("add", sim->SlavePath());
        mOtherEvents->Announce("add", sim->SlavePath());
        return sim;
    }

    static bool ConnectTo(InstrumentSession* s, SimulatorThread* sim, const QString& serial) {
        s->FindDevices();
        s->Connect(sim->SlavePath());
        return QTest::qWaitFor([s, serial] { return s->SerialNumber() == serial; }, 5000);
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBench->UseOwnPreferences();
        mEvents = std::make_unique<FakeDeviceEvents>();
        QVERIFY(mEvents->IsValid());
        mInstruments = std::make_unique<InstrumentBench>();
    }

    void cleanup() {
        if (mOther)
            mInstruments->Remove(*mOther);
        mOther = nullptr;
        mOtherEvents.reset();
        mInstruments.reset();
        mSession = nullptr;
        mBench.reset();
        mEvents.reset();
    }

    // Plugging in with nothing connected is like starting: the only instrument is connected, one
    // of several is left for the user to choose.
    void pluggingInWithNothingConnected_data() {
        QTest::addColumn<int>("alreadyAttached");
        QTest::addColumn<bool>("connects");
        QTest::newRow("the only instrument") << 0 << true;
        QTest::newRow("a second instrument") << 1 << false;
    }
    void pluggingInWithNothingConnected() {
        QFETCH(int, alreadyAttached);
        QFETCH(bool, connects);
        for (int i = 0; i < alreadyAttached; ++i)
            mBench->AddSimulator(QString("SIM100%1").arg(i));
        InstrumentSession* s = MakeSession();
        QCOMPARE(s->FindDevices().size(), alreadyAttached);
        QSignalSpy listed(s, &InstrumentSession::DevicesChanged);

        SimulatorThread* sim = PlugIn("SIM0001");
        QVERIFY(listed.wait(2000));
        QCOMPARE(s->Devices().size(), alreadyAttached + 1);
        if (connects) {
            QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0001"), 2000);
            QCOMPARE(s->DevicePath(), sim->SlavePath());
            QTRY_COMPARE_WITH_TIMEOUT(sim->ReceivedCommands().mid(0, 2), (QStringList{"U", "P0"}), 2000);
        } else {
            QTest::qWait(500);
            QVERIFY(!s->IsConnected());
            QVERIFY(sim->ReceivedCommands().isEmpty());
        }
    }

    // An instrument lost by unplugging is connected again when it comes back with the same serial
    // number, output off and the settings sent; anything else leaves it to the user.
    void lostInstrumentComesBack_data() {
        QTest::addColumn<bool>("stallFirst");
        QTest::addColumn<QString>("returning");
        QTest::addColumn<bool>("noneWhileGone");
        QTest::addColumn<bool>("preference");
        QTest::addColumn<bool>("reconnects");
        QTest::newRow("same serial number") << false << "SIM0001" << false << true << true;
        QTest::newRow("silent, then unplugged and back") << true << "SIM0001" << false << true << true;
        QTest::newRow("another serial number") << false << "SIM0002" << false << true << false;
        QTest::newRow("None chosen while gone") << false << "SIM0001" << true << true << false;
        QTest::newRow("Reconnect Automatically off") << false << "SIM0001" << false << false << false;
    }
    void lostInstrumentComesBack() {
        QFETCH(bool, stallFirst);
        QFETCH(QString, returning);
        QFETCH(bool, noneWhileGone);
        QFETCH(bool, preference);
        QFETCH(bool, reconnects);
        Preferences::SetReconnectAutomatically(preference);
        SimulatorThread* first = mBench->AddSimulator("SIM0001");
        InstrumentSession* s = MakeSession();
        s->FindDevices();
        s->Connect(first->SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0001"), 5000);
        s->SetThresholdVoltage(2.5f);
        s->SetOutputVoltage(3.0f);
        QVERIFY(SwitchedOn(s, first));
        QSignalSpy lost(s, &InstrumentSession::ContactLostChanged);

        if (stallFirst) {
            first->SetSilent(true);
            QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
            // Still attached: nothing comes back, and a stalled instrument is not opened again
            // and again.
            const qsizetype heard = first->ReceivedCommands().size();
            QTest::qWait(1500);
            QVERIFY(!s->IsConnected());
            QCOMPARE(first->ReceivedCommands().size(), heard);
        }
        Unplug(first);
        QTRY_VERIFY_WITH_TIMEOUT(s->IsContactLost(), 5000);
        QCOMPARE(lost.first().at(1).toBool(), true);
        QVERIFY(s->IsAwaitingLostDevice());
        QTRY_VERIFY_WITH_TIMEOUT(!s->Instrument().IsOpen(), 3000);
        if (noneWhileGone)
            s->LetGo();
        // Letting go returned every setting to its default; one changed while the instrument is away
        // is what it gets on its return.
        QCOMPARE(s->Setting(InstrumentSetting::OutputVoltage).Value(), 1.0f);
        s->SetThresholdVoltage(2.5f);

        SimulatorThread* back = PlugIn(returning);
        QElapsedTimer sincePlugged;
        sincePlugged.start();
        if (!reconnects) {
            QTRY_COMPARE_WITH_TIMEOUT(s->Devices().size(), 1, 2000);
            QTest::qWait(1000);
            QVERIFY(!s->IsConnected());
            QVERIFY(back->ReceivedCommands().isEmpty());
            QVERIFY(LogLines().filter("Reconnected to Wrenbox").isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), returning, 2000);
        QVERIFY2(sincePlugged.elapsed() < 2000, qPrintable(QString::number(sincePlugged.elapsed())));
        QVERIFY(!s->IsContactLost());
        QVERIFY(!s->IsAwaitingLostDevice());
        QCOMPARE(lost.last().at(1).toBool(), false);
        QVERIFY(!s->IsOutputOn());
        // Switched off first, then the settings any connection sends; never switched on.
        QTRY_VERIFY_WITH_TIMEOUT(back->ReceivedCommands().contains("V1.00"), 2000);
        QCOMPARE(back->ReceivedCommands().mid(0, 4), (QStringList{"U", "P0", "D2.50", "V1.00"}));
        QTest::qWait(300);
        QVERIFY(!back->ReceivedCommands().contains("P1"));
        QCOMPARE(LogLines().filter("Reconnected to Wrenbox at ").size(), 1);
        QVERIFY(LogLines().contains("Reconnected to Wrenbox at " + back->SlavePath()));
    }

    // The system saying that the device is gone is enough: the session does not wait for the
    // silence, and takes the instrument back when it returns.
    void unpluggingSeenInTheList() {
        SimulatorThread* sim = mBench->AddSimulator("SIM0001");
        InstrumentSession* s = MakeSession();
        s->FindDevices();
        s->Connect(sim->SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0001"), 5000);
        QSignalSpy lost(s, &InstrumentSession::ContactLostChanged);
        QElapsedTimer t;
        t.start();
        Devices().clear();
        mEvents->Announce("remove", sim->SlavePath());
        QVERIFY(lost.wait(1000));
        QVERIFY2(t.elapsed() < SynchronousSerial::kUnresponsiveMilliseconds,
                 qPrintable(QString::number(t.elapsed())));
        QVERIFY(!s->IsConnected());
        QVERIFY(LogLines().contains("Lost contact with Wrenbox.  Was it disconnected?"));
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().endsWith("P0"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!s->Instrument().IsOpen(), 3000);

        sim->ClearReceivedCommands();
        Devices().append(SimulatedBench::DeviceOf(sim));
        mEvents->Announce("add", sim->SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0001"), 2000);
        // The instrument never went away, so a switch-off the old connection wrote last may reach
        // the record only after it was cleared; nothing else may come before the new connection,
        // which starts by switching off.
        const auto fromNewConnection = [sim] {
            QStringList record = sim->ReceivedCommands();
            while (!record.isEmpty() && record.first() == "P0")
                record.removeFirst();
            return record.mid(0, 2);
        };
        QTRY_COMPARE_WITH_TIMEOUT(fromNewConnection(), (QStringList{"U", "P0"}), 2000);
    }

    // Two sessions in one process (two windows): an instrument plugged in is taken only by a session
    // that holds none, and only when it is the one instrument free; while every session holds one
    // it is only listed.
    void pluggedInBesideOtherSessions_data() {
        QTest::addColumn<bool>("otherHoldsOne");
        QTest::newRow("every session holds one") << true;
        QTest::newRow("the other session is free") << false;
    }
    void pluggedInBesideOtherSessions() {
        QFETCH(bool, otherHoldsOne);
        SimulatorThread* first = mBench->AddSimulator("SIM0001");
        SimulatorThread* second = mBench->AddSimulator("SIM0002");
        InstrumentSession* s = MakeSession();
        InstrumentSession* other = MakeOtherSession();
        QVERIFY(ConnectTo(s, first, "SIM0001"));
        if (otherHoldsOne)
            QVERIFY(ConnectTo(other, second, "SIM0002"));
        else
            other->FindDevices();

        SimulatorThread* third = PlugInForBoth("SIM0003");
        QTRY_COMPARE_WITH_TIMEOUT(s->Devices().size(), 3, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(other->Devices().size(), 3, 2000);
        QTest::qWait(500);
        QCOMPARE(s->SerialNumber(), QString("SIM0001"));
        if (otherHoldsOne) {
            QCOMPARE(other->SerialNumber(), QString("SIM0002"));
            QVERIFY(third->ReceivedCommands().isEmpty());
        } else {
            // SIM0002 was there before and is free, so SIM0003 is not the only free instrument.
            QVERIFY(!other->IsConnected());
            QVERIFY(third->ReceivedCommands().isEmpty());
        }
        // Whatever happened, nobody wrote to the instrument another session holds.
        QCOMPARE(first->ReceivedCommands().count("U"), 1);
    }

    // The one instrument free is taken by the free session when plugged in, never the one another
    // session holds.
    void freeSessionTakesTheOnlyFreeInstrument() {
        SimulatorThread* first = mBench->AddSimulator("SIM0001");
        InstrumentSession* s = MakeSession();
        InstrumentSession* other = MakeOtherSession();
        QVERIFY(ConnectTo(s, first, "SIM0001"));
        other->FindDevices();
        QVERIFY(!other->IsConnected());

        SimulatorThread* second = PlugInForBoth("SIM0002");
        QTRY_COMPARE_WITH_TIMEOUT(other->SerialNumber(), QString("SIM0002"), 3000);
        QCOMPARE(s->SerialNumber(), QString("SIM0001"));
        QTRY_VERIFY_WITH_TIMEOUT(second->ReceivedCommands().contains("V1.00"), 3000);
        QCOMPARE(first->ReceivedCommands().count("U"), 1);
    }

    // A lost instrument is awaited by the session that held it: when it comes back, a free session
    // beside it does not take it.
    void lostInstrumentIsAwaitedByItsOwnSession() {
        SimulatorThread* first = mBench->AddSimulator("SIM0001");
        InstrumentSession* s = MakeSession();
        InstrumentSession* other = MakeOtherSession();
        QVERIFY(ConnectTo(s, first, "SIM0001"));
        other->FindDevices();
        mBench->Unplug(first);
        mEvents->Announce("remove", first->SlavePath());
        mOtherEvents->Announce("remove", first->SlavePath());
        QTRY_VERIFY_WITH_TIMEOUT(s->IsAwaitingLostDevice(), 5000);

        SimulatorThread* back = PlugInForBoth("SIM0001");
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0001"), 3000);
        QVERIFY(s->IsConnected());
        QVERIFY(!other->IsConnected());
        QTRY_VERIFY_WITH_TIMEOUT(back->ReceivedCommands().contains("V1.00"), 3000);
        QCOMPARE(back->ReceivedCommands().count("U"), 1);
    }

    // Asked for an instrument another session holds, a session refuses rather than open it too.
    void instrumentHeldByAnotherSessionIsRefused() {
        SimulatorThread* first = mBench->AddSimulator("SIM0001");
        InstrumentSession* s = MakeSession();
        InstrumentSession* other = MakeOtherSession();
        QVERIFY(ConnectTo(s, first, "SIM0001"));
        QVERIFY(SwitchedOn(s, first));
        other->FindDevices();
        QSignalSpy refused(other, &InstrumentSession::CantConnect);
        const qsizetype opens =
            LogLines().count("Serial Port Open = True") + LogLines().count("Serial Port Open = False");
        other->Connect(first->SlavePath());
        QCOMPARE(refused.size(), 1);
        QVERIFY(!other->IsPortOpen());
        // Refused by the claim itself: the second session never even tries the port (the port's
        // own lock would refuse it too, but only after an open that must not be attempted).
        QCOMPARE(LogLines().count("Serial Port Open = True") + LogLines().count("Serial Port Open = False"),
                 opens);
        QVERIFY(other->Instrument().portName().isEmpty());
        QTest::qWait(300);
        // The holder's connection goes on undisturbed: one identification, the output still on.
        QCOMPARE(first->ReceivedCommands().count("U"), 1);
        QVERIFY(first->ReceivedCommands().lastIndexOf("P1") > first->ReceivedCommands().lastIndexOf("P0"));
        QVERIFY(s->IsOutputOn());
        QVERIFY(LogLines().contains("Instrument In Use By Another Window: " + first->SlavePath()));
    }

    // Rescan is the user's act like "None": a lost instrument is no longer awaited.
    void rescanStopsAwaiting() {
        SimulatorThread* sim = mBench->AddSimulator("SIM0001");
        InstrumentSession* s = MakeSession();
        s->FindDevices();
        s->Connect(sim->SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0001"), 5000);
        Unplug(sim);
        QTRY_VERIFY_WITH_TIMEOUT(s->IsAwaitingLostDevice(), 5000);
        s->FindDevices();
        QVERIFY(!s->IsAwaitingLostDevice());
    }
};

QTEST_GUILESS_MAIN(TestSessionHotplug)
#include "tst_sessionhotplug.moc"
