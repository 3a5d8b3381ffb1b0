/*
 * Drives a Wrenbox instrument object against a SimulatorThread that serves it on a pseudo-terminal
 * path. Each test checks up to four things: which commands the simulator received, which signals
 * the object emitted, what its voltmeter, counter and supply models hold, and what the TestLog
 * text records. init gives every test a fresh log. Most tests then call Connect, which starts the
 * simulator, opens the object and waits for DeviceDataAvailable before anything else is sent.
 * Replies arrive asynchronously, so the tests mostly poll with the QTRY macros and bounded
 * timeouts. SimulatorOptions choose the simulated readings, the reply delay, damaged replies and
 * silence.
 */
#include "TestLog.h"
#include "instrument/Wrenbox.h"
#include "sim/SimulatedDevice.h"
#include "sim/SimulatorThread.h"
#include "support/Logging.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Lets failed comparisons of NullableSingle print a value. An empty one prints as "absent", and
// others print with nine significant digits so that float rounding shows; for example, 3.3f prints
// as 3.29999995.
char* toString(const NullableSingle& n) {
    return QTest::toString(n.HasValue() ? QString::number(n.SingleValue(), 'g', 9)
                                        : QStringLiteral("absent"));
}

// The instrument object against the simulated instrument on a real pseudo-terminal.
class TestWrenboxEndToEnd : public QObject {
    Q_OBJECT
private:
    // Created anew by init for each test, so LogText only ever holds what was logged during the
    // current test.
    std::unique_ptr<TestLog> mLog;
    // Set by Connect or directly by a test; it stays null in tests that build their own
    // simulators, which is why cleanup checks it before calling Stop.
    std::unique_ptr<SimulatorThread> mSimulator;
    // Set only through Connect (or reused after it), so tests that build their own Wrenbox leave
    // it null and cleanup's reset is then a no-op.
    std::unique_ptr<Wrenbox> mBox;

    QString LogText() const { return mLog->Text(); }

    // Starts the simulator with the options and opens a fresh instrument object on it, waiting for
    // the device information.
    void Connect(const SimulatorOptions& options) {
        // Assigning replaces any simulator left from earlier in the same test.
        mSimulator = std::make_unique<SimulatorThread>(options);
        // Start hands back the terminal path, or an empty string with ErrorString saying why.
        const QString path = mSimulator->Start();
        QVERIFY2(!path.isEmpty(), qPrintable(mSimulator->ErrorString()));
        mBox = std::make_unique<Wrenbox>();
        mBox->setPortName(path);
        // The spy must exist before Open, because the reply to the identity request may be
        // processed as soon as the port is open.
        QSignalSpy device(mBox.get(), &Wrenbox::DeviceDataAvailable);
        QVERIFY(mBox->Open());
        QVERIFY(device.wait(5000));
    }

    // Counts exact matches only; for example, {"M", "X", "M"} with "M" gives 2.
    static qsizetype CountOf(const QStringList& list, const QString& item) { return list.count(item); }

private slots:
    void init() {
        mLog = std::make_unique<TestLog>();
        // Fails the test at once if the log could not be set up, so no test runs without a
        // readable log.
        QVERIFY(mLog->IsValid());
    }

    void cleanup() {
        // The object goes first, while its simulator is still running, and the log goes last,
        // after everything that could write to it is gone.
        mBox.reset();
        if (mSimulator)
            mSimulator->Stop();
        mSimulator.reset();
        mLog.reset();
    }

