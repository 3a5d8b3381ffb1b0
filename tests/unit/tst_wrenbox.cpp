/*
 * Tests for the Wrenbox instrument class against PtyPeer, a device on a real pseudo-terminal that
 * records every command and answers through a replaceable responder. TestLog captures the log so
 * that messages can be checked. init opens the port and waits for the identity exchange, so each
 * test starts after exactly one command, "U". Feed writes one device line and returns only once
 * the instrument has reported handling it; the tests then inspect signals, the Voltmeter,
 * PowerSupply and CounterTimer models, and log lines. The tests cover parsing of the *U, *M and *X
 * records, skipping of duplicate measurements, command queuing and the work done on close and
 * reopen.
 */
#include "PtyPeer.h"
#include "TestLog.h"
#include "instrument/Wrenbox.h"
#include "support/Logging.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Prints NullableSingle for QCOMPARE, with enough digits to tell close float values apart.
char* toString(const NullableSingle& n) {
    return QTest::toString(n.HasValue() ? QString::number(n.SingleValue(), 'g', 9)
                                        : QStringLiteral("absent"));
}

namespace {

// An identity record with six comma-separated fields; its last field, "SN0042", is the serial that
// shortDeviceRecord expects to survive.
const QByteArray kDeviceRecord = "*U,HW2,WBX-100,UID-1,1.2.0,SN0042";

} // namespace

// The instrument object against a hand-driven device on a real pseudo-terminal: every record the
// tests need is written to the line exactly as given.
class TestWrenbox : public QObject {
    Q_OBJECT
private:
    // cleanup releases these explicitly: the instrument first, then the peer whose line it uses,
    // then the log.
    std::unique_ptr<TestLog> mLog;
    std::unique_ptr<PtyPeer> mPeer;
    std::unique_ptr<Wrenbox> mBox;

    // Everything logged so far, one entry per line, without timestamps.
    QStringList LogLines() const { return mLog->Lines(); }
    // Matches on the end of a line, so any prefix before the message does not matter.
    bool Logged(const QString& message) const {
        for (const QString& line : LogLines()) {
            if (line.endsWith(message))
                return true;
        }
        return false;
    }
    qsizetype LogIndex(const QString& message) const {
        const QStringList lines = LogLines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].endsWith(message))
                return i;
        }
        return -1;
    }

    // Delivers one line from the device and returns once the instrument object has handled it.
    void Feed(const QByteArray& line) {
        // The spy exists before the line is sent, so a reply handled at once is not missed.
        QSignalSpy handled(mBox.get(), &SynchronousSerial::ResponseAvailable);
        QVERIFY(mPeer->Send(line + "\r\n"));
        // Acknowledgements of commands may arrive in between; wait for this very line.
        const auto seen = [&] {
            for (const QList<QVariant>& call : handled) {
                // Argument 1 of ResponseAvailable is the received line without its "\r\n"; only an
                // exact match ends the wait.
                if (call.at(1).toString() == QString::fromUtf8(line))
                    return true;
            }
            return false;
        };
        // QTRY keeps the event loop running while it polls, for up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(seen(), 5000);
    }

    // Waits until the device has seen `count` commands in all.
    QStringList WaitForCommands(qsizetype count) {
        (void)QTest::qWaitFor([&] { return mPeer->Commands().size() >= count; }, 5000);
        return mPeer->Commands();
    }

