#include "MqttBroker.h"
#include "TestLog.h"

#include "app/App.h"
#include "remote/RemoteControl.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"
#include "support/Preferences.h"
#include "ui/DeviceChooser.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLocalSocket>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

QStringList Heard(const SimulatorThread& sim) {
    QStringList commands = sim.ReceivedCommands();
    commands.removeAll(QString());
    return commands;
}

bool EndsSwitchedOff(const QStringList& commands) {
    return commands.lastIndexOf(QStringLiteral("P0")) > commands.lastIndexOf(QStringLiteral("P1"));
}

bool Streaming(const MainWindow* w) {
    return w->PowerSupplyOn->isEnabled();
}

} // namespace

// The program with two instruments, each in a main window of its own: the windows are the real
// ones the application object opens, and two simulated instruments on pseudo-terminals record
// what each was told.
class TestMultiWindow : public QObject {
    Q_OBJECT
private:
    App* mApp = nullptr;
    std::unique_ptr<QTemporaryDir> mTemp;
    std::unique_ptr<TestLog> mLog;
    std::unique_ptr<SimulatorThread> mSims[2];
    QStringList mMessages;

    QList<VendorDevice> Devices() const {
        QList<VendorDevice> devices;
        for (const auto& sim : mSims)
            devices.append(VendorDevice("Wrenbox Simulator #" + sim->Options().Serial, sim->SlavePath()));
        return devices;
    }

    // Runs the program; `steps` runs inside its event loop once the first window is open, and
    // the program is then asked to quit (unless it already ended). Returns the exit status.
    int RunProgram(const std::function<void()>& steps) {
        qputenv(App::kSkipAgreementVariable, "1");
        mApp->SessionFactory = [this] {
            return std::make_unique<InstrumentSession>([this] { return Devices(); });
        };
        QTimer start;
        start.setInterval(20);
        connect(&start, &QTimer::timeout, this, [&] {
            if (!mApp->mainWindow() || !mApp->mainWindow()->isVisible())
                return;
            start.stop();
            steps();
            if (!mApp->IsEnding())
                mApp->Quit();
        });
        start.start();
        QTimer::singleShot(60000, mApp, [] { QCoreApplication::exit(99); });
        const int status = mApp->Run();
        qunsetenv(App::kSkipAgreementVariable);
        mApp->SessionFactory = {};
        return status;
    }

