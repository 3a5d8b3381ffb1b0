/*
 * Opens a main window on a simulated bench's session and puts remote control on the same session,
 * with its state-change signal wired to the window's footer, as the program does. Clients on the
 * local socket then write command lines, and the tests check the field text, holder tooltip,
 * session readings, published state and the commands the simulator heard. Each test gets a fresh
 * bench in init, and cleanup tears down remote control, then the window, then the bench. The
 * footer-fit and listen-parsing tests call the window's and remote control's static or slot
 * functions directly, without a running server.
 */
#include "SimulatedBench.h"
#include "WindowOnSession.h"
#include "publish/PublishPayloads.h"
#include "publish/Publisher.h"
#include "remote/RemoteControl.h"
#include "remote/RemoteServer.h"
#include "sim/SimulatorThread.h"
#include "ui/CustomTextField.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"
#include "ui/SettingBinding.h"

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLocalSocket>
#include <QTest>

#include <memory>

// The main window beside remote control on the same session, wired as the program wires them:
// what a client sets shows in the fields, and the footer shows remote control and its clients.
class TestMainWindowRemote : public QObject {
    Q_OBJECT
private:
    // Holds the simulated instruments and the temporary file paths. It is reset last in cleanup,
    // after the remote control and window that use its devices.
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<WindowOnSession> mWindow;
    std::unique_ptr<RemoteControl> mRemote;
    // Raw pointer returned by the bench; cleanup clears it after the bench is gone so no later
    // test reads a stale simulator.
    SimulatorThread* mSim = nullptr;

    // Adds the simulator before the window so the device-list lambda, which reads mBench on each
    // call, finds it. Remote control is built on the window's session but left off; tests call
    // SetOn themselves.
    MainWindow* OpenWindow(const RemoteOptions& options) {
        mSim = mBench->AddSimulator();
        mWindow = std::make_unique<WindowOnSession>([this] { return mBench->Devices(); });
        mRemote = std::make_unique<RemoteControl>(mWindow->Session(), options);
        connect(mRemote.get(), &RemoteControl::StateChanged, mWindow->Window(),
                &MainWindow::ShowRemoteControl);
        mWindow->Window()->show();
        return mWindow->Window();
    }

    // Puts the socket in the bench's temporary directory and turns TCP off, so only a local socket
    // is served.
    RemoteOptions LocalOnly() const {
        RemoteOptions options;
        options.LocalSocketPath = mBench->FilePath("scpi");
        options.Tcp = false;
        return options;
    }

    // Yields null if no connection is made within 5 seconds, and callers QVERIFY that. It only
    // connects after SetOn(true) has started the server.
    std::unique_ptr<QLocalSocket> Client() {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(mBench->FilePath("scpi"));
        if (!client->waitForConnected(5000))
            return nullptr;
        return client;
    }

    // An enabled power switch is taken as the sign that the window is talking to the instrument.
    static void WaitConnected(MainWindow* w) {
        QTRY_VERIFY_WITH_TIMEOUT(w->PowerSupplyOn->isEnabled(), 5000);
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        // Swallows every message box so no dialog waits for a user; cleanup restores the default
        // with an empty presenter.
        MessageBox::SetPresenter(qApp, [](QWidget*, const QString&) {});
    }

    void cleanup() {
        // Remote control goes first because it was built on the window's session, and the window
        // goes before the bench whose devices it reads.
        mRemote.reset();
        mWindow.reset();
        mBench.reset();
        mSim = nullptr;
        MessageBox::SetPresenter(qApp, {});
    }

