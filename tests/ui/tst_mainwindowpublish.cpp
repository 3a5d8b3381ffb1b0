#include "MqttBroker.h"
#include "SimulatedBench.h"
#include "WindowOnSession.h"
#include "app/App.h"
#include "publish/Publisher.h"
#include "sim/SimulatorThread.h"
#include "ui/MainWindow.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <memory>

// The main window beside a publisher on the same session, wired as the program wires them: the
// footer mark follows the broker, with its trouble in the tool tip.
class TestMainWindowPublish : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
    }

    void cleanup() { mBench.reset(); }

    void markFollowsTheBroker() {
        if (!MqttBroker::Installed())
            QSKIP("no mosquitto broker at /usr/sbin/mosquitto (./scripts/setup.sh installs it)");
        MqttBroker broker;
        QVERIFY2(broker.Start(), qPrintable(broker.Output()));
        SimulatorThread* sim = mBench->AddSimulator();
        WindowOnSession window([this] { return mBench->Devices(); });
        MainWindow* w = window.Window();
        Publisher publisher(&window.Session());
        connect(&publisher, &Publisher::StateChanged, w, [w](Publisher::State state, const QString& reason) {
            w->ShowPublishing(App::PublishingMarkOf(state), reason);
        });
        w->show();
        QVERIFY(!w->PublishingLabel->isVisible());

        PublishOptions options;
        options.Enabled = true;
        options.Url = broker.Url();
        QString error;
        QVERIFY(publisher.Start(options, &error));
        QVERIFY(w->PublishingLabel->isVisible());
        QCOMPARE(w->PublishingLabel->toolTip(),
                 QString("MQTT publishing waits for the instrument's serial number."));
        window.Session().Connect(sim->SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(w->PublishingLabel->toolTip(),
                                  QString("Publishing to the MQTT broker (read-only)."), 10000);
        QCOMPARE(w->PublishingLabel->palette().color(QPalette::WindowText), MainWindow::kPublishingColor);

        broker.Kill();
        QTRY_VERIFY_WITH_TIMEOUT(w->PublishingLabel->toolTip().startsWith("MQTT Broker Unreachable: "), 5000);
        QVERIFY(w->PublishingLabel->toolTip().size() > QString("MQTT Broker Unreachable: ").size());
        QCOMPARE(w->PublishingLabel->palette().color(QPalette::WindowText),
                 MainWindow::kPublishingTroubleColor);

        publisher.Stop();
        QVERIFY(!w->PublishingLabel->isVisible());
    }

    // The widest remote-control text and a long firmware version leave the least room.
    void markSitsBetweenRemoteControlAndTheFirmwareVersion_data() {
        QTest::addColumn<bool>("remote");
        QTest::newRow("remote control off") << false;
        QTest::newRow("remote control on") << true;
    }

    void markSitsBetweenRemoteControlAndTheFirmwareVersion() {
        QFETCH(bool, remote);
        SimulatorOptions options;
        options.Firmware = "10.20.300";
        SimulatorThread* sim = mBench->AddSimulator(options);
        WindowOnSession window([this] { return mBench->Devices(); });
        MainWindow* w = window.Window();
        w->show();
        window.Session().Connect(sim->SlavePath());
        QTRY_VERIFY_WITH_TIMEOUT(w->FirmwareVersionString->text().contains("10.20.300"), 5000);
        w->ShowPublishing(MainWindow::PublishingMark::Unreachable, "Connection refused");
        w->ShowRemoteControl(remote, 16, true);
        const QRect remoteLabel = w->RemoteControlLabel->geometry();
        const QRect mark = w->PublishingLabel->geometry();
        const int remoteText =
            remote
                ? QFontMetrics(w->RemoteControlLabel->font()).horizontalAdvance(w->RemoteControlLabel->text())
                : 0;
        QVERIFY(remoteLabel.left() + remoteText <= mark.left());
        QCOMPARE(mark.top(), remoteLabel.top());
        const int markText =
            QFontMetrics(w->PublishingLabel->font()).horizontalAdvance(w->PublishingLabel->text());
        QVERIFY2(markText <= mark.width(), qPrintable(QString::number(markText)));
        const QRect firmware = w->FirmwareVersionString->geometry();
        const int firmwareLeft = firmware.right() - QFontMetrics(w->FirmwareVersionString->font())
                                                        .horizontalAdvance(w->FirmwareVersionString->text());
        QVERIFY2(mark.left() + markText < firmwareLeft,
                 qPrintable(QString("%1 + %2, %3").arg(mark.left()).arg(markText).arg(firmwareLeft)));
        QCOMPARE(w->PublishingLabel->toolTip(), QString("MQTT Broker Unreachable: Connection refused"));
    }
};

QTEST_MAIN(TestMainWindowPublish)
#include "tst_mainwindowpublish.moc"
