/*
 * End-to-end tests that run two simulated instruments, each behind its own InstrumentSession,
 * under one RemoteControl, and check over real local and TCP sockets that every endpoint reaches
 * only its own simulator. init builds a fresh SimulatedBench; tests then add simulators and
 * sessions through AddInstrument, turn remote control on, talk through Line clients and compare
 * the simulators' received command records. cleanup removes sessions from the remote before
 * destroying the remote, the sessions and the bench, in that order. XDG_RUNTIME_DIR points at a
 * temporary directory for the whole run, and the tests expect socket files in a wrenbox folder
 * inside it.
 */
#include "SimulatedBench.h"
#include "remote/RemoteControl.h"
#include "remote/RemoteServer.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

// One line out, one reply line back, over either kind of socket.
class Line {
public:
    // Waits up to 3 s for the connection and returns null on failure, so tests can QVERIFY the
    // pointer; several tests rely on a null result to prove an endpoint no longer answers.
    static std::unique_ptr<Line> Local(const QString& path) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(path);
        if (!socket->waitForConnected(3000))
            return nullptr;
        return std::unique_ptr<Line>(new Line(std::move(socket)));
    }
    // "host:port"
    static std::unique_ptr<Line> Tcp(const QString& hostAndPort) {
        const qsizetype colon = hostAndPort.lastIndexOf(':');
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(hostAndPort.left(colon), quint16(hostAndPort.mid(colon + 1).toUInt()));
        if (!socket->waitForConnected(3000))
            return nullptr;
        return std::unique_ptr<Line>(new Line(std::move(socket)));
    }

    // Appends the newline that ends one command line; nothing is waited for here, so replies are
    // only collected through Query.
    void Send(const QByteArray& line) { mDevice->write(line + '\n'); }
    QByteArray Query(const QByteArray& line) {
        Send(line);
        if (!QTest::qWaitFor([this] { return mDevice->canReadLine(); }, 5000))
            return "<none>";
        return mDevice->readLine().chopped(1);
    }
    // The constructor is private and only Local and Tcp call it, so a device that is not a
    // QTcpSocket is always a QLocalSocket and the static_cast holds.
    void Close() {
        if (auto* tcp = qobject_cast<QTcpSocket*>(mDevice.get()))
            tcp->disconnectFromHost();
        else
            static_cast<QLocalSocket*>(mDevice.get())->disconnectFromServer();
    }
    // Polls for up to 5 s until the socket reaches the unconnected state; tests use it to prove
    // the remote control side dropped the client, not that the client closed itself.
    bool IsClosed() {
        return QTest::qWaitFor(
            [this] {
                if (auto* tcp = qobject_cast<QTcpSocket*>(mDevice.get()))
                    return tcp->state() == QAbstractSocket::UnconnectedState;
                return static_cast<QLocalSocket*>(mDevice.get())->state() == QLocalSocket::UnconnectedState;
            },
            5000);
    }

private:
    explicit Line(std::unique_ptr<QIODevice> device) : mDevice(std::move(device)) {}
    std::unique_ptr<QIODevice> mDevice;
};

// Drops empty entries so blank lines in the simulator record never disturb the lastIndexOf
// comparisons and counts below.
QStringList Heard(const SimulatorThread* sim) {
    QStringList commands = sim->ReceivedCommands();
    commands.removeAll(QString());
    return commands;
}

bool EndsSwitchedOff(const QStringList& commands) {
    // With no "P0" the left side is -1: ["P1"] gives -1 > 0, false; ["P1","V3.30","P0"] gives 2 >
    // 0, true; an empty record gives -1 > -1, false.
    return commands.lastIndexOf(QStringLiteral("P0")) > commands.lastIndexOf(QStringLiteral("P1"));
}

// The entries of a SYSTem:INSTrument:LIST? reply, each split into name, socket and host:port at
// its first and last comma, as a script would.
QList<QStringList> ListEntries(const QByteArray& reply) {
    QList<QStringList> entries;
    // Matches each double-quoted string, where a doubled quote inside stands for one quote; the
    // replace below undoes that doubling.
    static const QRegularExpression quoted(QStringLiteral("\"((?:[^\"]|\"\")*)\""));
    auto it = quoted.globalMatch(QString::fromUtf8(reply));
    while (it.hasNext()) {
        const QString entry = it.next().captured(1).replace(QStringLiteral("\"\""), QStringLiteral("\""));
        const qsizetype first = entry.indexOf(',');
        const qsizetype last = entry.lastIndexOf(',');
        entries.append({entry.left(first), entry.mid(first + 1, last - first - 1), entry.mid(last + 1)});
    }
    return entries;
}

} // namespace

