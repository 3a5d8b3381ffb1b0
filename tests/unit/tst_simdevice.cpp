#include "sim/SimulatedDevice.h"
#include "sim/SimulatorOptions.h"

#include <QCommandLineParser>
#include <QTest>

class TestSimDevice : public QObject {
    Q_OBJECT
private slots:
    void answers_data() {
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QByteArray>("lastReply");
        // Options below: voltmeter 1.25 V, 5 kHz at 50 %, 10 ohms, external 4.2 V.
        QTest::newRow("measurement, output off")
            << QStringList{"M"} << QByteArray("*M,1.250,0,0,0.00,0.000,4.20,00");
        QTest::newRow("constant voltage")
            << QStringList{"V5.00", "I1.50", "P1", "M"} << QByteArray("*M,1.250,0,0,5.00,0.500,4.20,00");
        QTest::newRow("constant current")
            << QStringList{"V20.00", "I1.00", "P1", "M"} << QByteArray("*M,1.250,0,0,10.00,1.000,4.20,10");
        QTest::newRow("switched off again")
            << QStringList{"V5.00", "P1", "P0", "M"} << QByteArray("*M,1.250,0,0,0.00,0.000,4.20,00");
        QTest::newRow("lower case works")
            << QStringList{"v3", "p1", "m"} << QByteArray("*M,1.250,0,0,3.00,0.300,4.20,00");
        QTest::newRow("counter") << QStringList{"X"} << QByteArray("*X,0,5000,150,300");
        QTest::newRow("threshold above input") << QStringList{"D6.00", "X"} << QByteArray("*X,0,0,0,0");
        QTest::newRow("acknowledged") << QStringList{"S"} << QByteArray("OK");
        QTest::newRow("led") << QStringList{"L6"} << QByteArray("OK");
        QTest::newRow("pulse reset") << QStringList{"W"} << QByteArray("OK");
        QTest::newRow("firmware loader") << QStringList{"B5"} << QByteArray("OK");
        QTest::newRow("silent in the loader") << QStringList{"B5", "U"} << QByteArray();
        QTest::newRow("unknown") << QStringList{"Q"} << QByteArray("ERR");
        QTest::newRow("poll with junk") << QStringList{"MX"} << QByteArray("ERR");
        QTest::newRow("voltage without number") << QStringList{"V"} << QByteArray("ERR");
        QTest::newRow("voltage not a number") << QStringList{"Vabc"} << QByteArray("ERR");
        QTest::newRow("voltage not finite") << QStringList{"Vnan"} << QByteArray("ERR");
        QTest::newRow("bad switch") << QStringList{"P2"} << QByteArray("ERR");
        QTest::newRow("led not a number") << QStringList{"Lx"} << QByteArray("ERR");
        QTest::newRow("serial with comma") << QStringList{"$A,B"} << QByteArray("ERR");
        QTest::newRow("serial empty") << QStringList{"$"} << QByteArray("ERR");
        QTest::newRow("new serial") << QStringList{"$NEW42", "U"}
                                    << QByteArray("*U,HW2,WBX-100,746523191D09220D7F1FE328,2.0.1,NEW42,MS-7");
        QTest::newRow("device") << QStringList{"U"}
                                << QByteArray("*U,HW2,WBX-100,746523191D09220D7F1FE328,2.0.1,SIM0042,MS-7");
    }
    void answers() {
        QFETCH(QStringList, commands);
        SimulatorOptions options;
        options.Serial = "SIM0042";
        options.Firmware = "2.0.1";
        options.ManufacturerSerial = "MS-7";
        options.Voltmeter = 1.25;
        options.Frequency = 5000;
        options.Duty = 50;
        options.Load = 10;
        options.External = 4.2;
        SimulatedDevice device(options);
        QByteArray reply;
        // Three quarters into a cycle of the 5 kHz input: the input is low.
        for (const QString& command : commands)
            reply = device.Answer(command.toLatin1(), 0.00015);
        QTEST(reply, "lastReply");
    }