    void openAsksForDeviceInformation_data() {
        QTest::addColumn<QString>("manufacturerSerial");
        QTest::addColumn<QString>("expected");
        // An absent manufacturer serial is reported as the text "blank", while a given one passes
        // through unchanged.
        QTest::newRow("without manufacturer serial") << QString() << "blank";
        QTest::newRow("with manufacturer serial") << "MFG-314"
                                                  << "MFG-314";
    }
    void openAsksForDeviceInformation() {
        QFETCH(QString, manufacturerSerial);
        QFETCH(QString, expected);
        SimulatorOptions options;
        options.Serial = QStringLiteral("SIM4242");
        options.Firmware = QStringLiteral("3.1.4");
        options.ManufacturerSerial = manufacturerSerial;
        mSimulator = std::make_unique<SimulatorThread>(options);
        const QString path = mSimulator->Start();
        QVERIFY(!path.isEmpty());

        // A local object, not Connect, so the first signal argument can be compared against this
        // object's own address.
        Wrenbox box;
        box.setPortName(path);
        QSignalSpy device(&box, &Wrenbox::DeviceDataAvailable);
        QVERIFY(box.Open());
        QVERIFY(box.IsOpen());
        QVERIFY(device.wait(5000));
        // Opening yields exactly one device report.
        QCOMPARE(device.count(), 1);
        // A SimulatedDevice built from the same options gives the UID the simulator will report,
        // so the test does not need to know how it is formed.
        const SimulatedDevice reference(options);
        const QList<QVariant>& call = device.at(0);
        QCOMPARE(call.at(0).value<Wrenbox*>(), &box);
        QCOMPARE(call.at(1).toString(), QStringLiteral("WBX-100"));
        QCOMPARE(call.at(2).toString(), reference.UID());
        QCOMPARE(call.at(3).toString(), QStringLiteral("3.1.4"));
        QCOMPARE(call.at(4).toString(), QStringLiteral("SIM4242"));
        QCOMPARE(call.at(5).toString(), expected);
        // Opening sends only the identity request "U" and nothing else.
        QCOMPARE(mSimulator->ReceivedCommands(), QStringList{"U"});
        QVERIFY(LogText().contains(QStringLiteral("Process: U (DeviceData)")));
    }

