/*
 * Tests the bench that holds several instrument sessions at once. Each test gets two fresh
 * simulated instruments and an empty bench, and adds sessions that read their device list from the
 * simulators. The tests check session order, the add and remove signals, which session holds which
 * instrument, how remote control tracks the bench, and the rule a session uses to pick a device by
 * itself. Sessions call back into mSims through `this`, so the bench must be torn down before the
 * simulators.
 */
#include "SimulatedBench.h"
#include "remote/RemoteControl.h"
#include "session/InstrumentBench.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// The program's sessions on one bench: two sessions over the same two simulated instruments (real
// pseudo-terminals), each seeing what the other holds only through the bench.
class TestInstrumentBench : public QObject {
    Q_OBJECT
private:
    // Recreated in init for every test, so no claim or open port carries over between tests.
    std::unique_ptr<SimulatedBench> mSims;
    std::unique_ptr<InstrumentBench> mBench;
    // Non-owning pointers into mSims with serials SIM0001 and SIM0002; valid only between init and
    // cleanup.
    SimulatorThread* mFirst = nullptr;
    SimulatorThread* mSecond = nullptr;

    // The bench takes ownership and hands back a reference. The session's device list is read from
    // mSims each time it is asked for, so it reflects the simulators present at that moment.
    InstrumentSession& AddSession() {
        return mBench->Add(std::make_unique<InstrumentSession>([this] { return mSims->Devices(); }));
    }

    // Waits up to 5 s for the session to report the simulator's serial. A timeout returns false,
    // which the caller's QVERIFY turns into a failure.
    static bool ConnectTo(InstrumentSession& s, const SimulatorThread* sim) {
        s.FindDevices();
        s.Connect(sim->SlavePath());
        return QTest::qWaitFor([&s, sim] { return s.SerialNumber() == sim->Options().Serial; }, 5000);
    }

    // Wraps plain paths as devices named "Wrenbox " plus the path, e.g. "/dev/a" becomes "Wrenbox
    // /dev/a", so the auto-connect rows can be written as path lists.
    static QList<VendorDevice> Listed(const QStringList& paths) {
        QList<VendorDevice> devices;
        for (const QString& path : paths)
            devices.append(VendorDevice(QStringLiteral("Wrenbox ") + path, path));
        return devices;
    }

private slots:
    void initTestCase() {
        SimulatedBench::AvoidSystemBus();
        // Lets QSignalSpy store session pointers carried by signals, and lets
        // value<InstrumentSession*>() read them back.
        qRegisterMetaType<InstrumentSession*>();
    }

    void init() {
        mSims = std::make_unique<SimulatedBench>();
        QVERIFY(mSims->IsValid());
        mSims->UseOwnPreferences();
        mFirst = mSims->AddSimulator(QStringLiteral("SIM0001"));
        mSecond = mSims->AddSimulator(QStringLiteral("SIM0002"));
        mBench = std::make_unique<InstrumentBench>();
    }

    void cleanup() {
        // Bench first: its sessions' device callbacks dereference mSims.
        mBench.reset();
        mSims.reset();
    }

    void sessionsAreKeptInOrderAndRemovedWhileStillThere() {
        QSignalSpy added(mBench.get(), &InstrumentBench::Added);
        InstrumentSession& a = AddSession();
        InstrumentSession& b = AddSession();
        QCOMPARE(added.count(), 2);
        QCOMPARE(mBench->Sessions(), (QList<InstrumentSession*>{&a, &b}));

        bool stillThere = false;
        // Records, at the moment Removed is emitted, whether the bench still lists the session.
        connect(mBench.get(), &InstrumentBench::Removed, this,
                [this, &stillThere](InstrumentSession* s) { stillThere = mBench->Contains(s); });
        QSignalSpy claims(mBench.get(), &InstrumentBench::ClaimsChanged);
        int claimsWhenDestroyed = -1;
        // Captures how many ClaimsChanged signals had arrived when the session was destroyed. Zero
        // there and one afterwards shows the signal follows destruction.
        QObject::connect(&a, &QObject::destroyed, this,
                         [&claims, &claimsWhenDestroyed] { claimsWhenDestroyed = int(claims.count()); });
        mBench->Remove(a);
        QVERIFY(stillThere);
        // Told once the session is gone.
        QCOMPARE(claimsWhenDestroyed, 0);
        QCOMPARE(claims.count(), 1);
        QCOMPARE(mBench->Sessions(), (QList<InstrumentSession*>{&b}));
    }

