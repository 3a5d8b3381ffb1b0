#include "publish/PublishOptions.h"
#include "publish/PublishPayloads.h"
#include "publish/PublishQueue.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

// The JSON the broker is given, the options as stored and the broker URL as read.
class TestPublishPayloads : public QObject {
    Q_OBJECT
private slots:
    void absentReadingsAreNullWithTheirUnits() {
        const QByteArray text = PublishPayloads::ReadingsJson(
            ReadingsSnapshot(), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone::utc()));
        const QJsonObject o = QJsonDocument::fromJson(text).object();
        QCOMPARE(o["timestamp"].toString(), QString("2026-03-04T05:06:07.089Z"));
        int readings = 0;
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it.value().isObject())
                continue;
            ++readings;
            QVERIFY2(it.value().toObject()["value"].isNull(), qPrintable(it.key()));
            QVERIFY2(!it.value().toObject()["unit"].toString().isEmpty(), qPrintable(it.key()));
        }
        QCOMPARE(readings, 14);
    }

    void presentReadingsKeepTheirSignificantDigits() {
        ReadingsSnapshot r;
        r[ChannelCatalogue::VoltmeterInput] = 3.3f;
        r[ChannelCatalogue::SupplyCurrent] = 0.125f;
        const QJsonObject o =
            QJsonDocument::fromJson(PublishPayloads::ReadingsJson(r, QDateTime::currentDateTimeUtc()))
                .object();
        QVERIFY(PublishPayloads::ReadingsJson(r, QDateTime::currentDateTimeUtc()).contains("\"value\":3.3}"));
        QCOMPARE(o["actualCurrent"].toObject()["value"].toDouble(), 0.125);
        QCOMPARE(o["actualCurrent"].toObject()["unit"].toString(), QString("A"));
    }

    void stateNamesEverySettingAndWhoDrivesIt() {
        PublishPayloads::InstrumentState s;
        s.Serial = "B1";
        s.Settings[InstrumentSetting::OutputCurrent] = {0.5f, InstrumentSetting::Driver::Formula};
        s.Danger = ReadingsSnapshot::DangerExternal;
        s.Message = {ReadingsSnapshot::MessageKind::OverCurrent, "Over Current",
                     ReadingsSnapshot::MessageColor::OverCurrent, true};
        const QJsonObject o = QJsonDocument::fromJson(PublishPayloads::StateJson(s)).object();
        const QJsonObject settings = o["settings"].toObject();
        QCOMPARE(settings.size(), int(InstrumentSetting::Count));
        QCOMPARE(settings["outputCurrent"].toObject()["value"].toDouble(), 0.5);
        QCOMPARE(settings["outputCurrent"].toObject()["unit"].toString(), QString("A"));
        QCOMPARE(settings["outputCurrent"].toObject()["drivenBy"].toString(), QString("formula"));
        QCOMPARE(settings["threshold"].toObject()["drivenBy"].toString(), QString("user"));
        QCOMPARE(o["dangerLevel"].toString(), QString("external"));
        QCOMPARE(o["message"].toObject()["text"].toString(), QString("Over Current"));
        QCOMPARE(o["regulationMode"].toString(), QString("none"));
    }

    void brokerUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("plain") << "mqtt://broker.lab:1884" << true << false << "broker.lab" << 1884;
        QTest::newRow("plain, default port") << "mqtt://10.0.0.5" << true << false << "10.0.0.5" << 1883;
        QTest::newRow("tls, default port") << "mqtts://broker.lab" << true << true << "broker.lab" << 8883;
        QTest::newRow("another scheme") << "http://broker.lab" << false << false << "" << 0;
        QTest::newRow("no host") << "mqtt://" << false << false << "" << 0;
        QTest::newRow("a password in it") << "mqtt://me:secret@broker.lab" << false << false << "" << 0;
    }

    void brokerUrl() {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        QString error;
        const std::optional<BrokerAddress> a = BrokerAddress::Parse(url, &error);
        QCOMPARE(a.has_value(), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QTEST(a->Tls, "tls");
        QTEST(a->Host, "host");
        QTEST(a->Port, "port");
    }

    void optionsKeepTheirLimits() {
        PublishOptions o;
        o.Enabled = true;
        o.Url = "mqtts://b:8883";
        o.Rate = 7;
        o.PasswordFile = "/home/me/.mqtt-password";
        QCOMPARE(PublishOptions::FromMap(o.ToMap()), o);
        QVariantMap map = o.ToMap();
        map["Rate"] = 500;
        QCOMPARE(PublishOptions::FromMap(map).Rate, PublishOptions::kMaxRate);
        map["Rate"] = 0;
        QCOMPARE(PublishOptions::FromMap(map).Rate, PublishOptions::kMinRate);
        const PublishOptions defaults = PublishOptions::FromMap({});
        QCOMPARE(defaults.Enabled, false);
        QCOMPARE(defaults.Rate, 2);
        QCOMPARE(defaults.Prefix, QString("wrenbox"));
        // The password itself is never among what is stored.
        QVERIFY(!o.ToMap().contains("Password"));
    }

    void queueKeepsTheLatestStateAndBoundsTheReadings() {
        PublishQueue q(3);
        q.PutState({"t/state", "1"});
        q.PutState({"t/state", "2"});
        for (int i = 0; i < 5; ++i)
            q.PutReadings({"t/readings", QByteArray::number(i)});
        QCOMPARE(q.TakeState()->Payload, QByteArray("2"));
        QVERIFY(!q.TakeState());
        QCOMPARE(q.ReadingsCount(), 3);
        QCOMPARE(q.TakeDroppedCount(), 2);
        QCOMPARE(q.TakeDroppedCount(), 0);
        QCOMPARE(q.TakeReadings()->Payload, QByteArray("2"));
    }
};

QTEST_MAIN(TestPublishPayloads)
#include "tst_publishpayloads.moc"
