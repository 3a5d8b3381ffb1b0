#include "FakeDeviceEvents.h"
#include "SimulatedBench.h"
#include "WindowOnSession.h"
#include "session/DeviceWatcher.h"
#include "sim/SimulatorThread.h"
#include "ui/Canvas.h"
#include "ui/CustomTextField.h"
#include "ui/MainWindow.h"
#include "ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <memory>

// The main window as instruments come and go: its list follows, and a lost instrument comes back
// by itself.
class TestMainWindowHotplug : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    QStringList mMessages;
    std::unique_ptr<WindowOnSession> mWindow;

    static QStringList Rows(const QComboBox* popup) {
        QStringList rows;
        for (int i = 0; i < popup->count(); ++i)
            rows.append(popup->itemText(i));
        return rows;
    }

    QStringList LogLines() const { return mBench->LogLines(); }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBench->UseOwnPreferences();
        mMessages.clear();
        MessageBox::SetPresenter(qApp, [this](QWidget*, const QString& text) { mMessages.append(text); });
    }

    void cleanup() {
        mWindow.reset();
        mBench.reset();
        MessageBox::SetPresenter(qApp, {});
    }

    // Instruments plugged in and out beside the connected one change the list, not the choice.
    void listFollowsPluggingAndKeepsTheSelection() {
        mBench->AddSimulator();
        FakeDeviceEvents events;
        mWindow = std::make_unique<WindowOnSession>([this] { return mBench->Devices(); });
        MainWindow* w = mWindow->Window();
        w->Session().SetDeviceWatcher(std::make_unique<DeviceWatcher>(events.TakeSource()));
        w->show();
        QTRY_COMPARE_WITH_TIMEOUT(w->currentSerialNumber(), QString("SIM0001"), 5000);

        SimulatorThread* b = mBench->AddSimulator("SIM0002");
        events.Announce("add", b->SlavePath());
        // While this window holds an instrument, the new one can also be opened in a window of its own.
        QTRY_COMPARE_WITH_TIMEOUT(w->SerialPortPopup->count(), 5, 2000);
        QCOMPARE(Rows(w->SerialPortPopup),
                 (QStringList{"Wrenbox Simulator #SIM0001", "Wrenbox Simulator #SIM0002", "None", "",
                              "Open in New Window: Wrenbox Simulator #SIM0002"}));
        QCOMPARE(w->SerialPortPopup->currentText(), QString("Wrenbox Simulator #SIM0001"));

        mBench->Devices().removeLast();
        events.Announce("remove", b->SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(w->SerialPortPopup->count(), 2, 2000);
        QCOMPARE(w->SerialPortPopup->currentText(), QString("Wrenbox Simulator #SIM0001"));
        QVERIFY(w->Session().IsConnected());
        QVERIFY(w->PowerSupplyOn->isEnabled());
        QCOMPARE(w->currentSerialNumber(), QString("SIM0001"));
        QVERIFY(b->ReceivedCommands().isEmpty());
        QVERIFY(mMessages.isEmpty());
    }

    // The whole way with a simulator behind a link given with --port: started after the program,
    // it is connected without a click; hung up and started again with the same serial number, it
    // is connected again by itself with the output off and the red band gone.
    void simulatorAtALinkIsConnectedAndComesBack() {
        const QString link = mBench->FilePath("wrenbox-link");
        const QString name = "Wrenbox (" + link + ")";
        const QList<VendorDevice> additional = {VendorDevice(name, link)};
        const QString noSysfs = mBench->FilePath("no-sysfs");
        mWindow = std::make_unique<WindowOnSession>(
            [noSysfs, additional] { return VendorDevice::FindDevices(noSysfs, additional); });
        MainWindow* w = mWindow->Window();
        w->Session().SetDeviceWatcher(std::make_unique<DeviceWatcher>(nullptr, QStringList{link}));
        w->show();
        QCOMPARE(Rows(w->SerialPortPopup), QStringList{"None"});

        SimulatorOptions options;
        options.LinkPath = link;
        SimulatorThread* sim = mBench->StartSimulator(options);
        QVERIFY(QFileInfo(link).isSymLink());
        QTRY_VERIFY_WITH_TIMEOUT(w->PowerSupplyOn->isEnabled(), 2000);
        QCOMPARE(w->SerialPortPopup->currentText(), name);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentSerialNumber(), QString("SIM0001"), 3000);
        w->PowerSupplyOn->click();
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().contains("P1"), 3000);

        sim->Hangup();
        QTRY_VERIFY_WITH_TIMEOUT(w->DisconnectHeaderCanvas->isVisible(), 3000);
        QVERIFY(!QFileInfo::exists(link));
        // The link going and the port failing are two signs of one loss.
        QCOMPARE(LogLines().count("Lost contact with Wrenbox.  Was it disconnected?"), 1);
        QCOMPARE(Rows(w->SerialPortPopup), QStringList{"None"});
        QVERIFY(!w->PowerSupplyOn->isEnabled());
        // A setting changed while the instrument is away is what it gets on its return.
        w->CounterTimerThreshold->SetCurrentValue(2.5f);

        SimulatorThread* again = mBench->StartSimulator(options);
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(!w->DisconnectHeaderCanvas->isVisible(), 2000);
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(w->PowerSupplyOn->isEnabled());
        QVERIFY(!w->PowerSupplyOn->isChecked());
        QCOMPARE(w->SerialPortPopup->currentText(), name);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentSerialNumber(), QString("SIM0001"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(again->ReceivedCommands().contains("V1.00"), 2000);
        QCOMPARE(again->ReceivedCommands().mid(0, 4), (QStringList{"U", "P0", "D2.50", "V1.00"}));
        QTest::qWait(300);
        QVERIFY(!again->ReceivedCommands().contains("P1"));
        QCOMPARE(LogLines().filter("Reconnected to Wrenbox at ").size(), 1);
        QVERIFY(LogLines().contains("Reconnected to Wrenbox at " + link));
        QVERIFY(mMessages.isEmpty());

        again->Stop();
        QVERIFY(!QFileInfo::exists(link));
    }

    // "None" while the instrument is away: it is listed on its return, and waits for the user.
    void noneWhileAwayWaitsForTheUser() {
        const QString link = mBench->FilePath("wrenbox-link");
        const QList<VendorDevice> additional = {VendorDevice("Wrenbox (" + link + ")", link)};
        const QString noSysfs = mBench->FilePath("no-sysfs");
        SimulatorOptions options;
        options.LinkPath = link;
        SimulatorThread* sim = mBench->StartSimulator(options);
        mWindow = std::make_unique<WindowOnSession>(
            [noSysfs, additional] { return VendorDevice::FindDevices(noSysfs, additional); });
        MainWindow* w = mWindow->Window();
        w->Session().SetDeviceWatcher(std::make_unique<DeviceWatcher>(nullptr, QStringList{link}));
        w->show();
        QTRY_VERIFY_WITH_TIMEOUT(w->PowerSupplyOn->isEnabled(), 3000);
        sim->Hangup();
        QTRY_VERIFY_WITH_TIMEOUT(w->DisconnectHeaderCanvas->isVisible(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->Session().IsPortOpen(), 3000);
        QVERIFY(w->Session().IsAwaitingLostDevice());
        // The user picks "None", already shown: the pop-up reports the pick as activated.
        emit w->SerialPortPopup->activated(w->SerialPortPopup->count() - 1);
        QVERIFY(!w->Session().IsAwaitingLostDevice());

        SimulatorThread* again = mBench->StartSimulator(options);
        QTRY_COMPARE_WITH_TIMEOUT(w->SerialPortPopup->count(), 2, 2000);
        QCOMPARE(w->SerialPortPopup->currentText(), QString("None"));
        QTest::qWait(500);
        QVERIFY(!w->PowerSupplyOn->isEnabled());
        QVERIFY(again->ReceivedCommands().isEmpty());
    }
};

QTEST_MAIN(TestMainWindowHotplug)
#include "tst_mainwindowhotplug.moc"