    // What one session holds is in use for the other, which can neither pick it by itself nor
    // open it; once let go of, it is free again and the bench says so.
    void anInstrumentHeldByOneIsInUseForTheOther() {
        InstrumentSession& a = AddSession();
        InstrumentSession& b = AddSession();
        QSignalSpy claims(mBench.get(), &InstrumentBench::ClaimsChanged);
        QVERIFY(ConnectTo(a, mFirst));
        QVERIFY(claims.count() > 0);

        const VendorDevice first = SimulatedBench::DeviceOf(mFirst);
        const VendorDevice second = SimulatedBench::DeviceOf(mSecond);
        // The holder is found for anyone but itself; asking on behalf of the holder reports the
        // device as not held by another.
        QCOMPARE(mBench->HolderOtherThan(first, &b), &a);
        QVERIFY(!mBench->IsHeldByOther(first, &a));
        QCOMPARE(b.FreeOf(mSims->Devices()), QList<VendorDevice>{second});
        // For the holder nothing is excluded, so every device counts as free.
        QCOMPARE(mBench->FreeFor(mSims->Devices(), &a), mSims->Devices());

        QSignalSpy refused(&b, &InstrumentSession::CantConnect);
        b.Connect(first.Path());
        // The refusal is synchronous: the count is already 1 without waiting.
        QCOMPARE(refused.count(), 1);
        QVERIFY(!b.IsConnected());
        QVERIFY(a.IsConnected());

        claims.clear();
        a.LetGo();
        // The port closes asynchronously after LetGo, so this waits before claims are checked.
        QTRY_VERIFY_WITH_TIMEOUT(!a.IsPortOpen(), 5000);
        QVERIFY(claims.count() > 0);
        QCOMPARE(b.FreeOf(mSims->Devices()), mSims->Devices());
        QVERIFY(ConnectTo(b, mFirst));
    }

    // A session that leaves the bench holds nothing any more, and one on its own finds every
    // instrument free.
    void aRemovedSessionHoldsNothing() {
        InstrumentSession& a = AddSession();
        InstrumentSession& b = AddSession();
        QVERIFY(ConnectTo(a, mFirst));
        QCOMPARE(b.FreeOf(mSims->Devices()).size(), 1);
        mBench->Remove(a);
        QCOMPARE(b.FreeOf(mSims->Devices()), mSims->Devices());

        // A session outside the bench cannot see b's claim, so it lists every device as free while
        // b holds the second one.
        InstrumentSession alone([this] { return mSims->Devices(); });
        QVERIFY(ConnectTo(b, mSecond));
        QCOMPARE(alone.FreeOf(mSims->Devices()), mSims->Devices());
    }

    // Remote control made on the bench serves the sessions it has and those added later, and lets
    // go of each as it is removed; its main endpoint moves on to the next.
    void remoteControlFollowsTheBench() {
        InstrumentSession& a = AddSession();
        RemoteControl remote(*mBench);
        QCOMPARE(remote.MainSession(), &a);
        InstrumentSession& b = AddSession();
        QCOMPARE(remote.MainSession(), &a);
        QSignalSpy states(&remote, &RemoteControl::SessionStateChanged);
        remote.RepeatSessionState(b);
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.first().first().value<InstrumentSession*>(), &b);
        mBench->Remove(a);
        // Removing the main session hands the role to the next remaining session; with none left,
        // it becomes null.
        QCOMPARE(remote.MainSession(), &b);
        mBench->Remove(b);
        QCOMPARE(remote.MainSession(), nullptr);
    }

    void autoConnectRule_data() {
        QTest::addColumn<QStringList>("free");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<bool>("firstOfSeveral");
        QTest::addColumn<QString>("expected");
        const QStringList none;
        QTest::newRow("nothing free") << none << QStringList{"/dev/a"} << true << QString();
        QTest::newRow("the only one") << QStringList{"/dev/a"} << none << false << "/dev/a";
        QTest::newRow("several: the user chooses")
            << QStringList{"/dev/a", "/dev/b"} << none << false << QString();
        QTest::newRow("several, nobody at a window")
            << QStringList{"/dev/a", "/dev/b"} << none << true << "/dev/a";
        QTest::newRow("preferred among several")
            << QStringList{"/dev/a", "/dev/b"} << QStringList{"/dev/b"} << false << "/dev/b";
        // The preference /dev/x is not free and is skipped. /dev/b is then the first preference
        // that is free, and it wins even though /dev/a comes first in the free list.
        QTest::newRow("first preferred that is free")
            << QStringList{"/dev/a", "/dev/b"} << QStringList{"/dev/x", "/dev/b", "/dev/a"} << false
            << "/dev/b";
        QTest::newRow("preferred not free: the only one")
            << QStringList{"/dev/a"} << QStringList{"/dev/b"} << false << "/dev/a";
        // A list holding only an empty string counts as no preference, so several free devices
        // still leave the choice to the user.
        QTest::newRow("empty preference ignored")
            << QStringList{"/dev/a", "/dev/b"} << QStringList{QString()} << false << QString();
    }
    void autoConnectRule() {
        QFETCH(QStringList, free);
        QFETCH(QStringList, preferred);
        QFETCH(bool, firstOfSeveral);
        QFETCH(QString, expected);
        QCOMPARE(InstrumentSession::AutoConnectPath(Listed(free), preferred, firstOfSeveral), expected);
    }
};

// Runs on a core application whose event loop is all that qWaitFor and the signal spies need.
QTEST_GUILESS_MAIN(TestInstrumentBench)
#include "tst_instrumentbench.moc"