// Two simulated instruments driven by two sessions in one process, with one remote control over
// both: each instrument's own endpoint reaches that instrument alone, and the simulators' records
// show it.
class TestRemoteMulti : public QObject {
    Q_OBJECT
private:
    // Temporary directory that stands in for XDG_RUNTIME_DIR; mSavedRuntime holds the previous
    // value so cleanupTestCase can restore it.
    QTemporaryDir mRuntime;
    QByteArray mSavedRuntime;
    std::unique_ptr<SimulatedBench> mBench;
    // AddInstrument pushes a simulator and a session together, so index i here pairs with
    // mSessions[i].
    std::vector<SimulatorThread*> mSims;
    std::vector<std::unique_ptr<InstrumentSession>> mSessions;
    std::unique_ptr<RemoteControl> mRemote;

    QString Folder() const { return mRuntime.path() + QStringLiteral("/wrenbox"); }

    // Every test starts from these options; takenPortIsSkipped overrides TcpPort with a port it
    // picked itself.
    RemoteOptions Options() const {
        RemoteOptions options;
        options.TcpPort = 0;
        options.TokenFile = mBench->FilePath(QStringLiteral("token"));
        return options;
    }

    // A session whose finder lists only its own simulator.
    InstrumentSession* AddInstrument(const QString& serial) {
        SimulatorThread* sim = mBench->AddSimulator(serial);
        mSims.push_back(sim);
        SimulatedBench* bench = mBench.get();
        const VendorDevice device = SimulatedBench::DeviceOf(sim);
        // The finder returns the device only while the bench still lists it, so a session can
        // never find the other simulator. It keeps a raw bench pointer, which is why cleanup
        // destroys the sessions before the bench.
        mSessions.push_back(std::make_unique<InstrumentSession>([bench, device] {
            return bench->Devices().contains(device) ? QList<VendorDevice>{device} : QList<VendorDevice>{};
        }));
        return mSessions.back().get();
    }

    // Remote control on over both sessions, each connected to its simulator, with their own
    // endpoints open.
    bool StartBoth(const RemoteOptions& options) {
        // Order matters: instruments first, then the remote with both sessions, then switched on,
        // and only then are the sessions connected; the wait succeeds once both connected
        // instruments are listed, up to 5 s.
        AddInstrument(QStringLiteral("SIM0001"));
        AddInstrument(QStringLiteral("SIM0002"));
        mRemote = std::make_unique<RemoteControl>(options);
        for (auto& session : mSessions)
            mRemote->AddSession(*session);
        QString error;
        if (!mRemote->SetOn(true, &error)) {
            qWarning() << error;
            return false;
        }
        for (std::size_t i = 0; i < 2; ++i)
            mSessions[i]->Connect(mSims[i]->SlavePath());
        return QTest::qWaitFor([this] { return mRemote->Instruments().size() == 2; }, 5000);
    }

    // The session's own endpoint of one kind: the socket path or "host:port".
    QString OwnEndpoint(const InstrumentSession* session, bool tcp) const {
        // Returns an empty string when the session is not listed; opening that fails, so the
        // caller's QVERIFY(client) catches it.
        for (const RemoteInstrument& instrument : mRemote->Instruments()) {
            if (instrument.Session == session)
                return tcp ? instrument.TcpEndpoint : instrument.LocalSocketPath;
        }
        return QString();
    }

    static std::unique_ptr<Line> Open(const QString& endpoint, bool tcp) {
        return tcp ? Line::Tcp(endpoint) : Line::Local(endpoint);
    }