    void dataStreamUpdatesModels() {
        SimulatorOptions options;
        options.Voltmeter = 3.3;
        options.Frequency = 1000.0;
        options.Duty = 25.0;
        options.External = 12.0;
        Connect(options);
        QSignalSpy voltmeter(mBox.get(), &Wrenbox::VoltmeterDataChanged);
        QSignalSpy counter(mBox.get(), &Wrenbox::CounterTimerDataChanged);
        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        QSignalSpy mode(mBox.get(), &Wrenbox::RegulationModeReported);
        // Streaming starts the periodic polls; "S" is waited for first, and by then "M" and "X"
        // must also have gone out.
        mBox->EnableDataStream(true);

        QTRY_VERIFY_WITH_TIMEOUT(mSimulator->ReceivedCommands().contains(QStringLiteral("S")), 10000);
        const QStringList received = mSimulator->ReceivedCommands();
        QVERIFY(received.contains(QStringLiteral("M")));
        QVERIFY(received.contains(QStringLiteral("X")));

        // The options are doubles but the models hold floats, so the expected value is 3.3f and
        // not 3.3.
        QTRY_COMPARE_WITH_TIMEOUT(mBox->Voltmeter()->Voltage(), NullableSingle(3.3f), 5000);
        QVERIFY(voltmeter.count() >= 1);
        QTRY_COMPARE_WITH_TIMEOUT(mBox->CounterTimer()->Frequency(), NullableSingle(1000.0f), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(mBox->CounterTimer()->DutyCycle(), NullableSingle(25.0f), 5000);
        // Checked without waiting, because once frequency and duty have matched, the period is
        // expected to be set too; with these options it also equals 1000.
        QCOMPARE(mBox->CounterTimer()->Period(), NullableSingle(1000.0f));
        QVERIFY(counter.count() >= 1);
        QCOMPARE(mBox->PowerSupply()->ExternalVoltage(), NullableSingle(12.0f));
        // An external supply is present (12 V), yet the output reads 0 because the supply was
        // never switched on.
        QVERIFY(mBox->PowerSupply()->IsExternalPowerConnected());
        QCOMPARE(mBox->PowerSupply()->ActualVoltage(), NullableSingle(0.0f));
        QVERIFY(supply.count() >= 1);
        QVERIFY(mode.count() >= 1);
        // The second signal argument is the mode, while the first is the emitting object.
        QCOMPARE(mode.last().at(1).value<Wrenbox::RegulationMode>(),
                 Wrenbox::RegulationMode::ConstantVoltage);

        // An unchanged instrument repeats its measurement record, which is skipped. The skip is
        // logged only with an exchange the log shows (repeats once per 2 s), and the counter input
        // flips the record's status bit between polls: a logged repeat can take several seconds.
        QTRY_VERIFY_WITH_TIMEOUT(LogText().contains(QStringLiteral("Duplicate Data Skip: *M")), 20000);

        // A change at the instrument reaches the models.
        mSimulator->SetVoltmeter(7.25);
        // Only the changed value is waited for, because the models update from the stream and not
        // from the simulator call.
        QTRY_COMPARE_WITH_TIMEOUT(mBox->Voltmeter()->Voltage(), NullableSingle(7.25f), 5000);
        QCOMPARE(mBox->Voltmeter()->MaxVoltage(), NullableSingle(7.25f));
        // The models keep extremes: 3.3 came first and 7.25 later, so the minimum stays at 3.3 and
        // the maximum moves to 7.25.
        QCOMPARE(mBox->Voltmeter()->MinVoltage(), NullableSingle(3.3f));
    }

    void supplyOutputFollowsSettings() {
        SimulatorOptions options;
        options.Load = 10.0;
        options.External = 12.0;
        Connect(options);
        QSignalSpy mode(mBox.get(), &Wrenbox::RegulationModeReported);
        QSignalSpy overCurrent(mBox.get(), &Wrenbox::PowerSupplyCurrentSafetyLevelChanged);
        mBox->EnableDataStream(true);
        mBox->PowerSupply()->On(5.0f);
        QTRY_COMPARE_WITH_TIMEOUT(mBox->PowerSupply()->ActualVoltage(), NullableSingle(5.0f), 5000);
        // With a 10 load at 5 V, the current follows as 5 / 10 = 0.5.
        QCOMPARE(mBox->PowerSupply()->ActualCurrent(), NullableSingle(0.5f));
        QCOMPARE(mode.last().at(1).value<Wrenbox::RegulationMode>(),
                 Wrenbox::RegulationMode::ConstantVoltage);

        // A load that asks for more than the current limit: regulation changes to constant
        // current, and the collapsed output voltage counts as over current.
        mSimulator->SetLoad(0.1);
        // The test waits on the newest report, because earlier reports in the spy still say
        // constant voltage.
        QTRY_COMPARE_WITH_TIMEOUT(mode.last().at(1).value<Wrenbox::RegulationMode>(),
                                  Wrenbox::RegulationMode::ConstantCurrent, 5000);
        // The over-current level changes exactly once, and its second argument says it is now
        // raised.
        QTRY_COMPARE_WITH_TIMEOUT(overCurrent.count(), 1, 5000);
        QCOMPARE(overCurrent.at(0).at(1).toBool(), true);
        // A collapsed output, well under the 5 V that was asked for.
        QVERIFY(mBox->PowerSupply()->ActualVoltage().SingleValue() < 0.6f);
    }

    // With an instrument slower than the poll timers, each poll waits at most once in the queue.
    void slowInstrumentBoundsTheQueue() {
        SimulatorOptions options;
        // A 220 ms reply delay makes the instrument, not the timers, set the pace.
        options.ReplyDelayMs = 220;
        Connect(options);
        QSignalSpy unresponsive(mBox.get(), &SynchronousSerial::UnresponsiveStatusChanged);
        mBox->EnableDataStream(true);
        // Settings changed in a hurry leave only the newest value of each waiting.
        for (int i = 0; i < 20; ++i)
            mBox->PowerSupply()->SetOutputVoltage(1.0f + 0.1f * float(i));

        int samples = 0;
        int busiest = 0;
        QElapsedTimer clock;
        clock.start();
        // Samples the queue about every 5 ms for 2.5 s, so a short-lived pile-up would still be
        // seen.
        while (clock.elapsed() < 2500) {
            const QStringList queued = mBox->QueuedCommands();
            QVERIFY2(CountOf(queued, QStringLiteral("M")) <= 1, qPrintable(queued.join(' ')));
            QVERIFY2(CountOf(queued, QStringLiteral("X")) <= 1, qPrintable(queued.join(' ')));
            QVERIFY2(CountOf(queued, QStringLiteral("S")) <= 1, qPrintable(queued.join(' ')));
            // Four leaves room for one each of M, X and S plus one pending setting.
            QVERIFY2(queued.size() <= 4, qPrintable(queued.join(' ')));
            busiest = std::max(busiest, int(queued.size()));
            ++samples;
            QTest::qWait(5);
        }
        // Confirms the loop really sampled often; 2500 ms at 5 ms per pass gives at most about 500
        // samples.
        QVERIFY(samples > 50);
        QVERIFY(busiest >= 2); // the instrument really was the bottleneck
        QCOMPARE(unresponsive.count(), 0);
        const QStringList received = mSimulator->ReceivedCommands();
        QVERIFY(received.contains(QStringLiteral("M")));
        QVERIFY(received.contains(QStringLiteral("X")));
        QVERIFY(received.contains(QStringLiteral("S")));
        // One exchange at a time: no more commands than the reply time allows.
        QVERIFY2(received.size() <= 2500 / options.ReplyDelayMs + 3, qPrintable(received.join(' ')));
        // Only the first and the last of the hurried voltages can have reached the instrument.
        qsizetype voltages = 0;
        for (const QString& command : received)
            voltages += command.startsWith(QLatin1Char('V'));
        // The loop sends 1.0 to 2.9 in steps of 0.1; its last value, 1.0 + 0.1 * 19 = 2.9, goes
        // out formatted as "V2.90".
        QVERIFY(voltages <= 2);
        QVERIFY(received.contains(QStringLiteral("V2.90")));
    }

    // Damaged replies are logged and dropped; the models only ever hold the instrument's values.
    void garbageNeverReachesTheModels() {
        SimulatorOptions options;
        options.Voltmeter = 4.5;
        options.Frequency = 2000.0;
        options.External = 9.0;
        // Every second reply is damaged.
        options.GarbageEvery = 2;
        Connect(options);
        QList<NullableSingle> voltages;
        QList<NullableSingle> frequencies;
        QList<NullableSingle> externals;
        // The lambdas capture the local lists by reference, with this as context, and only record
        // the value under test from each signal.
        connect(mBox.get(), &Wrenbox::VoltmeterDataChanged, this,
                [&](Wrenbox*, const NullableSingle& v, const NullableSingle&, const NullableSingle&,
                    const NullableSingle&) { voltages << v; });
        connect(mBox.get(), &Wrenbox::CounterTimerDataChanged, this,
                [&](Wrenbox*, const NullableSingle& f, const NullableSingle&, const NullableSingle&,
                    const NullableSingle&, const NullableSingle&,
                    const NullableSingle&) { frequencies << f; });
        connect(mBox.get(), &Wrenbox::PowerSupplyDataChanged, this,
                [&](Wrenbox*, const NullableSingle&, const NullableSingle&, const NullableSingle&,
                    const NullableSingle& e, bool, bool) { externals << e; });
        mBox->EnableDataStream(true);

        // Waits until all three kinds of damage have been logged: a non-numeric field, an
        // unrecognised record, and a wrong item count for one of the two record types.
        QTRY_VERIFY_WITH_TIMEOUT(
            LogText().contains(QStringLiteral("is not a number, record dropped")) &&
                LogText().contains(QStringLiteral("Process: Unknown Response = *Q,0,0,0")) &&
                (LogText().contains(QStringLiteral("expects 8 items")) ||
                 LogText().contains(QStringLiteral("expects 5 items"))),
            15000);
        QTRY_VERIFY_WITH_TIMEOUT(voltages.size() >= 2 && frequencies.size() >= 2, 10000);
        // Stops polling and lets 300 ms pass so that late signals land before the lists are read.
        mBox->EnableDataStream(false);
        QTest::qWait(300);

        for (const NullableSingle& v : voltages)
            QCOMPARE(v, NullableSingle(4.5f));
        // A frequency can be absent in a valid record, so only present values are compared.
        for (const NullableSingle& f : frequencies) {
            if (f.HasValue())
                QCOMPARE(f, NullableSingle(2000.0f));
        }
        for (const NullableSingle& e : externals)
            QCOMPARE(e, NullableSingle(9.0f));
        // Equal extremes show that no damaged value ever got into the minimum/maximum tracking.
        QCOMPARE(mBox->Voltmeter()->MaxVoltage(), NullableSingle(4.5f));
        QCOMPARE(mBox->Voltmeter()->MinVoltage(), NullableSingle(4.5f));
        QVERIFY(mBox->IsOpen());
        QVERIFY(!mBox->IsUnresponsive());
    }

    // Every command queued before Close reaches the instrument, "P0" last, and only then does
    // the port close.
    void closeDrainsTheQueue() {
        SimulatorOptions options;
        // A 60 ms reply delay lets the settings below pile up in the queue.
        options.ReplyDelayMs = 60;
        Connect(options);
        mBox->EnableDataStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(mSimulator->ReceivedCommands().contains(QStringLiteral("M")), 5000);

        mBox->PowerSupply()->SetOutputVoltage(4.0f);
        mBox->CounterTimer()->SetThresholdVoltage(2.5f);
        mBox->ChangeLED(Wrenbox::LEDBlink);
        mBox->CounterTimer()->ResetPulseCount();
        const QStringList queued = mBox->QueuedCommands();
        // At least three of the four settings must still be waiting, or the drain would not be
        // tested.
        QVERIFY2(queued.size() >= 3, qPrintable(queued.join(' ')));

        QSignalSpy supply(mBox.get(), &Wrenbox::PowerSupplyDataChanged);
        // Close returns at once: streaming stops and the supply model is cleared with one signal,
        // but the port stays open until the queue drains.
        mBox->Close();
        QVERIFY(!mBox->IsDataStreamEnabled());
        QCOMPARE(supply.count(), 1);
        QVERIFY(supply.at(0).at(1).value<NullableSingle>().IsNull());
        QVERIFY(mBox->IsOpen());

        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 10000);
        // Both the object's IsOpen and the lower-case isOpen must report closed.
        QVERIFY(!mBox->isOpen());
        const QStringList received = mSimulator->ReceivedCommands();
        // "P0" is queued behind the earlier settings, so it arrives last.
        QCOMPARE(received.last(), QStringLiteral("P0"));
        for (const QString& command :
             {QStringLiteral("V4.00"), QStringLiteral("D2.50"), QStringLiteral("L4"), QStringLiteral("W")})
            QVERIFY2(received.contains(command), qPrintable(command));
        const QString log = LogText();
        QVERIFY(log.contains(QStringLiteral("Waiting For Queue To Clear")));
        // The port closed after the answer to "P0" had been read.
        const qsizetype p0 = log.lastIndexOf(QStringLiteral("Send: P0"));
        const qsizetype answer = log.indexOf(QStringLiteral("Response: OK"), p0);
        const qsizetype closed = log.indexOf(QStringLiteral("Close Serial Port"), p0);
        QVERIFY(p0 >= 0);
        QVERIFY(answer > p0);
        QVERIFY(closed > answer);
    }