    void clientSettingShowsInTheField() {
        MainWindow* w = OpenWindow(LocalOnly());
        WaitConnected(w);
        QVERIFY(mRemote->SetOn(true));
        auto client = Client();
        QVERIFY(client);
        // The newline ends the command. The field shows two decimals and the simulator hears the
        // same value as "V5.00".
        client->write("SOURce:VOLTage 5\n");
        QTRY_COMPARE_WITH_TIMEOUT(w->PowerSupplyOutputVoltage->text(), QString("5.00"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(mSim->ReceivedCommands().contains("V5.00"), 5000);
    }

    // A client that sets a value holds it, and the field says which client; the bench setting it
    // again takes it back, and so does the client going away (the value stays). The published
    // state names the driver as the setting does.
    void theFieldSaysWhichClientHoldsIt() {
        MainWindow* w = OpenWindow(LocalOnly());
        WaitConnected(w);
        QVERIFY(mRemote->SetOn(true));
        InstrumentSession& session = mWindow->Session();
        const InstrumentSetting& voltage = session.Setting(InstrumentSetting::OutputVoltage);
        auto client = Client();
        QVERIFY(client);
        client->write("SOURce:VOLTage 5\n");
        // The client's line is handled asynchronously, so the driver is polled rather than
        // compared at once.
        QTRY_COMPARE_WITH_TIMEOUT(voltage.DrivenBy(), InstrumentSetting::Driver::Remote, 5000);
        QVERIFY(!voltage.Holder().isEmpty());
        QVERIFY2(w->PowerSupplyOutputVoltage->toolTip().contains(voltage.Holder()),
                 qPrintable(w->PowerSupplyOutputVoltage->toolTip()));
        QCOMPARE(w->PowerSupplyOutputVoltage->accessibleDescription(), SettingBinding::HolderText(voltage));
        QVERIFY(w->PowerSupplyOutputVoltage->isEnabled());
        // The session's readings follow the setting later than the setting itself, hence a second
        // wait.
        QTRY_COMPARE_WITH_TIMEOUT(session.Readings().DrivenBy[InstrumentSetting::OutputVoltage],
                                  InstrumentSetting::Driver::Remote, 3000);
        QCOMPARE(session.Readings().Holder[InstrumentSetting::OutputVoltage], voltage.Holder());
        // A publisher on the session is used here only to render the current state as JSON.
        Publisher publisher(&session);
        QVERIFY(PublishPayloads::StateJson(publisher.CurrentInstrumentState())
                    .contains("\"outputVoltage\":{\"drivenBy\":\"remote\""));

        // The bench takes it back.
        session.SetOutputVoltage(4.0f);
        // A bench-side set takes the setting back at once, so a plain compare suffices and the
        // holder description empties.
        QCOMPARE(voltage.DrivenBy(), InstrumentSetting::Driver::User);
        QVERIFY(w->PowerSupplyOutputVoltage->accessibleDescription().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(mSim->ReceivedCommands().contains("V4.00"), 5000);

        // The client holds it again, then goes: the value stays, nobody holds it.
        client->write("SOURce:VOLTage 4.5\n");
        QTRY_COMPARE_WITH_TIMEOUT(voltage.DrivenBy(), InstrumentSetting::Driver::Remote, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(mSim->ReceivedCommands().contains("V4.50"), 5000);
        client->disconnectFromServer();
        // Dropping the client hands the setting back to the user but keeps its last value, 4.5, in
        // the setting and the field.
        QTRY_COMPARE_WITH_TIMEOUT(voltage.DrivenBy(), InstrumentSetting::Driver::User, 5000);
        QCOMPARE(voltage.Value(), 4.5f);
        QCOMPARE(w->PowerSupplyOutputVoltage->text(), QString("4.50"));
    }

    void footerCountsClients() {
        MainWindow* w = OpenWindow(LocalOnly());
        WaitConnected(w);
        // The label is hidden while remote control is off and shows at once on SetOn, while client
        // counts change only after connections are accepted and so are polled.
        QVERIFY(!w->RemoteControlLabel->isVisible());
        QVERIFY(mRemote->SetOn(true));
        QVERIFY(w->RemoteControlLabel->isVisible());
        QCOMPARE(w->RemoteControlLabel->text(), QString("Remote: 0 clients"));
        auto first = Client();
        QVERIFY(first);
        QTRY_COMPARE(w->RemoteControlLabel->text(), QString("Remote: 1 client"));
        auto second = Client();
        QVERIFY(second);
        QTRY_COMPARE(w->RemoteControlLabel->text(), QString("Remote: 2 clients"));
        first->disconnectFromServer();
        QTRY_COMPARE(w->RemoteControlLabel->text(), QString("Remote: 1 client"));
        // Switching off hides the label and also drops the client still connected.
        QVERIFY(mRemote->SetOn(false));
        QVERIFY(!w->RemoteControlLabel->isVisible());
        QTRY_COMPARE(second->state(), QLocalSocket::UnconnectedState);
    }

    // The rows named "the most" use 16 clients, the longest text, with and without the network
    // prefix.
    void footerTextFits_data() {
        QTest::addColumn<int>("clients");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << false << "Remote: 0 clients";
        QTest::newRow("one") << 1 << false << "Remote: 1 client";
        QTest::newRow("the most") << 16 << false << "Remote: 16 clients";
        QTest::newRow("the most, from the network") << 16 << true << "Remote (net): 16 clients";
    }
    void footerTextFits() {
        QFETCH(int, clients);
        QFETCH(bool, network);
        QFETCH(QString, text);
        SimulatorOptions options;
        // A long firmware string makes its right-aligned text reach furthest left, the tightest
        // case for the footer.
        options.Firmware = "10.20.300";
        mSim = mBench->AddSimulator(options);
        WindowOnSession window([this] { return mBench->Devices(); });
        MainWindow* w = window.Window();
        w->show();
        WaitConnected(w);
        QTRY_VERIFY(w->FirmwareVersionString->text().contains("10.20.300"));
        // Called directly, without any remote control on this window's session.
        w->ShowRemoteControl(true, clients, network);
        QCOMPARE(w->RemoteControlLabel->text(), text);
        QCOMPARE(MainWindow::RemoteControlText(clients, network), text);
        QCOMPARE(w->RemoteControlLabel->palette().color(QPalette::WindowText) ==
                     MainWindow::kRemoteFromNetworkColor,
                 network);
        // It fits its place and ends before the firmware version's right-aligned text starts.
        const int textWidth = QFontMetrics(w->RemoteControlLabel->font()).horizontalAdvance(text);
        QVERIFY2(textWidth <= w->RemoteControlLabel->width(), qPrintable(QString::number(textWidth)));
        const QRect firmware = w->FirmwareVersionString->geometry();
        // The right edge less the text's advance is where right-aligned text starts. For example,
        // right 500 and advance 80 give 420, so a label at x 300 with text 110 wide ends at 410
        // and passes.
        const int firmwareLeft = firmware.right() - QFontMetrics(w->FirmwareVersionString->font())
                                                        .horizontalAdvance(w->FirmwareVersionString->text());
        QVERIFY2(
            w->RemoteControlLabel->x() + textWidth < firmwareLeft,
            qPrintable(
                QString("%1 + %2 vs %3").arg(w->RemoteControlLabel->x()).arg(textWidth).arg(firmwareLeft)));
        // The label must sit on the same row as the firmware version.
        QCOMPARE(w->RemoteControlLabel->y(), firmware.y());
    }

    void reachableFromTheNetworkIsShownAndLogged() {
        const QString token = mBench->FilePath("token");
        QFile file(token);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0123456789abcdef0123456789abcdef\n");
        file.close();
        // The token file is made readable by its owner only before remote control reads it.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        RemoteOptions options = LocalOnly();
        // Port 0 leaves the choice to the system; the chosen port is read back from the server to
        // build the expected endpoint.
        QVERIFY(RemoteControl::ParseListen("0.0.0.0:0", &options, nullptr));
        options.TokenFile = token;
        MainWindow* w = OpenWindow(options);
        QVERIFY(mRemote->SetOn(true));
        QVERIFY(mRemote->IsReachableFromNetwork());
        QCOMPARE(w->RemoteControlLabel->text(), QString("Remote (net): 0 clients"));
        const QString endpoint = QString("0.0.0.0:%1").arg(mRemote->Server().TcpPort());
        QCOMPARE(mRemote->TcpEndpoint(), endpoint);
        // The endpoint must be logged exactly once, and the token's contents never.
        QVERIFY2(mBench->LogLines().count("Remote Control Reachable From Network " + endpoint) == 1,
                 qPrintable(mBench->LogLines().join('\n')));
        QVERIFY(!mBench->LogLines().join('\n').contains("0123456789abcdef"));
    }

    void listenText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("loopback") << "127.0.0.1:5025" << true << "127.0.0.1" << 5025;
        QTest::newRow("any port") << "127.0.0.1:0" << true << "127.0.0.1" << 0;
        QTest::newRow("every address") << "0.0.0.0:6000" << true << "0.0.0.0" << 6000;
        QTest::newRow("localhost") << "localhost:5025" << true << "127.0.0.1" << 5025;
        QTest::newRow("IPv6 in brackets") << "[::1]:5025" << true << "::1" << 5025;
        QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
        QTest::newRow("port too large") << "127.0.0.1:70000" << false << "" << 0;
        QTest::newRow("not an address") << "bench-pc:5025" << false << "" << 0;
        // Without brackets an IPv6 address cannot be told apart from its port, so it is rejected.
        QTest::newRow("IPv6 without brackets") << "::1:5025" << false << "" << 0;
    }
    void listenText() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, host);
        QFETCH(int, port);
        RemoteOptions options;
        QString error;
        QCOMPARE(RemoteControl::ParseListen(text, &options, &error), valid);
        // An error message is set exactly when parsing fails; host and port are checked only on
        // success.
        QCOMPARE(error.isEmpty(), valid);
        if (valid) {
            QCOMPARE(options.TcpHost, host);
            QCOMPARE(int(options.TcpPort), port);
        }
    }
};

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(TestMainWindowRemote)
#include "tst_mainwindowremote.moc"
