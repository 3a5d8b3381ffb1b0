#include "MqttBroker.h"
#include "ProcessBench.h"
#include "SimulatedBench.h"
#include "publish/Publisher.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"
#include "support/AppSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <sys/stat.h>

namespace {

QJsonObject mJson(const QByteArray& payload) {
    return QJsonDocument::fromJson(payload).object();
}

double mSetting(const QJsonObject& state, const char* key) {
    return state["settings"].toObject()[key].toObject()["value"].toDouble();
}

} // namespace

// Publishing against a real mosquitto broker: a session on the simulator, subscribers that are
// mosquitto_sub, and the broker killed and started again as a real one would be.
class TestPublish : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<MqttBroker> mBroker;
    std::unique_ptr<InstrumentSession> mSession;
    std::unique_ptr<Publisher> mPublisher;
    SimulatorThread* mSim = nullptr;

    // The session connected to a simulator and identified.
    InstrumentSession* Session() {
        mSim = mBench->AddSimulator();
        mSession = std::make_unique<InstrumentSession>([this] { return mBench->Devices(); });
        mSession->Connect(mSim->SlavePath());
        (void)QTest::qWaitFor([this] { return !mSession->SerialNumber().isEmpty(); }, 5000);
        return mSession.get();
    }

    PublishOptions Options(int rate = 2) const {
        PublishOptions o;
        o.Enabled = true;
        o.Url = mBroker->Url();
        o.Rate = rate;
        return o;
    }

    // Publishing as `options` say, waited for until the broker has it.
    bool Published(const PublishOptions& options) {
        mPublisher = std::make_unique<Publisher>(mSession.get());
        QString error;
        if (!mPublisher->Start(options, &error)) {
            qWarning() << error;
            return false;
        }
        return QTest::qWaitFor([this] { return mPublisher->CurrentState() == Publisher::State::Connected; },
                               10000);
    }

    static bool BrokerThere() { return MqttBroker::Installed(); }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        if (!BrokerThere())
            QSKIP("no mosquitto broker at /usr/sbin/mosquitto (./scripts/setup.sh installs it)");
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBroker = std::make_unique<MqttBroker>();
    }

    void cleanup() {
        mPublisher.reset();
        mSession.reset();
        mBroker.reset();
        mBench.reset();
    }

    void statusAndStateAreRetainedAndFollowTheSettings() {
        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        Session();
        QVERIFY(Published(Options()));
        QTRY_VERIFY_WITH_TIMEOUT(mSim->ReceivedCommands().contains("V1.00"), 5000);

        // A dashboard that comes later is given both by the broker.
        MqttSubscriber later(*mBroker, "wrenbox/#");
        QTRY_COMPARE_WITH_TIMEOUT(later.Last("wrenbox/SIM0001/status"), QByteArray("online"), 5000);
        QVERIFY(later.On("wrenbox/SIM0001/status").first().Retained);
        QTRY_VERIFY_WITH_TIMEOUT(!later.On("wrenbox/SIM0001/state").isEmpty(), 5000);
        QVERIFY(later.On("wrenbox/SIM0001/state").first().Retained);
        const QJsonObject state = mJson(later.Last("wrenbox/SIM0001/state"));
        QCOMPARE(state["connected"].toBool(), true);
        QCOMPARE(state["outputOn"].toBool(), false);
        QCOMPARE(state["serial"].toString(), QString("SIM0001"));
        QCOMPARE(state["firmwareVersion"].toString(), mSim->Options().Firmware);
        QCOMPARE(state["programVersion"].toString(), QString(WRENBOX_VERSION));
        // What the instrument was told is what the state says.
        QCOMPARE(mSetting(state, "outputVoltage"), 1.0);
        QVERIFY(
            mSim->ReceivedCommands().contains("D" + QString::number(mSetting(state, "threshold"), 'f', 2)));
        QCOMPARE(state["settings"].toObject()["outputVoltage"].toObject()["unit"].toString(), QString("V"));
        QCOMPARE(state["settings"].toObject()["maxCurrent"].toObject()["unit"].toString(), QString("A"));
        QCOMPARE(state["settings"].toObject()["outputVoltage"].toObject()["drivenBy"].toString(),
                 QString("user"));

        // A change reaches the instrument and the state.
        mSession->SetOutputVoltage(4.5f);
        QTRY_VERIFY_WITH_TIMEOUT(mSim->ReceivedCommands().contains("V4.50"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(mSetting(mJson(later.Last("wrenbox/SIM0001/state")), "outputVoltage"), 4.5,
                                  5000);
        mSession->SetOutputOn(true);
        QTRY_VERIFY_WITH_TIMEOUT(mSim->ReceivedCommands().contains("P1"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(mJson(later.Last("wrenbox/SIM0001/state"))["outputOn"].toBool(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(mJson(later.Last("wrenbox/SIM0001/state"))["regulationMode"].toString(),
                                  QString("constant voltage"), 5000);

        // The orderly end says offline.
        mPublisher->Stop();
        QTRY_COMPARE_WITH_TIMEOUT(later.Last("wrenbox/SIM0001/status"), QByteArray("offline"), 5000);
        QCOMPARE(mPublisher->CurrentState(), Publisher::State::Off);
    }

    void readingsAtTheChosenRate_data() {
        QTest::addColumn<int>("startRate");
        QTest::addColumn<int>("rate");
        QTest::newRow("2 a second") << 2 << 2;
        QTest::newRow("10 a second") << 10 << 10;
        QTest::newRow("raised from 2 to 10 while publishing") << 2 << 10;
    }

    void readingsAtTheChosenRate() {
        QFETCH(int, startRate);
        QFETCH(int, rate);
        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        Session();
        MqttSubscriber sub(*mBroker, "lab/#");
        PublishOptions options = Options(startRate);
        options.Prefix = "lab";
        QVERIFY(Published(options));
        QTRY_VERIFY_WITH_TIMEOUT(!sub.On("lab/SIM0001/readings").isEmpty(), 5000);
        mPublisher->SetRate(rate);
        QTest::qWait(200);
        // The same connection throughout: online was said once.
        QCOMPARE(sub.On("lab/SIM0001/status").size(), 1);
        sub.Clear();
        QTest::qWait(3000);
        const QList<MqttSubscriber::Message> readings = sub.On("lab/SIM0001/readings");
        QVERIFY2(readings.size() >= rate * 3 / 2 && readings.size() <= rate * 3 * 3 / 2 + 1,
                 qPrintable(QString::number(readings.size())));
        QVERIFY(!readings.first().Retained);

        const QJsonObject r = mJson(readings.last().Payload);
        const QDateTime when = QDateTime::fromString(r["timestamp"].toString(), Qt::ISODateWithMs);
        QVERIFY(r["timestamp"].toString().endsWith('Z'));
        QVERIFY(qAbs(when.msecsTo(QDateTime::currentDateTimeUtc())) < 5000);
        QCOMPARE(r["voltage"].toObject()["unit"].toString(), QString("V"));
        QCOMPARE(r["voltage"].toObject()["value"].toDouble(), mSim->Options().Voltmeter);
        QCOMPARE(r["frequency"].toObject()["unit"].toString(), QString("Hz"));
        QCOMPARE(r["actualCurrent"].toObject()["unit"].toString(), QString("A"));
        // The supply is off: no power reading to give.
        QVERIFY(r["actualPower"].toObject().contains("value"));
    }

    void nothingForAnInstrumentWithoutSerialNumber() {
        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        MqttSubscriber sub(*mBroker, "#");
        mSession = std::make_unique<InstrumentSession>([this] { return mBench->Devices(); });
        mPublisher = std::make_unique<Publisher>(mSession.get());
        QString error;
        QVERIFY(mPublisher->Start(Options(10), &error));
        QCOMPARE(mPublisher->CurrentState(), Publisher::State::Waiting);
        QTest::qWait(1000);
        QVERIFY(sub.Messages().isEmpty());
        // The instrument tells its serial number: publishing starts.
        mSim = mBench->AddSimulator();
        mSession->Connect(mSim->SlavePath());
        QTRY_COMPARE_WITH_TIMEOUT(sub.Last("wrenbox/SIM0001/status"), QByteArray("online"), 10000);
    }

    void killedProgramIsOfflineThroughTheLastWill_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("wrenbox --headless") << "wrenbox";
        QTest::newRow("a session and a publisher alone") << "publish_helper";
    }

    void killedProgramIsOfflineThroughTheLastWill() {
        QFETCH(QString, program);
        if (!ProcessBench::Built({qPrintable(program)}))
            QSKIP("the program is not built");
        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        MqttSubscriber sub(*mBroker, "bench7/#");
        ProcessBench bench;
        QProcess process;
        process.setProcessEnvironment(bench.Environment(true));
        QString topic;
        if (program == "wrenbox") {
            // The prefix comes from the stored preference, the broker from the command line.
            // The program's folder is named after the build ("Wrenbox Debug" in a debug build).
            const QString folder = bench.FilePath("data/Brindle Wick/" + AppSupport::ApplicationFolderName());
            QDir().mkpath(folder);
            QFile prefs(folder + "/Preferences.json");
            QVERIFY(prefs.open(QIODevice::WriteOnly));
            prefs.write(R"({"MQTT Publishing": {"Topic Prefix": "bench7", "Rate": 5}})");
            prefs.close();
            process.start(ProcessBench::Binaries() + "/wrenbox",
                          {"--headless", "--agree", "--simulate", "--mqtt", mBroker->Url()});
            topic = "bench7/SIM0001/status";
        } else {
            process.start(ProcessBench::Binaries() + "/publish_helper",
                          {mBroker->Url(), "bench7", "SIMKILL"});
            topic = "bench7/SIMKILL/status";
        }
        QVERIFY(process.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(sub.Last(topic), QByteArray("online"), 15000);
        process.kill();
        QVERIFY(process.waitForFinished(5000));
        QTRY_COMPARE_WITH_TIMEOUT(sub.Last(topic), QByteArray("offline"), 10000);
        MqttSubscriber later(*mBroker, "bench7/+/status");
        QTRY_COMPARE_WITH_TIMEOUT(later.Last(topic), QByteArray("offline"), 5000);
    }

    void orderlyEndOfTheProgramSaysOffline() {
        if (!ProcessBench::Built({"wrenbox"}))
            QSKIP("wrenbox is not built");
        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        MqttSubscriber sub(*mBroker, "wrenbox/#");
        ProcessBench bench;
        QProcess process;
        process.setProcessEnvironment(bench.Environment(true));
        process.start(ProcessBench::Binaries() + "/wrenbox",
                      {"--headless", "--agree", "--simulate", "--mqtt", mBroker->Url()});
        QVERIFY(process.waitForStarted(5000));
        QTRY_COMPARE_WITH_TIMEOUT(sub.Last("wrenbox/SIM0001/status"), QByteArray("online"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!sub.On("wrenbox/SIM0001/readings").isEmpty(), 5000);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(sub.Last("wrenbox/SIM0001/status"), QByteArray("offline"), 5000);
        // The last state tells the end: the instrument let go of.
        QCOMPARE(mJson(sub.Last("wrenbox/SIM0001/state"))["connected"].toBool(), false);
    }

    void brokerGoneAndBack() {
        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        Session();
        QVERIFY(Published(Options(20)));
        mSession->SetOutputVoltage(3.0f);
        QTRY_VERIFY_WITH_TIMEOUT(
            mPublisher->StatesMadeCount() > 0 && mPublisher->PublishedReadingsCount() > 5, 5000);

        mBroker->Kill();
        QTRY_COMPARE_WITH_TIMEOUT(mPublisher->CurrentState(), Publisher::State::Unreachable, 5000);
        const qint64 madeBefore = mPublisher->ReadingsMadeCount();
        QElapsedTimer outage;
        outage.start();
        // Long enough at 20 a second to overflow the queue, and to see the pace kept: readings go
        // out with the session's pushes, one per poll the instrument answered (17 to 20 a second).
        QTest::qWait(9000);
        const double seconds = outage.elapsed() / 1000.0;
        const qint64 made = mPublisher->ReadingsMadeCount() - madeBefore;
        QVERIFY2(made >= 20 * seconds * 0.6 && made <= 20 * seconds * 1.3, qPrintable(QString::number(made)));
        QVERIFY(mPublisher->QueuedReadingsCount() <= Publisher::kMaxQueuedReadings);
        QVERIFY(mPublisher->DroppedReadingsCount() > 0);
        // The instrument went on as before.
        QVERIFY(mSession->IsConnected());

        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        MqttSubscriber sub(*mBroker, "wrenbox/#");
        // The delays so far were 1, 2 and 4 s (8 s next): back within them.
        QTRY_COMPARE_WITH_TIMEOUT(mPublisher->CurrentState(), Publisher::State::Connected, 14000);
        // The broker kept nothing: the state is told again.
        QTRY_VERIFY_WITH_TIMEOUT(!sub.Last("wrenbox/SIM0001/state").isEmpty(), 5000);
        QCOMPARE(mSetting(mJson(sub.Last("wrenbox/SIM0001/state")), "outputVoltage"), 3.0);
        QTRY_COMPARE_WITH_TIMEOUT(sub.Last("wrenbox/SIM0001/status"), QByteArray("online"), 5000);

        const QStringList log = mBench->LogLines();
        QCOMPARE(log.filter("MQTT Broker Unreachable: ").size(), 1);
        const QStringList back = log.filter("MQTT Broker Reconnected");
        QCOMPARE(back.size(), 1);
        QVERIFY2(back.first().contains(QRegularExpression("\\(\\d+ readings dropped\\)")),
                 qPrintable(back.first()));
    }

    void tls_data() {
        QTest::addColumn<bool>("rightAuthority");
        QTest::newRow("the broker's authority") << true;
        QTest::newRow("another authority") << false;
    }

    void tls() {
        QFETCH(bool, rightAuthority);
        QString error;
        QVERIFY2(mBroker->MakeCertificates("lab-ca", true, &error), qPrintable(error));
        QVERIFY2(mBroker->MakeCertificates("other-ca", false, &error), qPrintable(error));
        mBroker->UseTls(mBroker->FilePath("lab-ca.crt"), mBroker->FilePath("server.crt"),
                        mBroker->FilePath("server.key"));
        QVERIFY2(mBroker->Start(), qPrintable(mBroker->Output()));
        QVERIFY(mBroker->Url().startsWith("mqtts://"));
        Session();
        PublishOptions options = Options();
        options.CaFile = mBroker->FilePath(rightAuthority ? "lab-ca.crt" : "other-ca.crt");
        mPublisher = std::make_unique<Publisher>(mSession.get());
        QVERIFY(mPublisher->Start(options, &error));
        if (rightAuthority) {
            MqttSubscriber sub(*mBroker, "wrenbox/#", {"--cafile", mBroker->FilePath("lab-ca.crt")});
            QTRY_COMPARE_WITH_TIMEOUT(mPublisher->CurrentState(), Publisher::State::Connected, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(sub.Last("wrenbox/SIM0001/status"), QByteArray("online"), 5000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(mPublisher->CurrentState(), Publisher::State::Unreachable, 10000);
            QVERIFY2(mPublisher->Reason().contains("certificate verify failed"),
                     qPrintable(mPublisher->Reason()));
            QTRY_VERIFY_WITH_TIMEOUT(
                mBench->LogLines().contains("MQTT Broker Unreachable: " + mPublisher->Reason()), 5000);
        }
    }

    void passwordFile_data() {
        QTest::addColumn<int>("permissions");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("owner alone") << 0600 << true;
        QTest::newRow("group may read") << 0640 << false;
        QTest::newRow("anyone may read") << 0644 << false;
    }

    void passwordFile() {
        QFETCH(int, permissions);
        QFETCH(bool, accepted);
        const QString path = mBench->FilePath("mqtt-password");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("s3cret\n");
        f.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(permissions)) == 0);
        PublishOptions options;
        options.PasswordFile = path;
        QString password, error;
        QCOMPARE(ReadPassword(options, &password, &error), accepted);
        if (accepted) {
            QCOMPARE(password, QString("s3cret"));
        } else {
            QVERIFY(password.isEmpty());
            QVERIFY2(error.contains(path), qPrintable(error));
            // Nor does publishing start with it.
            mSession = std::make_unique<InstrumentSession>([this] { return mBench->Devices(); });
            Publisher publisher(mSession.get());
            options.Enabled = true;
            QString startError;
            QVERIFY(!publisher.Start(options, &startError));
            QCOMPARE(startError, error);
            QVERIFY(!publisher.IsRunning());
        }
    }
};

QTEST_MAIN(TestPublish)
#include "tst_publish.moc"