    void closeWhileUnresponsive() {
        SimulatorOptions options;
        // The simulator answers once and then goes silent.
        options.SilentAfter = 1; // answers the identity request only
        Connect(options);
        QSignalSpy unresponsive(mBox.get(), &SynchronousSerial::UnresponsiveStatusChanged);
        mBox->PowerSupply()->SetOutputVoltage(3.0f);
        mBox->CounterTimer()->SetThresholdVoltage(2.0f);
        // "V3.00" is sent and never answered, which trips the unresponsive state.
        QVERIFY(unresponsive.wait(5000));
        QCOMPARE(unresponsive.at(0).at(1).toBool(), true);
        QVERIFY(mBox->IsUnresponsive());

        mBox->Close();
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 2000);
        QVERIFY(!mBox->isOpen());
        // On an unresponsive instrument, Close empties the queue instead of waiting for it to
        // drain.
        QVERIFY(mBox->QueuedCommands().isEmpty());
        // The command in flight got there; the queued threshold and "P0" were dropped.
        const QStringList received = mSimulator->ReceivedCommands();
        QCOMPARE(received, (QStringList{"U", "V3.00"}));
        // No drain was attempted.
        QVERIFY(!LogText().contains(QStringLiteral("Waiting For Queue To Clear")));
    }

    void unpluggedWhileStreaming() {
        Connect(SimulatorOptions());
        QSignalSpy unresponsive(mBox.get(), &SynchronousSerial::UnresponsiveStatusChanged);
        mBox->EnableDataStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(mBox->Voltmeter()->Voltage().HasValue(), 5000);
        // The simulator drops the terminal mid-stream.
        mSimulator->Hangup();
        // Exactly one change to unresponsive, not one per failed poll.
        QTRY_COMPARE_WITH_TIMEOUT(unresponsive.count(), 1, 5000);
        QCOMPARE(unresponsive.at(0).at(1).toBool(), true);
        // What the owner does on loss of contact.
        mBox->EnableDataStream(false);
        mBox->Close();
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 2000);
        QVERIFY(mBox->Voltmeter()->Voltage().IsNull());
    }

    // After a close the same object connects again and streams as before.
    void reopenAfterClose() {
        Connect(SimulatorOptions());
        mBox->EnableDataStream(true);
        QTRY_VERIFY_WITH_TIMEOUT(mBox->Voltmeter()->Voltage().HasValue(), 5000);
        mBox->Close();
        QTRY_VERIFY_WITH_TIMEOUT(!mBox->IsOpen(), 5000);
        // Close clears the models, so an old reading cannot survive into the next connection.
        QVERIFY(mBox->Voltmeter()->Voltage().IsNull());

        QSignalSpy device(mBox.get(), &Wrenbox::DeviceDataAvailable);
        QVERIFY(mBox->Open());
        // The same object reopens on the same path and gets device information again.
        QVERIFY(device.wait(5000));
        mBox->EnableDataStream(true);
        // The last "*M" record is remembered across the reconnection, so an unchanged reading is
        // skipped; a changed one comes through.
        mSimulator->SetVoltmeter(6.5);
        QTRY_COMPARE_WITH_TIMEOUT(mBox->Voltmeter()->Voltage(), NullableSingle(6.5f), 5000);
    }

    // Two instruments in one process: the record one has just taken and the LED state one has
    // just been sent mean nothing to the other.
    void twoInstrumentsRememberApart() {
        // A counter input that stays low, so that both send the very same record.
        SimulatorOptions first;
        // A duty of zero holds the counter input low, so its status bit never flips and both
        // simulators produce identical records.
        first.Duty = 0.0;
        // A copy, so the serial number is the only difference.
        SimulatorOptions second = first;
        second.Serial = QStringLiteral("SIM0002");
        // Declared before the boxes, so the boxes are destroyed first when the test ends.
        const std::unique_ptr<SimulatorThread> sims[2] = {std::make_unique<SimulatorThread>(first),
                                                          std::make_unique<SimulatorThread>(second)};
        std::unique_ptr<Wrenbox> boxes[2];
        for (int i = 0; i < 2; ++i) {
            const QString path = sims[i]->Start();
            QVERIFY2(!path.isEmpty(), qPrintable(sims[i]->ErrorString()));
            boxes[i] = std::make_unique<Wrenbox>();
            boxes[i]->setPortName(path);
            QSignalSpy device(boxes[i].get(), &Wrenbox::DeviceDataAvailable);
            QVERIFY(boxes[i]->Open());
            QVERIFY(device.wait(5000));
        }

        QString records[2];
        for (int i = 0; i < 2; ++i) {
            QSignalSpy lines(boxes[i].get(), &SynchronousSerial::ResponseAvailable);
            QSignalSpy processed(boxes[i].get(), &Wrenbox::MDataProcessed);
            // Sends a single raw "M" outside the stream.
            boxes[i]->Write(QStringLiteral("M"), QString());
            // Waits for exactly one response line and keeps its text for the comparison.
            QTRY_COMPARE_WITH_TIMEOUT(lines.count(), 1, 5000);
            records[i] = lines.at(0).at(1).toString();
            // Processed although the first object had just handled the very same record, so the
            // repeat check does not share memory across objects.
            QCOMPARE(processed.count(), 1);
            QCOMPARE(boxes[i]->Voltmeter()->Voltage(), NullableSingle(3.3f));
            QTRY_COMPARE_WITH_TIMEOUT(sims[i]->ReceivedCommands(), (QStringList{"U", "M"}), 5000);
        }
        QVERIFY(records[0].startsWith(QStringLiteral("*M,")));
        // Both records are identical, which is what makes the step above meaningful.
        QCOMPARE(records[1], records[0]);

        for (int i = 0; i < 2; ++i) {
            boxes[i]->ChangeLED(Wrenbox::LEDVoltmeterDanger);
            // Each simulator receives "L6", although the other object had just sent that LED
            // state.
            QTRY_COMPARE_WITH_TIMEOUT(sims[i]->ReceivedCommands(), (QStringList{"U", "M", "L6"}), 5000);
        }
    }
};

// Runs the tests on a QCoreApplication; the .moc include follows because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWrenboxEndToEnd)
#include "tst_wrenbox_e2e.moc"