private slots:
    // init runs before every test, so each test gets a fresh log, peer and instrument.
    void init() {
        mLog = std::make_unique<TestLog>();
        QVERIFY(mLog->IsValid());

        mPeer = std::make_unique<PtyPeer>();
        QVERIFY(mPeer->IsValid());
        // The device answers the identity request with its record and everything else with OK.
        mPeer->SetResponder([](const QString& command) -> QByteArray {
            return command == QLatin1String("U") ? kDeviceRecord + "\r\n" : QByteArray("OK\r\n");
        });
        mBox = std::make_unique<Wrenbox>();
        // The instrument opens the slave side of the pseudo-terminal that the peer drives.
        mBox->setPortName(mPeer->SlavePath());
        // The spy is created before Open, so the DeviceDataAvailable from the identity reply is
        // caught.
        QSignalSpy device(mBox.get(), &Wrenbox::DeviceDataAvailable);
        QVERIFY(mBox->Open());
        QVERIFY(device.wait(5000));
        // Open sends "U" and nothing else, which is why later tests skip the first command with
        // mid(1) or count from it.
        QCOMPARE(mPeer->Commands(), QStringList{"U"});
    }

    void cleanup() {
        mBox.reset();
        mPeer.reset();
        mLog.reset();
    }

    void lineSettings() {
        QCOMPARE(mBox->baudRate(), qint32(57600));
        QCOMPARE(mBox->dataBits(), QSerialPort::Data8);
        QCOMPARE(mBox->parity(), QSerialPort::NoParity);
        QCOMPARE(mBox->stopBits(), QSerialPort::OneStop);
        QCOMPARE(mBox->flowControl(), QSerialPort::NoFlowControl);
    }

    void deviceInformation_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QStringList>("expected");
        // Fields 2 to 6 become the part number, UID, firmware, serial and manufacturer serial, and
        // the "HW1" field is not reported. A six-field record gives "blank" as the manufacturer
        // serial.
        QTest::newRow("six fields") << QByteArray("*U,HW1,P-7,U-9,2.0,S123")
                                    << QStringList{"P-7", "U-9", "2.0", "S123", "blank"};
        QTest::newRow("seven fields")
            << QByteArray("*U,HW1,P-7,U-9,2.0,S123,M555") << QStringList{"P-7", "U-9", "2.0", "S123", "M555"};
        // Empty fields come through as empty strings rather than stopping the record.
        QTest::newRow("empty fields kept") << QByteArray("*U,,,,,") << QStringList{"", "", "", "", "blank"};
    }
    void deviceInformation() {
        QFETCH(QByteArray, record);
        QFETCH(QStringList, expected);
        QSignalSpy spy(mBox.get(), &Wrenbox::DeviceDataAvailable);
        Feed(record);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<Wrenbox*>(), mBox.get());
        QStringList got;
        for (int i = 1; i <= 5; ++i)
            got << spy.at(0).at(i).toString();
        QCOMPARE(got, expected);
        QCOMPARE(mBox->PartNumber(), expected[0]);
        QCOMPARE(mBox->UID(), expected[1]);
        QCOMPARE(mBox->FirmwareVersion(), expected[2]);
        QCOMPARE(mBox->SerialNumber(), expected[3]);
        QCOMPARE(mBox->ManufacturerSerialNumber(), expected[4]);
        QVERIFY(Logged(QStringLiteral("Process: U (DeviceData)")));
    }

    // With five fields the record is dropped, and the serial from init's record stays.
    void shortDeviceRecord() {
        QSignalSpy spy(mBox.get(), &Wrenbox::DeviceDataAvailable);
        Feed("*U,HW1,P-7,U-9,2.0");
        QCOMPARE(spy.count(), 0);
        QCOMPARE(mBox->SerialNumber(), QStringLiteral("SN0042"));
        QVERIFY(Logged(QStringLiteral(
            "ProcessUData ResponseArray expects 6 items but only has 5 Response =*U,HW1,P-7,U-9,2.0")));
    }

    void measurementRecord() {
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        QSignalSpy mode(mBox.get(), &Wrenbox::RegulationModeReported);
        // The fields after the tag are: 1 the voltmeter reading, 4 the supply voltage, 5 the
        // current, 6 the external voltage and 7 the hexadecimal status. Status 13 is 0x13, which
        // has bits 0, 1 and 4 set.
        Feed("*M,1.25,0,0,5.00,0.100,4.2,13");
        QVERIFY(Logged(QStringLiteral("Process: M (PowerSupplyData)")));

        QCOMPARE(voltmeter.count(), 1);
        QCOMPARE(voltmeter.at(0).at(0).value<Wrenbox*>(), mBox.get());
        QCOMPARE(voltmeter.at(0).at(1).value<NullableSingle>(), NullableSingle(1.25f));
        QCOMPARE(mBox->Voltmeter()->Voltage(), NullableSingle(1.25f));

        QCOMPARE(mode.count(), 1);
        QCOMPARE(mode.at(0).at(1).value<Wrenbox::RegulationMode>(), Wrenbox::RegulationMode::ConstantCurrent);

        QCOMPARE(supply.count(), 1);
        const QList<QVariant>& s = supply.at(0);
        QCOMPARE(s.at(0).value<Wrenbox*>(), mBox.get());
        QCOMPARE(s.at(1).value<NullableSingle>(), NullableSingle(5.0f));
        QCOMPARE(s.at(2).value<NullableSingle>(), NullableSingle(0.1f));
        // The power is the float product of the supply voltage and the current: 5.0f * 0.1f.
        QCOMPARE(s.at(3).value<NullableSingle>(), NullableSingle(5.0f * 0.1f));
        QCOMPARE(s.at(4).value<NullableSingle>(), NullableSingle(5.0f)); // 4.2 is raised to 5.0
        QCOMPARE(s.at(5).toBool(), false);                               // bit 3 clear
        QCOMPARE(s.at(6).toBool(), true);                                // bit 0 set
        QCOMPARE(mBox->PowerSupply()->ExternalVoltage(), NullableSingle(5.0f));
    }

    void statusField_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<Wrenbox::RegulationMode>("mode");
        QTest::addColumn<bool>("overThreshold");
        QTest::addColumn<bool>("externalPower");
        QTest::addColumn<bool>("tooShort");
        // Per the table, bit 1 must be set for any regulation mode, and then bit 4 picks constant
        // current over constant voltage. Bit 3 means over threshold and bit 0 means external
        // power: 0x1B sets all four.
        QTest::newRow("13: current mode")
            << QByteArray("13") << Wrenbox::RegulationMode::ConstantCurrent << false << true << false;
        QTest::newRow("03: voltage mode")
            << QByteArray("03") << Wrenbox::RegulationMode::ConstantVoltage << false << true << false;
        QTest::newRow("0B: voltage mode over threshold")
            << QByteArray("0B") << Wrenbox::RegulationMode::ConstantVoltage << true << true << false;
        QTest::newRow("1b lower case")
            << QByteArray("1b") << Wrenbox::RegulationMode::ConstantCurrent << true << true << false;
        QTest::newRow("08: threshold only")
            << QByteArray("08") << Wrenbox::RegulationMode::None << true << false << false;
        QTest::newRow("01: bit 1 missing")
            << QByteArray("01") << Wrenbox::RegulationMode::None << false << true << false;
        QTest::newRow("12: bit 0 missing")
            << QByteArray("12") << Wrenbox::RegulationMode::None << false << false << false;
        QTest::newRow("00") << QByteArray("00") << Wrenbox::RegulationMode::None << false << false << false;
        // A single digit still yields a mode ("3" gives constant voltage, "9" gives none), but
        // both flags read false and "PSCE.Bytes <> 2" is logged.
        QTest::newRow("3: single digit")
            << QByteArray("3") << Wrenbox::RegulationMode::ConstantVoltage << false << false << true;
        QTest::newRow("9: single digit")
            << QByteArray("9") << Wrenbox::RegulationMode::None << false << false << true;
    }
    void statusField() {
        QFETCH(QByteArray, status);
        QFETCH(Wrenbox::RegulationMode, mode);
        QFETCH(bool, overThreshold);
        QFETCH(bool, externalPower);
        QFETCH(bool, tooShort);
        QSignalSpy modeSpy(mBox.get(), &Wrenbox::RegulationModeReported);
        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        Feed("*M,1.00,0,0,5.00,0.100,12.0," + status);
        QCOMPARE(modeSpy.count(), 1);
        QCOMPARE(modeSpy.at(0).at(1).value<Wrenbox::RegulationMode>(), mode);
        QCOMPARE(supply.count(), 1);
        QCOMPARE(supply.at(0).at(5).toBool(), overThreshold);
        QCOMPARE(supply.at(0).at(6).toBool(), externalPower);
        // An external voltage of 12.0 is already above 5.0, so it passes unchanged.
        QCOMPARE(supply.at(0).at(4).value<NullableSingle>(), NullableSingle(12.0f));
        QCOMPARE(Logged(QStringLiteral("PSCE.Bytes <> 2, ") + QString::fromLatin1(status)), tooShort);
    }

    void duplicateMeasurementSkipped() {
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        QSignalSpy mode(mBox.get(), &Wrenbox::RegulationModeReported);
        // An *M record identical to the previous one is skipped whole: no voltmeter signal and no
        // mode signal.
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        QCOMPARE(voltmeter.count(), 1);
        QCOMPARE(mode.count(), 1);
        QVERIFY(Logged(QStringLiteral("Duplicate Data Skip: *M")));
        // Only the record just before counts: after 2.00 comes in between, the repeated 1.00
        // record is handled again, which makes three of each signal.
        Feed("*M,2.00,0,0,5.00,0.100,12.0,03");
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        QCOMPARE(voltmeter.count(), 3);
        QCOMPARE(mode.count(), 3);
    }

    // Equal *X records are handled twice, and the identity record is handled too, since only *M is
    // compared with its predecessor.
    void otherRecordsNeverSkipped() {
        QSignalSpy counter(mBox.get(), &Wrenbox::CounterTimerDataChanged);
        QSignalSpy device(mBox.get(), &Wrenbox::DeviceDataAvailable);
        Feed("*X,1,5000,150,300");
        Feed("*X,1,5000,150,300");
        Feed(kDeviceRecord);
        QCOMPARE(counter.count(), 2);
        QCOMPARE(device.count(), 1);
        QVERIFY(!Logged(QStringLiteral("Duplicate Data Skip: *X")));
    }

    // The instance is kept for the session's whole life: after contact is given up and the port
    // opened again, neither the last record nor the LED is sent through once more.
    void memoriesOutliveAReconnection() {
        // LEDVoltmeterDanger goes out as "L6" and LEDNormal as "L1", as the command lists below
        // show.
        mBox->ChangeLED(Wrenbox::LEDVoltmeterDanger);
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        // Waiting for an idle line ensures that the record and the L6 reply are handled before
        // contact is abandoned.
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsWaitingForResponse(), 5000);
        mBox->Abandon();
        QVERIFY(mBox->Open());
        // Reopening asks for identity again, which gives U, L6, U.
        QTRY_COMPARE_WITH_TIMEOUT(mPeer->Commands(), (QStringList{"U", "L6", "U"}), 5000);
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        QCOMPARE(voltmeter.count(), 0);
        QVERIFY(Logged(QStringLiteral("Duplicate Data Skip: *M")));
        mBox->ChangeLED(Wrenbox::LEDVoltmeterDanger);
        mBox->ChangeLED(Wrenbox::LEDNormal);
        // The repeated danger LED is not sent again; only "L1" follows, making four commands.
        QTRY_COMPARE_WITH_TIMEOUT(mPeer->Commands().size(), 4, 5000);
        QCOMPARE(mPeer->Commands().mid(3), QStringList{"L1"});
    }

    void forgetPreviousResponses() {
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        // ForgetPreviousResponses clears the remembered record, so the identical line that follows
        // is handled.
        mBox->ForgetPreviousResponses();
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        QCOMPARE(voltmeter.count(), 1);
    }

    void closeForgetsTheLastMeasurement() {
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        // Close forgets the last *M, so the same record after reopening is handled and sets the
        // voltage again.
        mBox->Close();
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 5000);
        QVERIFY(mBox->Open());
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        QCOMPARE(voltmeter.count(), 1);
        QCOMPARE(mBox->Voltmeter()->Voltage(), NullableSingle(1.0f));
    }

    void repliesAfterCloseLeaveTheModelsReset() {
        // Close sends "P0", and this responder answers it with a measurement, so a record arrives
        // while the port is closing.
        mPeer->SetResponder([](const QString& command) -> QByteArray {
            return command == QLatin1String("P0") ? QByteArray("*M,2.00,0,0,5.00,0.100,12.0,03\r\n")
                                                  : QByteArray("OK\r\n");
        });
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        mBox->Close();
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 5000);
        // The late record is logged as ignored, and the voltmeter keeps the absent value that
        // Close set.
        QVERIFY(Logged(QStringLiteral("Closing, Ignored: *M,2.00,0,0,5.00,0.100,12.0,03")));
        QVERIFY(mBox->Voltmeter()->Voltage().IsNull());
    }

    void tagIgnoresLetterCase() {
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        QSignalSpy counter(mBox.get(), &Wrenbox::CounterTimerDataChanged);
        // Lower-case tags are handled like upper-case ones.
        Feed("*m,2.50,0,0,5.00,0.100,12.0,03");
        Feed("*x,1,5000,150,300");
        QCOMPARE(voltmeter.count(), 1);
        QCOMPARE(counter.count(), 1);
        QCOMPARE(mBox->Voltmeter()->Voltage(), NullableSingle(2.5f));
    }

    void counterRecord() {
        QSignalSpy counter(mBox.get(), &Wrenbox::CounterTimerDataChanged);
        Feed("*X,12,5000,150,300");
        QVERIFY(Logged(QStringLiteral("Process: X (CounterTimerData)")));
        QCOMPARE(counter.count(), 1);
        const QList<QVariant>& c = counter.at(0);
        QCOMPARE(c.at(0).value<Wrenbox*>(), mBox.get());
        // The expected values are 5000, 200, 100, 100, 50 and 12. The period ticks scale by two
        // thirds: 300 ticks give 200 here and 750 give 500 below. The pulse count 12 comes through
        // as it was sent.
        const QList<float> expected{5000, 200, 100, 100, 50, 12};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(c.at(i + 1).value<NullableSingle>(), NullableSingle(expected[i]));
    }

    // Damaged records are logged and dropped whole; nothing reaches the models.
    void badRecords_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("short X")
            << QByteArray("*X,5,100")
            << "ProcessXData ResponseArray expects 5 items but only has 3 Response =*X,5,100";
        QTest::newRow("short M")
            << QByteArray("*M,1.0,0,0,5.0")
            << "ProcessMData ResponseArray expects 8 items but only has 5 Response =*M,1.0,0,0,5.0";
        QTest::newRow("unknown") << QByteArray("OK") << "Process: Unknown Response = OK";
        QTest::newRow("unknown tag") << QByteArray("*Q,1,2,3") << "Process: Unknown Response = *Q,1,2,3";
        // An empty line is reported as an unknown response with nothing after the '='.
        QTest::newRow("empty line") << QByteArray("") << "Process: Unknown Response = ";
        QTest::newRow("voltmeter not a number") << QByteArray("*M,?.??,0,0,5.00,0.100,12.0,03")
                                                << "ProcessMData ResponseArray item 1 is not a number, "
                                                   "record dropped Response =*M,?.??,0,0,5.00,0.100,12.0,03";
        QTest::newRow("current not a number") << QByteArray("*M,1.00,0,0,5.00,abc,12.0,03")
                                              << "ProcessMData ResponseArray item 5 is not a number, record "
                                                 "dropped Response =*M,1.00,0,0,5.00,abc,12.0,03";
        QTest::newRow("external empty") << QByteArray("*M,1.00,0,0,5.00,0.1,,03")
                                        << "ProcessMData ResponseArray item 6 is not a number, record "
                                           "dropped Response =*M,1.00,0,0,5.00,0.1,,03";
        QTest::newRow("status not hex") << QByteArray("*M,1.00,0,0,5.00,0.1,12.0,ZZ")
                                        << "ProcessMData ResponseArray item 7 is not a number, record "
                                           "dropped Response =*M,1.00,0,0,5.00,0.1,12.0,ZZ";
        QTest::newRow("status empty") << QByteArray("*M,1.00,0,0,5.00,0.1,12.0,")
                                      << "ProcessMData ResponseArray item 7 is not a number, record dropped "
                                         "Response =*M,1.00,0,0,5.00,0.1,12.0,";
        QTest::newRow("voltage not finite") << QByteArray("*M,nan,0,0,5.00,0.1,12.0,03")
                                            << "ProcessMData ResponseArray item 1 is not a number, record "
                                               "dropped Response =*M,nan,0,0,5.00,0.1,12.0,03";
        // 1e39 is beyond the float range and is rejected in the same way as text that does not
        // parse.
        QTest::newRow("voltage beyond 32 bits") << QByteArray("*M,1e39,0,0,5.00,0.1,12.0,03")
                                                << "ProcessMData ResponseArray item 1 is not a number, "
                                                   "record dropped Response =*M,1e39,0,0,5.00,0.1,12.0,03";
        // The frequency count must be an integer; 50.5 drops the record.
        QTest::newRow("count not an integer") << QByteArray("*X,1,50.5,150,300")
                                              << "ProcessXData ResponseArray item 2 is not a number, record "
                                                 "dropped Response =*X,1,50.5,150,300";
        QTest::newRow("negative high ticks")
            << QByteArray("*X,12,52000,-1,3")
            << "ProcessXData ResponseArray item 3 is negative, record dropped "
               "Response =*X,12,52000,-1,3";
        QTest::newRow("negative period ticks") << QByteArray("*X,12,5000,150,-300")
                                               << "ProcessXData ResponseArray item 4 is negative, record "
                                                  "dropped Response =*X,12,5000,150,-300";
        QTest::newRow("negative frequency count") << QByteArray("*X,12,-5000,150,300")
                                                  << "ProcessXData ResponseArray item 2 is negative, record "
                                                     "dropped Response =*X,12,-5000,150,300";
        // -1 is the instrument's word for "no pulse count"; below that the record is damaged.
        QTest::newRow("pulse count below -1") << QByteArray("*X,-2,5000,150,300")
                                              << "ProcessXData ResponseArray item 1 is negative, record "
                                                 "dropped Response =*X,-2,5000,150,300";
        QTest::newRow("ticks garbled") << QByteArray("*X,1,5000,1?0,300")
                                       << "ProcessXData ResponseArray item 3 is not a number, record dropped "
                                          "Response =*X,1,5000,1?0,300";
    }
    void badRecords() {
        QFETCH(QByteArray, line);
        QFETCH(QString, logLine);
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        Feed("*X,12,5000,150,300");
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        QSignalSpy counter(mBox.get(), &Wrenbox::CounterTimerDataChanged);
        QSignalSpy mode(mBox.get(), &Wrenbox::RegulationModeReported);
        QSignalSpy device(mBox.get(), &Wrenbox::DeviceDataAvailable);
        Feed(line);
        QVERIFY2(Logged(logLine), qPrintable(LogLines().join(QLatin1Char('\n'))));
        QCOMPARE(voltmeter.count() + supply.count() + counter.count() + mode.count() + device.count(), 0);
        // The models still hold the values from the two good records fed at the start of this
        // test, GoodFrequencyCount included.
        QCOMPARE(mBox->Voltmeter()->Voltage(), NullableSingle(1.0f));
        QCOMPARE(mBox->PowerSupply()->ActualCurrent(), NullableSingle(0.1f));
        QCOMPARE(mBox->PowerSupply()->ExternalVoltage(), NullableSingle(12.0f));
        QCOMPARE(mBox->CounterTimer()->Frequency(), NullableSingle(5000.0f));
        QCOMPARE(mBox->CounterTimer()->PulseCount(), NullableSingle(12.0f));
        QCOMPARE(mBox->CounterTimer()->GoodFrequencyCount(), 80);
    }

    // A pulse count of -1 says only that the count is not available: the rest of the record is used.
    void absentPulseCountKeepsTheRecord() {
        // A good record first, so the unchanged GoodFrequencyCount below can be compared with a
        // known value.
        Feed("*X,12,5000,150,300");
        QSignalSpy counter(mBox.get(), &Wrenbox::CounterTimerDataChanged);
        // With a pulse count of -1 the record is still used: the frequency is 2000 and 750 period
        // ticks give a period of 500.
        Feed("*X,-1,2000,150,750");
        QCOMPARE(counter.count(), 1);
        QCOMPARE(mBox->CounterTimer()->Frequency(), NullableSingle(2000.0f));
        QCOMPARE(mBox->CounterTimer()->Period(), NullableSingle(500.0f));
        QVERIFY(mBox->CounterTimer()->PulseCount().IsNull());
        QVERIFY(counter.at(0).at(6).value<NullableSingle>().IsNull());
        QCOMPARE(counter.at(0).at(1).value<NullableSingle>(), NullableSingle(2000.0f));
        QCOMPARE(mBox->CounterTimer()->GoodFrequencyCount(), 80);
        QVERIFY(!Logged("is negative, record dropped Response =*X,-1,2000,150,750"));
    }

    // Each number is in range but their product is not: the record is used and the power is
    // absent (regression: an infinite power was stored as a present reading and shown as "inf").
    void overflowingPowerIsAbsent() {
        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        // 5.00 * 1e38 exceeds the float range, so the power is absent, while the voltage and the
        // current are each stored as sent.
        Feed("*M,1.00,0,0,5.00,1e38,12.0,03");
        QCOMPARE(supply.count(), 1);
        QVERIFY(supply.at(0).at(3).value<NullableSingle>().IsNull());
        QVERIFY(mBox->PowerSupply()->ActualPower().IsNull());
        QCOMPARE(mBox->PowerSupply()->ActualVoltage(), NullableSingle(5.0f));
        QCOMPARE(mBox->PowerSupply()->ActualCurrent(), NullableSingle(1e38f));
    }

    // A short "*M" record is remembered before it is parsed, so its repeat counts as a duplicate.
    void shortMeasurementRemembered() {
        // A record this short fails to parse, yet its repeat is still logged as a duplicate.
        Feed("*M,1.0,0");
        Feed("*M,1.0,0");
        QVERIFY(Logged(QStringLiteral("Duplicate Data Skip: *M")));
    }

    void changeLED() {
        // Each call waits for the line to be idle, so the queue cannot merge two equal commands.
        const QList<int> values{6, 6, 4, 4, 6, 1};
        for (int value : values) {
            mBox->ChangeLED(value);
            QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsWaitingForResponse(), 5000);
        }
        // The pause lets any command still on its way reach the peer before the list is compared.
        QTest::qWait(100);
        // mid(1) skips the identity command that init sent.
        QCOMPARE(mPeer->Commands().mid(1), (QStringList{"L6", "L4", "L4", "L1"}));
    }

    // The session judges danger and a negative external supply on what the instrument reported,
    // not on the supply model's value, which never goes below 5 V.
    void reportedValuesReachTheSession_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<float>("voltmeter");
        QTest::addColumn<float>("external");
        QTest::newRow("negative external") << QByteArray("*M,1.00,0,0,5.00,0.1,-2.0,03") << 1.0f << -2.0f;
        QTest::newRow("low external") << QByteArray("*M,-30.00,0,0,5.00,0.1,0.3,03") << -30.0f << 0.3f;
        QTest::newRow("high external") << QByteArray("*M,2.50,0,0,5.00,0.1,24.0,03") << 2.5f << 24.0f;
    }
    void reportedValuesReachTheSession() {
        QFETCH(QByteArray, record);
        QFETCH(float, voltmeter);
        QFETCH(float, external);
        // MDataProcessed carries the voltmeter reading and the external voltage as reported, while
        // the supply model raises the external voltage to at least 5.0.
        QSignalSpy spy(mBox.get(), &Wrenbox::MDataProcessed);
        Feed(record);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toFloat(), voltmeter);
        QCOMPARE(spy.at(0).at(2).toFloat(), external);
        QCOMPARE(mBox->PowerSupply()->ExternalVoltage(), NullableSingle(std::max(external, 5.0f)));
    }

    // A record asked for before the instrument answered the switch-on shows the output still off;
    // only records after that answer can tell of an over-current.
    void overCurrentOnlyAfterTheSwitchOnIsAnswered() {
        // The device answers polls by hand below, everything else at once.
        mPeer->SetResponder([](const QString& command) -> QByteArray {
            // An empty reply to "M" leaves the poll unanswered, so the line stays busy until the
            // test answers with Feed.
            return command == QLatin1String("M") ? QByteArray() : QByteArray("OK\r\n");
        });
        QSignalSpy over(mBox.get(), &Wrenbox::PowerSupplyCurrentSafetyLevelChanged);
        // The poll goes out first, and On(5.0f) queues its commands behind it.
        mBox->Write(QStringLiteral("M"), QString());
        mBox->PowerSupply()->On(5.0f);
        // The second command seen is the poll, so the switch-on is still waiting behind it.
        QTRY_COMPARE_WITH_TIMEOUT(mPeer->Commands().value(1), QString("M"), 5000);
        // The poll sent before the switch-on is answered late, with the output still at 0 V.
        Feed("*M,1.00,0,0,0.00,0.00,12.0,03");
        QCOMPARE(over.count(), 0);
        // Waits until "P1" has been sent and answered before feeding the record that should count.
        QTRY_VERIFY_WITH_TIMEOUT(mPeer->Commands().contains("P1") && !mBox->IsWaitingForResponse(), 5000);
        // Status 13 selects constant current, and together with a current of 1.50 this record
        // raises the over-current signal once, with true.
        Feed("*M,1.00,0,0,0.01,1.50,12.0,13");
        QCOMPARE(over.count(), 1);
        QCOMPARE(over.at(0).at(1).toBool(), true);
    }

    // Switching off, on and off again while the line is busy must leave the output off: the
    // newest switch command replaces a waiting one instead of being merged into the older place.
    void quickSwitchingEndsWithTheLastState() {
        mPeer->SetResponder([](const QString& command) -> QByteArray {
            // An unanswered "X" keeps the line busy while Off, On and Off queue up behind it.
            return command == QLatin1String("X") ? QByteArray() : QByteArray("OK\r\n");
        });
        mBox->Write(QStringLiteral("X"), QString());
        mBox->PowerSupply()->Off();
        mBox->PowerSupply()->On(5.0f);
        mBox->PowerSupply()->Off();
        // Only one switch command waits, and it is "P0".
        QCOMPARE(mBox->QueuedCommands().filter(QRegularExpression("^P")), QStringList{"P0"});
        // A raw Send answers the pending "X" to free the line; Feed would wait for a handled line.
        QVERIFY(mPeer->Send("*X,1,1,1,1\r\n"));
        // Once the queue has drained and no reply is awaited, the last switch the device saw must
        // be "P0".
        QTRY_VERIFY_WITH_TIMEOUT(mBox->QueuedCommands().isEmpty() && !mBox->IsWaitingForResponse(), 5000);
        QCOMPARE(mPeer->Commands().filter(QRegularExpression("^P")).last(), QString("P0"));
    }

    void modelCommandsReachTheLine() {
        const qsizetype before = mPeer->Commands().size();
        mBox->CounterTimer()->SetThresholdVoltage(1.7f);
        mBox->CounterTimer()->ResetPulseCount();
        mBox->PowerSupply()->On(3.3f);
        mBox->SetSerialNumber(QStringLiteral("SN77"));
        mBox->GetDeviceInformation();
        // The expected commands in call order: threshold 1.7 gives "D1.70", the pulse reset gives
        // "W", On(3.3f) gives "V3.30", "I1.50" and "P1", then "$SN77" and "U".
        QCOMPARE(WaitForCommands(before + 7).mid(before),
                 (QStringList{"D1.70", "W", "V3.30", "I1.50", "P1", "$SN77", "U"}));
    }

    void enableDataStream() {
        QVERIFY(!mBox->IsDataStreamEnabled());
        mBox->EnableDataStream(true);
        QVERIFY(mBox->IsDataStreamEnabled());
        const qsizetype before = mPeer->Commands().size();
        // Once streaming, the instrument polls with "M", "X" and "S"; the test waits for "S" and
        // then checks for the other two.
        QTRY_VERIFY_WITH_TIMEOUT(mPeer->Commands().mid(before).contains(QStringLiteral("S")), 5000);
        const QStringList polled = mPeer->Commands().mid(before);
        QVERIFY(polled.contains(QStringLiteral("M")));
        QVERIFY(polled.contains(QStringLiteral("X")));
        mBox->EnableDataStream(false);
        QVERIFY(!mBox->IsDataStreamEnabled());
        // Gives commands already underway time to arrive before the count is taken.
        QTest::qWait(100);
        const qsizetype stopped = mPeer->Commands().size();
        // Three X-poll intervals pass with no new command once streaming is off.
        QTest::qWait(Wrenbox::kGetXDataInterval * 3);
        QCOMPARE(mPeer->Commands().size(), stopped);
    }

    void closeOpenPortSendsP0AndResets() {
        Feed("*M,1.00,0,0,5.00,0.100,12.0,03");
        Feed("*X,12,5000,150,300");
        mBox->EnableDataStream(true);
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        QSignalSpy counter(mBox.get(), &Wrenbox::CounterTimerDataChanged);
        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        mBox->Close();
        // Close turns streaming off and resets the models at once: each model emits one signal
        // carrying an absent value.
        QVERIFY(!mBox->IsDataStreamEnabled());
        QCOMPARE(voltmeter.count(), 1);
        QCOMPARE(counter.count(), 1);
        QCOMPARE(supply.count(), 1);
        QVERIFY(voltmeter.at(0).at(1).value<NullableSingle>().IsNull());
        QVERIFY(counter.at(0).at(1).value<NullableSingle>().IsNull());
        QVERIFY(supply.at(0).at(1).value<NullableSingle>().IsNull());
        QVERIFY(mBox->Voltmeter()->Voltage().IsNull());
        // The port itself closes later, after "P0" has been sent.
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 5000);
        // Both the instrument's own IsOpen and the serial port's isOpen must report closed.
        QVERIFY(!mBox->isOpen());
        QCOMPARE(mPeer->Commands().last(), QStringLiteral("P0"));
        QVERIFY(Logged(QStringLiteral("Close Serial Port")));
    }

    void closeClosedPortSendsNothing() {
        mBox->Close();
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 5000);
        const qsizetype before = mPeer->Commands().size();
        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        // A second Close still resets the supply model (one signal), but it sends nothing and does
        // not log a skipped "P0".
        mBox->Close();
        QCOMPARE(supply.count(), 1);
        QTest::qWait(200);
        QCOMPARE(mPeer->Commands().size(), before);
        QVERIFY(!Logged(QStringLiteral("Serial Is Not Open, Skip Command: P0")));
    }

    void openFailureStillAsksForDevice() {
        Wrenbox box;
        // The port name points into the log's folder at a file that does not exist, so opening
        // fails.
        box.setPortName(QDir(mLog->Path()).filePath(QStringLiteral("no-such-device")));
        QVERIFY(!box.Open());
        QVERIFY(!box.IsOpen());
        QVERIFY(Logged(QStringLiteral("Serial Port Open = False")));
        // Even after the failed open the identity request is attempted, and it is logged as
        // skipped.
        QVERIFY(Logged(QStringLiteral("Serial Is Not Open, Skip Command: U")));
    }
};

QTEST_GUILESS_MAIN(TestWrenbox)
#include "tst_wrenbox.moc"