    void deviceRecordWithoutManufacturerSerial() {
        SimulatedDevice device{SimulatorOptions()};
        const QList<QByteArray> fields = device.Answer("U", 0).split(',');
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields.at(0), "*U");
        QCOMPARE(fields.at(5), "SIM0001");
    }

    void pulsesCountAndReset() {
        SimulatorOptions options;
        options.Frequency = 100;
        SimulatedDevice device(options);
        QCOMPARE(device.Answer("X", 2.0), "*X,200,100,7500,15000");
        QCOMPARE(device.Answer("W", 2.0), "OK");
        QCOMPARE(device.Answer("X", 2.5), "*X,50,100,7500,15000");
    }

    void thresholdBit() {
        SimulatorOptions options;
        options.Frequency = 1;
        options.Duty = 50;
        options.External = 0;
        SimulatedDevice device(options);
        QVERIFY(device.Answer("M", 0.25).endsWith(",08"));
        QVERIFY(device.Answer("M", 0.75).endsWith(",00"));
        device.Answer("D5.5", 1.0);
        QVERIFY(device.Answer("M", 1.25).endsWith(",00"));
    }

    void options_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::newRow("defaults") << QStringList{} << true;
        QTest::newRow("everything") << QStringList{"--serial",
                                                   "X1",
                                                   "--product",
                                                   "Wrenbox Lab",
                                                   "--firmware",
                                                   "3.1",
                                                   "--manufacturer-serial",
                                                   "M9",
                                                   "--voltmeter",
                                                   "-2.5",
                                                   "--frequency",
                                                   "50",
                                                   "--duty",
                                                   "10",
                                                   "--load",
                                                   "0",
                                                   "--external",
                                                   "15",
                                                   "--reply-delay",
                                                   "5",
                                                   "--pace-baud",
                                                   "57600",
                                                   "--record",
                                                   "/tmp/x",
                                                   "--silent-after",
                                                   "0",
                                                   "--hangup-after",
                                                   "3",
                                                   "--garbage-every",
                                                   "2",
                                                   "--split-replies",
                                                   "--amplitude",
                                                   "3.3"}
                                    << true;
        QTest::newRow("duty above 100") << QStringList{"--duty", "150"} << false;
        QTest::newRow("negative frequency") << QStringList{"--frequency", "-1"} << false;
        QTest::newRow("load not a number") << QStringList{"--load", "big"} << false;
        QTest::newRow("negative delay") << QStringList{"--reply-delay", "-5"} << false;
        QTest::newRow("hang up before anything") << QStringList{"--hangup-after", "0"} << false;
        QTest::newRow("garbage every 0") << QStringList{"--garbage-every", "0"} << false;
        QTest::newRow("comma in serial") << QStringList{"--serial", "A,B"} << false;
        QTest::newRow("empty serial") << QStringList{"--serial", ""} << false;
    }
    void options() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QCommandLineParser parser;
        SimulatorOptions::AddTo(parser);
        QVERIFY(parser.parse(QStringList{"wrenbox-sim"} + arguments));
        SimulatorOptions options;
        QString error;
        QCOMPARE(SimulatorOptions::FromParser(parser, &options, &error), valid);
        QCOMPARE(error.isEmpty(), valid);
        if (valid && !arguments.isEmpty()) {
            QCOMPARE(options.Serial, "X1");
            QCOMPARE(options.Product, "Wrenbox Lab");
            QCOMPARE(options.ManufacturerSerial, "M9");
            QCOMPARE(options.Voltmeter, -2.5);
            QCOMPARE(options.Load, 0.0);
            QCOMPARE(options.PaceBaud, 57600);
            QCOMPARE(options.SilentAfter, 0);
            QCOMPARE(options.HangupAfter, 3);
            QCOMPARE(options.GarbageEvery, 2);
            QVERIFY(options.SplitReplies);
            QCOMPARE(options.Amplitude, 3.3);
        }
    }

    void defaultsLookLikeAnInstrument() {
        const SimulatorOptions options;
        QCOMPARE(options.Serial, "SIM0001");
        QVERIFY(options.Product.startsWith("Wrenbox"));
        QCOMPARE(options.SilentAfter, -1);
        QCOMPARE(options.HangupAfter, -1);
        QCOMPARE(options.GarbageEvery, 0);
    }
};

QTEST_APPLESS_MAIN(TestSimDevice)
#include "tst_simdevice.moc"