    // Four rows cover both socket kinds against both instruments; "one" is the index of the
    // instrument the client talks to.
    static void EachEndpoint() {
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<int>("one");
        QTest::newRow("socket, A") << false << 0;
        QTest::newRow("socket, B") << false << 1;
        QTest::newRow("tcp, A") << true << 0;
        QTest::newRow("tcp, B") << true << 1;
    }

private slots:
    void initTestCase() {
        SimulatedBench::AvoidSystemBus();
        // Registration lets QSignalSpy record InstrumentSession* arguments and lets
        // value<InstrumentSession*>() read them back.
        qRegisterMetaType<InstrumentSession*>();
        QVERIFY(mRuntime.isValid());
        mSavedRuntime = qgetenv("XDG_RUNTIME_DIR");
        // Set before any remote control exists, so every socket file a test creates lands under
        // Folder().
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(mRuntime.path()));
    }

    void cleanupTestCase() { qputenv("XDG_RUNTIME_DIR", mSavedRuntime); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
    }

    // Sessions leave the remote while both are still alive; a session a test already reset is
    // skipped by the null check.
    void cleanup() {
        for (auto& session : mSessions) {
            if (mRemote && session)
                mRemote->RemoveSession(*session);
        }
        mRemote.reset();
        mSessions.clear();
        mSims.clear();
        mBench.reset();
    }

    void eachEndpointReachesOnlyItsInstrument_data() { EachEndpoint(); }
    void eachEndpointReachesOnlyItsInstrument() {
        QFETCH(bool, tcp);
        QFETCH(int, one);
        // Rows with one = 0 check instrument 1 as the untouched one, and the reverse.
        const int other = 1 - one;
        QVERIFY(StartBoth(Options()));
        // Created after StartBoth, so it only records state changes caused by this test's client.
        QSignalSpy states(mRemote.get(), &RemoteControl::SessionStateChanged);

        auto client = Open(OwnEndpoint(mSessions[one].get(), tcp), tcp);
        QVERIFY(client);
        // For one = 1 the expected reply is "\"SIM0002\"", the serial in quotes.
        QCOMPARE(client->Query("SYST:INST?"), QByteArray("\"SIM000") + QByteArray::number(one + 1) + '"');
        // The simulator records the voltage as "V3.30" and output on as "P1"; both must appear on
        // the chosen simulator and on neither side of the other.
        QCOMPARE(client->Query("SOUR:VOLT 3.3;:OUTP ON;*OPC?"), QByteArray("1"));
        QVERIFY(Heard(mSims[one]).contains("V3.30"));
        QVERIFY(Heard(mSims[one]).contains("P1"));
        QVERIFY(mSessions[one]->IsOutputOn());
        QVERIFY(!Heard(mSims[other]).contains("V3.30"));
        QVERIFY(!Heard(mSims[other]).contains("P1"));
        QVERIFY(!mSessions[other]->IsOutputOn());

        // Each window counts its own clients.
        QTRY_COMPARE(mRemote->ClientCount(*mSessions[one]), 1);
        QCOMPARE(mRemote->ClientCount(*mSessions[other]), 0);
        QCOMPARE(mRemote->ClientCount(), 1);
        QVERIFY(!states.isEmpty());
        // Every recorded change must concern the chosen session and carry 1 as its third argument.
        for (const QList<QVariant>& state : states) {
            const bool forOne = state.at(0).value<InstrumentSession*>() == mSessions[one].get();
            QVERIFY(forOne);
            QCOMPARE(state.at(2).toInt(), 1);
        }
    }

    void mainEndpointServesTheFirstSessionThenTheNext() {
        QVERIFY(StartBoth(Options()));
        // The first session added becomes the main one; its endpoint list starts with the main
        // socket "scpi" and the main TCP address.
        QCOMPARE(mRemote->MainSession(), mSessions[0].get());
        const QStringList main = mRemote->Endpoints();
        QCOMPARE(main.size(), 2);
        QCOMPARE(main[0], Folder() + "/scpi");
        QCOMPARE(mRemote->Endpoints(*mSessions[0]).mid(0, 2), main);
        // The second session's endpoints must not include the main socket path while the first
        // session holds it.
        QVERIFY(!mRemote->Endpoints(*mSessions[1]).contains(main[0]));

        auto local = Line::Local(main[0]);
        auto tcp = Line::Tcp(main[1]);
        QVERIFY(local && tcp);
        QCOMPARE(local->Query("SYST:INST?"), QByteArray("\"SIM0001\""));
        QCOMPARE(tcp->Query("SOUR:VOLT 2.5;*OPC?"), QByteArray("1"));
        QVERIFY(Heard(mSims[0]).contains("V2.50"));
        QVERIFY(!Heard(mSims[1]).contains("V2.50"));

        // Removing the first session must drop both main connections, log the move and hand the
        // main role to the next session while staying on.
        mRemote->RemoveSession(*mSessions[0]);
        QVERIFY(local->IsClosed());
        QVERIFY(tcp->IsClosed());
        QVERIFY(mBench->LogLines().contains("Remote Control Main Endpoint Moved To The Next Window"));
        QCOMPARE(mRemote->MainSession(), mSessions[1].get());
        QVERIFY(mRemote->IsOn());
        // Destroyed only after its removal, so the remote holds no reference to it; cleanup's null
        // check then skips it.
        mSessions[0].reset();

        const QStringList moved = mRemote->Endpoints();
        QCOMPARE(moved.size(), 2);
        // The main socket path is reused unchanged by the next session, so scripts keep one
        // address.
        QCOMPARE(moved[0], main[0]);
        QCOMPARE(mRemote->Endpoints(*mSessions[1]).mid(0, 2), moved);
        local = Line::Local(moved[0]);
        tcp = Line::Tcp(moved[1]);
        QVERIFY(local && tcp);
        QCOMPARE(local->Query("SYST:INST?"), QByteArray("\"SIM0002\""));
        QCOMPARE(tcp->Query("SOUR:VOLT 4.5;*OPC?"), QByteArray("1"));
        QVERIFY(Heard(mSims[1]).contains("V4.50"));
        QCOMPARE(mRemote->Instruments().size(), 1);
    }

    // The list, asked on any endpoint, names both with addresses that answer for that instrument.
    void listNamesEveryInstrumentWithWorkingAddresses() {
        QVERIFY(StartBoth(Options()));
        auto main = Line::Local(mRemote->Endpoints().first());
        QVERIFY(main);
        const QByteArray reply = main->Query("SYSTem:INSTrument:LIST?");
        const QList<QStringList> entries = ListEntries(reply);
        QCOMPARE(entries.size(), 2);
        // Per-instrument TCP addresses are expected on the loopback address.
        const QRegularExpression hostPort(QStringLiteral("^127\\.0\\.0\\.1:\\d+$"));
        for (int i = 0; i < 2; ++i) {
            const QString serial = QStringLiteral("SIM000%1").arg(i + 1);
            QCOMPARE(entries[i][0], serial);
            QCOMPARE(entries[i][1], Folder() + "/scpi-" + serial);
            QVERIFY2(hostPort.match(entries[i][2]).hasMatch(), qPrintable(entries[i][2]));
            auto local = Line::Local(entries[i][1]);
            auto tcp = Line::Tcp(entries[i][2]);
            QVERIFY(local && tcp);
            QCOMPARE(local->Query("SYST:INST?"), '"' + serial.toUtf8() + '"');
            // The *IDN? reply carries the serial in its third comma-separated field.
            QCOMPARE(tcp->Query("*IDN?"), "Brindle Wick,Wrenbox," + serial.toUtf8() + ",1.2.0");
            // The same list on the instrument's own endpoint.
            QCOMPARE(tcp->Query("SYST:INST:LIST?"), reply);
        }
        // The whole reply is the quoted entries joined by a comma, each entry name, socket path
        // and host:port.
        QCOMPARE(reply, '"' + ("SIM0001," + entries[0][1] + ',' + entries[0][2]).toUtf8() + "\",\"" +
                            ("SIM0002," + entries[1][1] + ',' + entries[1][2]).toUtf8() + '"');
    }

    void droppedClientSwitchesOffOnlyItsInstrument_data() {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("socket") << false;
        QTest::newRow("tcp") << true;
    }
    void droppedClientSwitchesOffOnlyItsInstrument() {
        QFETCH(bool, tcp);
        QVERIFY(StartBoth(Options()));
        // Instrument B is switched on directly through its session, not through any client;
        // offsToB later proves the dropped client sent it no new "P0".
        mSessions[1]->SetOutputOn(true);
        QTRY_VERIFY(Heard(mSims[1]).contains("P1"));
        auto client = Open(OwnEndpoint(mSessions[0].get(), tcp), tcp);
        QVERIFY(client);
        QCOMPARE(client->Query("OUTP ON;*OPC?"), QByteArray("1"));
        QVERIFY(Heard(mSims[0]).contains("P1"));
        const qsizetype offsToB = Heard(mSims[1]).count("P0");

        client->Close();
        // Closing A's only client must end with A's output switched off.
        QTRY_VERIFY(EndsSwitchedOff(Heard(mSims[0])));
        QVERIFY(!mSessions[0]->IsOutputOn());
        // Gives any wrong switch-off of B 200 ms to reach the simulator before B is checked.
        QTest::qWait(200);
        QVERIFY(mSessions[1]->IsOutputOn());
        QCOMPARE(Heard(mSims[1]).count("P0"), offsToB);
        QVERIFY(!EndsSwitchedOff(Heard(mSims[1])));
    }

    // The endpoint goes with its instrument: its clients are disconnected, the socket file is
    // removed, nobody answers at either address; another instrument gets its own.
    void endpointClosesWhenTheInstrumentGoes_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("let go") << "let go";
        QTest::newRow("another instrument") << "another instrument";
        QTest::newRow("remote control off") << "off";
        QTest::newRow("session removed") << "removed";
    }
    void endpointClosesWhenTheInstrumentGoes() {
        QFETCH(QString, how);
        QVERIFY(StartBoth(Options()));
        const QString socket = OwnEndpoint(mSessions[0].get(), false);
        const QString tcp = OwnEndpoint(mSessions[0].get(), true);
        QCOMPARE(socket, Folder() + "/scpi-SIM0001");
        auto client = Line::Local(socket);
        QVERIFY(client);
        QCOMPARE(client->Query("OUTP ON;*OPC?"), QByteArray("1"));
        const QString otherSocket = OwnEndpoint(mSessions[1].get(), false);

        // Stays null except in the "another instrument" row, where it marks that a new endpoint is
        // expected.
        SimulatorThread* third = nullptr;
        if (how == "let go") {
            mSessions[0]->LetGo();
        } else if (how == "another instrument") {
            third = mBench->AddSimulator(QStringLiteral("SIM0003"));
            mSessions[0]->Connect(third->SlavePath());
        } else if (how == "off") {
            QVERIFY(mRemote->SetOn(false));
        } else {
            mRemote->RemoveSession(*mSessions[0]);
        }
        // Each row must disconnect the client, remove the socket file, refuse both addresses and
        // leave A switched off.
        QVERIFY(client->IsClosed());
        QVERIFY(!QFileInfo::exists(socket));
        QVERIFY(!Line::Local(socket));
        QVERIFY(!Line::Tcp(tcp));
        QTRY_VERIFY(EndsSwitchedOff(Heard(mSims[0])));
        // Switching remote control off closes every endpoint, so B's socket file goes too and the
        // test ends here.
        if (how == "off") {
            QVERIFY(mRemote->Instruments().isEmpty());
            QVERIFY(!QFileInfo::exists(otherSocket));
            return;
        }
        QCOMPARE(OwnEndpoint(mSessions[1].get(), false), otherSocket);
        QVERIFY(Line::Local(otherSocket));
        if (third) {
            // QTRY because the new endpoint only appears after the session finishes connecting to
            // the third simulator.
            QTRY_COMPARE(OwnEndpoint(mSessions[0].get(), false), Folder() + "/scpi-SIM0003");
            auto again = Line::Local(Folder() + "/scpi-SIM0003");
            QVERIFY(again);
            QCOMPARE(again->Query("SYST:INST?"), QByteArray("\"SIM0003\""));
            QCOMPARE(mRemote->Instruments().size(), 2);
        } else {
            QCOMPARE(mRemote->Instruments().size(), 1);
        }
    }

    // A serial number is the instrument's to choose: the socket it names stays in the folder,
    // for the user alone, with a name of plain characters.
    void unsafeSerialGivesASafeSocketName_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name");
        // In these rows each slash, dot, quote and space becomes one underscore: "../x" gives
        // "___x" and "a/b/../../c" gives "a_b_______c".
        QTest::newRow("parent folder") << "../x"
                                       << "___x";
        QTest::newRow("only dots") << ".."
                                   << "__";
        QTest::newRow("slashes") << "a/b/../../c"
                                 << "a_b_______c";
        QTest::newRow("quote and space") << "q\"r s"
                                         << "q_r_s";
        QTest::newRow("absolute") << "/tmp/x"
                                  << "_tmp_x";
    }
    void unsafeSerialGivesASafeSocketName() {
        QFETCH(QString, serial);
        QFETCH(QString, name);
        InstrumentSession* session = AddInstrument(serial);
        // Single-session constructor, so the session's simulator is mSims[0].
        mRemote = std::make_unique<RemoteControl>(*session, Options());
        QVERIFY(mRemote->SetOn(true));
        session->Connect(mSims[0]->SlavePath());
        QTRY_COMPARE(mRemote->Instruments().size(), 1);

        const QString path = Folder() + "/scpi-" + name;
        QCOMPARE(mRemote->Instruments().first().Name, name);
        QCOMPARE(mRemote->Instruments().first().LocalSocketPath, path);
        // QDir::System lists socket files; only the main socket and this one may be present,
        // sorted by name, so nothing was created outside the folder.
        QCOMPARE(QDir(Folder()).entryList(QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{"scpi", "scpi-" + name}));
        struct stat info {};
        // lstat does not follow links, so the path itself must be a socket, with permission bits
        // 0600, owner read and write only.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0600u);
        auto client = Line::Local(path);
        QVERIFY(client);
        // The instrument reports the sanitized name, not the raw serial it gave.
        QCOMPARE(client->Query("SYST:INST?"), '"' + name.toUtf8() + '"');
        QCOMPARE(ListEntries(client->Query("SYST:INST:LIST?")).first().first(), name);
    }

    // Two instruments that give the same serial number still get an endpoint each.
    void sameSerialTwiceGetsTwoEndpoints() {
        InstrumentSession* first = AddInstrument(QStringLiteral("SIM0001"));
        InstrumentSession* second = AddInstrument(QStringLiteral("SIM0001"));
        mRemote = std::make_unique<RemoteControl>(*first, Options());
        mRemote->AddSession(*second);
        QVERIFY(mRemote->SetOn(true));
        first->Connect(mSims[0]->SlavePath());
        // Connecting and waiting one at a time makes the order certain, so the first keeps the
        // plain name and the second gets the "-2" suffix.
        QTRY_COMPARE(mRemote->Instruments().size(), 1);
        second->Connect(mSims[1]->SlavePath());
        QTRY_COMPARE(mRemote->Instruments().size(), 2);
        QCOMPARE(mRemote->Instruments()[0].Name, QString("SIM0001"));
        QCOMPARE(mRemote->Instruments()[1].Name, QString("SIM0001-2"));
        auto client = Line::Local(Folder() + "/scpi-SIM0001-2");
        QVERIFY(client);
        QCOMPARE(client->Query("SOUR:VOLT 2.75;*OPC?"), QByteArray("1"));
        QVERIFY(Heard(mSims[1]).contains("V2.75"));
        QVERIFY(!Heard(mSims[0]).contains("V2.75"));
    }

    // Ports above the main one: a port another program holds is skipped, and two instruments
    // never share one.
    void takenPortIsSkipped() {
        // A main port with the next one held by another listener.
        QTcpServer other;
        quint16 main = 0;
        // The probe picks a free port and other holds the next one; the probe closes at the end of
        // each try so main is free again. Below 65000 leaves room above main, and 50 tries allow
        // for the next port being busy.
        for (int attempt = 0; attempt < 50 && main == 0; ++attempt) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            const quint16 port = probe.serverPort();
            if (port < 65000 && other.listen(QHostAddress::LocalHost, quint16(port + 1)))
                main = port;
        }
        QVERIFY(main != 0);
        RemoteOptions options = Options();
        options.TcpPort = main;
        QVERIFY(StartBoth(options));

        QCOMPARE(mRemote->TcpEndpoint(), QStringLiteral("127.0.0.1:%1").arg(main));
        QList<quint16> ports;
        for (const RemoteInstrument& instrument : mRemote->Instruments())
            ports.append(quint16(instrument.TcpEndpoint.section(':', -1).toUInt()));
        QCOMPARE(ports.size(), 2);
        for (const quint16 port : ports) {
            // Example: with main 40000, 40001 is held, so each instrument port must lie in 40002
            // up to 40000 plus kInstrumentPortTries.
            QVERIFY2(port > main + 1 && port <= main + RemoteControl::kInstrumentPortTries,
                     qPrintable(QString::number(port)));
        }
        QVERIFY(ports[0] != ports[1]);
        auto client = Line::Tcp(mRemote->Instruments().first().TcpEndpoint);
        QVERIFY(client);
        QCOMPARE(client->Query("SYST:INST?"), QByteArray("\"SIM0001\""));
    }
};

// Runs without a GUI application object; the event loop still drives the sockets during qWaitFor
// and QTRY waits.
QTEST_GUILESS_MAIN(TestRemoteMulti)
#include "tst_remotemulti.moc"