    // The first window connected to the first instrument, the second window opened from its
    // pop-up's "Open in New Window" row for the second instrument; both streaming.
    void OpenBoth(MainWindow** first, MainWindow** second) {
        MainWindow* w1 = mApp->mainWindow();
        // Two instruments: the first window waits for the user's choice.
        QCOMPARE(w1->SerialPortPopup->currentText(), QString("None"));
        w1->SerialPortPopup->setCurrentIndex(w1->SerialPortPopup->findData(mSims[0]->SlavePath()));
        QTRY_VERIFY_WITH_TIMEOUT(Streaming(w1), 5000);
        const QString openRow = DeviceChooser::OpenInNewWindowText("Wrenbox Simulator #SIM0002");
        const int open = w1->SerialPortPopup->findText(openRow);
        QVERIFY2(open > 0, "no \"Open in New Window\" row for the free instrument");
        w1->SerialPortPopup->setCurrentIndex(open);
        // The first window keeps its instrument.
        QCOMPARE(w1->SerialPortPopup->currentText(), QString("Wrenbox Simulator #SIM0001"));
        QTRY_COMPARE_WITH_TIMEOUT(mApp->MainWindows().size(), 2, 3000);
        MainWindow* w2 = mApp->MainWindows().at(1);
        QTRY_VERIFY_WITH_TIMEOUT(Streaming(w2), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w2->currentSerialNumber(), QString("SIM0002"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(w1->currentSerialNumber(), QString("SIM0001"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(Heard(*mSims[1]).contains("V1.00"), 3000);
        *first = w1;
        *second = w2;
    }

    // Runs the program with both windows open (see OpenBoth); `steps` gets them.
    int RunWithBoth(const std::function<void(MainWindow*, MainWindow*)>& steps) {
        return RunProgram([&] {
            MainWindow* w1 = nullptr;
            MainWindow* w2 = nullptr;
            OpenBoth(&w1, &w2);
            if (w2)
                steps(w1, w2);
        });
    }

    static bool IsDisabledRow(const QComboBox* popup, int row) {
        const auto* model = qobject_cast<const QStandardItemModel*>(popup->model());
        return model && row >= 0 && !model->item(row)->isEnabled();
    }

private slots:
    void initTestCase() {
        mApp = App::Instance();
        QVERIFY(mApp != nullptr);
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wrenbox-test-system-bus");
    }

    void init() {
        mTemp = std::make_unique<QTemporaryDir>();
        QVERIFY(mTemp->isValid());
        Preferences::UseFile(mTemp->filePath("Preferences.json"));
        mLog = std::make_unique<TestLog>();
        mMessages.clear();
        MessageBox::SetPresenter(qApp, [this](QWidget*, const QString& text) { mMessages.append(text); });
        for (int i = 0; i < 2; ++i) {
            SimulatorOptions options;
            options.Serial = QStringLiteral("SIM000%1").arg(i + 1);
            mSims[i] = std::make_unique<SimulatorThread>(options);
            QVERIFY(!mSims[i]->Start().isEmpty());
        }
    }

    void cleanup() {
        for (auto& sim : mSims) {
            if (sim)
                sim->Stop();
            sim.reset();
        }
        MessageBox::SetPresenter(qApp, {});
        mLog.reset();
    }

    // Each window drives only its own instrument; closing one window lets go of its instrument
    // alone, and the program goes on with the other.
    void eachWindowDrivesItsOwnInstrument() {
        bool done = false;
        const int status = RunWithBoth([&](MainWindow* w1, MainWindow* w2) {
            QCOMPARE(w1->windowTitle(), QString::fromUtf8("Wrenbox \u2014 SN SIM0001"));
            QCOMPARE(w2->windowTitle(), QString::fromUtf8("Wrenbox \u2014 SN SIM0002"));
            // Each pop-up shows the other window's instrument as taken, and it cannot be picked.
            const int taken1 =
                w1->SerialPortPopup->findText(DeviceChooser::InUseText("Wrenbox Simulator #SIM0002"));
            const int taken2 =
                w2->SerialPortPopup->findText(DeviceChooser::InUseText("Wrenbox Simulator #SIM0001"));
            QVERIFY(IsDisabledRow(w1->SerialPortPopup, taken1));
            QVERIFY(IsDisabledRow(w2->SerialPortPopup, taken2));
            // Nobody else's instrument is left to open in a new window.
            QCOMPARE(w1->SerialPortPopup->findText("Open in New Window", Qt::MatchStartsWith), -1);
            // The second window is placed where App::CascadePosition says (its cases are below),
            // within the screen.
            const QRect available = w1->screen()->availableGeometry();
            QCOMPARE(w2->frameGeometry().topLeft(),
                     App::CascadePosition({w1->frameGeometry()}, w2->frameGeometry().size(), available));
            QVERIFY(w1->frameGeometry().topLeft() != w2->frameGeometry().topLeft());
            // Each has its own calculation window.
            QVERIFY(w1->CalculationWindow() != nullptr && w1->CalculationWindow() != w2->CalculationWindow());

            mSims[0]->ClearReceivedCommands();
            mSims[1]->ClearReceivedCommands();
            w2->PowerSupplyOn->setChecked(true);
            w1->BlinkButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(Heard(*mSims[1]).contains("P1"), 3000);
            // The blink request is "L4".
            QTRY_VERIFY_WITH_TIMEOUT(Heard(*mSims[0]).contains("L4"), 3000);
            QVERIFY(!Heard(*mSims[0]).contains("P1"));
            QVERIFY(!Heard(*mSims[1]).contains("L4"));

            // Closing the first window switches its instrument off and leaves the second alone.
            w1->close();
            QTRY_VERIFY_WITH_TIMEOUT(!mApp->MainWindows().contains(w1), 5000);
            QVERIFY(!mApp->IsEnding());
            QVERIFY(EndsSwitchedOff(Heard(*mSims[0])));
            const qsizetype heard = Heard(*mSims[1]).size();
            QTRY_VERIFY_WITH_TIMEOUT(Heard(*mSims[1]).size() > heard + 5, 3000);
            QVERIFY(!Heard(*mSims[1]).contains("P0"));
            QVERIFY(w2->Session().IsOutputOn());
            // One window left: its title is the program's again, and the free instrument can be
            // opened beside it.
            QTRY_COMPARE_WITH_TIMEOUT(w2->windowTitle(), QString("Wrenbox"), 2000);
            QTRY_VERIFY_WITH_TIMEOUT(w2->SerialPortPopup->findText(DeviceChooser::OpenInNewWindowText(
                                         "Wrenbox Simulator #SIM0001")) > 0,
                                     3000);
            done = true;
        });
        QVERIFY(done);
        QCOMPARE(status, 0);
        QVERIFY(EndsSwitchedOff(Heard(*mSims[1])));
    }

    // Every way of ending the program switches every supply off.
    void endingSwitchesEveryOutputOff_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Quit item") << "menu";
        QTest::newRow("App::Quit (signals, session end)") << "quit";
        QTest::newRow("the platform stops the event loop") << "exit";
    }
    void endingSwitchesEveryOutputOff() {
        QFETCH(QString, how);
        bool on = false;
        const int status = RunWithBoth([&](MainWindow* w1, MainWindow* w2) {
            w1->PowerSupplyOn->setChecked(true);
            w2->PowerSupplyOn->setChecked(true);
            QTRY_VERIFY_WITH_TIMEOUT(Heard(*mSims[0]).contains("P1") && Heard(*mSims[1]).contains("P1"),
                                     3000);
            on = true;
            if (how == "menu") {
                w2->menuBar()->findChild<QAction*>("FileQuit")->trigger();
            } else if (how == "quit") {
                mApp->Quit();
            } else {
                QCoreApplication::exit(0);
            }
        });
        QVERIFY(on);
        QCOMPARE(status, 0);
        for (const auto& sim : mSims)
            QVERIFY2(EndsSwitchedOff(Heard(*sim)), qPrintable(Heard(*sim).join(' ')));
    }

    // With remote control on, each window's instrument has its own endpoint, and each window shows
    // its own clients.
    void remoteControlServesEachWindowsInstrument() {
        const QString socket = mTemp->filePath("scpi");
        mApp->RemoteListen = RemoteOptions();
        mApp->RemoteListen.LocalSocketPath = socket;
        mApp->RemoteListen.Tcp = false;
        mApp->RemoteOnCommandLine = true;
        bool done = false;
        const int status = RunWithBoth([&](MainWindow* w1, MainWindow* w2) {
            const QString second = mTemp->filePath("scpi-SIM0002");
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(second), 3000);
            QLocalSocket client;
            client.connectToServer(second);
            QVERIFY(client.waitForConnected(3000));
            QTRY_COMPARE_WITH_TIMEOUT(w2->RemoteControlLabel->text(), QString("Remote: 1 client"), 3000);
            QCOMPARE(w1->RemoteControlLabel->text(), QString("Remote: 0 clients"));
            mSims[0]->ClearReceivedCommands();
            client.write("SOUR:VOLT 2.5;:OUTP ON\n");
            QTRY_VERIFY_WITH_TIMEOUT(Heard(*mSims[1]).contains("P1"), 3000);
            QVERIFY(Heard(*mSims[1]).contains("V2.50"));
            QVERIFY(!Heard(*mSims[0]).contains("P1"));
            QVERIFY(!Heard(*mSims[0]).contains("V2.50"));
            QVERIFY(w2->PowerSupplyOn->isChecked());
            QVERIFY(!w1->PowerSupplyOn->isChecked());
            // The main endpoint lists both instruments.
            QLocalSocket main;
            main.connectToServer(socket);
            QVERIFY(main.waitForConnected(3000));
            main.write("SYST:INST:LIST?\n");
            QTRY_VERIFY_WITH_TIMEOUT(main.canReadLine(), 3000);
            const QString list = QString::fromUtf8(main.readLine());
            QVERIFY2(list.contains("SIM0001") && list.contains(second), qPrintable(list));
            done = true;
        });
        mApp->RemoteOnCommandLine = false;
        mApp->RemoteListen = RemoteOptions();
        QVERIFY(done);
        QCOMPARE(status, 0);
        QVERIFY(EndsSwitchedOff(Heard(*mSims[1])));
    }

    // Each window's instrument publishes under its own serial number, and the two connections to
    // the broker never replace each other (which would publish the first one's last will).
    void publishingPerWindow() {
        if (!MqttBroker::Installed())
            QSKIP("mosquitto is not installed (scripts/setup.sh installs it)");
        MqttBroker broker;
        QVERIFY(broker.Start());
        MqttSubscriber status(broker, "wrenbox/+/status");
        mApp->PublishUrlOnCommandLine = broker.Url();
        bool done = false;
        const int status_ = RunWithBoth([&](MainWindow*, MainWindow*) {
            QTRY_COMPARE_WITH_TIMEOUT(status.Last("wrenbox/SIM0001/status"), QByteArray("online"), 5000);
            QTRY_COMPARE_WITH_TIMEOUT(status.Last("wrenbox/SIM0002/status"), QByteArray("online"), 5000);
            QTest::qWait(1500);
            QCOMPARE(status.Last("wrenbox/SIM0001/status"), QByteArray("online"));
            QCOMPARE(status.Last("wrenbox/SIM0002/status"), QByteArray("online"));
            done = true;
        });
        mApp->PublishUrlOnCommandLine.clear();
        QVERIFY(done);
        QCOMPARE(status_, 0);
        // Each said goodbye at the end.
        QTRY_COMPARE_WITH_TIMEOUT(status.Last("wrenbox/SIM0001/status"), QByteArray("offline"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(status.Last("wrenbox/SIM0002/status"), QByteArray("offline"), 5000);
    }

    // The File menu's command opens a window for the only free instrument.
    void fileMenuOpensAWindowForTheFreeInstrument() {
        bool done = false;
        const int status = RunProgram([&] {
            MainWindow* w1 = mApp->mainWindow();
            w1->SerialPortPopup->setCurrentIndex(w1->SerialPortPopup->findData(mSims[1]->SlavePath()));
            QTRY_VERIFY_WITH_TIMEOUT(Streaming(w1), 5000);
            QAction* item = w1->menuBar()->findChild<QAction*>("OpenInNewWindow");
            QVERIFY(item);
            QCOMPARE(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
            item->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(mApp->MainWindows().size(), 2, 3000);
            MainWindow* w2 = mApp->MainWindows().at(1);
            QTRY_COMPARE_WITH_TIMEOUT(w2->currentSerialNumber(), QString("SIM0001"), 5000);
            // A third window finds nothing free: it waits with "None".
            item->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(mApp->MainWindows().size(), 3, 3000);
            MainWindow* w3 = mApp->MainWindows().at(2);
            QCOMPARE(w3->SerialPortPopup->currentText(), QString("None"));
            QTest::qWait(300);
            QVERIFY(!w3->Session().IsPortOpen());
            QCOMPARE(w3->windowTitle(), QString::fromUtf8("Wrenbox \u2014 No Instrument"));
            QCOMPARE(Heard(*mSims[0]).count("U"), 1);
            QCOMPARE(Heard(*mSims[1]).count("U"), 1);
            done = true;
        });
        QVERIFY(done);
        QCOMPARE(status, 0);
    }

    // New windows open where no other window is, and stay on the screen when there is no room.
    void cascadePosition_data() {
        QTest::addColumn<QList<QRect>>("taken");
        QTest::addColumn<QPoint>("expected");
        const QRect first(0, 100, 565, 780);
        QTest::newRow("beside the first") << QList<QRect>{first} << QPoint(565, 100);
        QTest::newRow("beside the second")
            << QList<QRect>{first, QRect(565, 100, 565, 780)} << QPoint(1130, 100);
        QTest::newRow("screen full: a step from the last")
            << QList<QRect>{first, QRect(565, 100, 565, 780), QRect(1130, 100, 565, 780),
                            QRect(1695, 100, 565, 780)}
            << QPoint(32, 132);
        QTest::newRow("a step that leaves the screen starts at the top")
            << QList<QRect>{QRect(0, 0, 1920, 1080), QRect(40, 300, 565, 780)} << QPoint(72, 0);
    }
    void cascadePosition() {
        QFETCH(QList<QRect>, taken);
        QFETCH(QPoint, expected);
        const QRect screen(0, 0, 1920, 1080);
        const QSize size(565, 780);
        const QPoint at = App::CascadePosition(taken, size, screen);
        QCOMPARE(at, expected);
        QVERIFY(screen.contains(QRect(at, size)));
    }
};

int main(int argc, char** argv) {
    App app(argc, argv);
    TestMultiWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_multiwindow.moc"
