#include "SimulatedBench.h"
#include "instrument/SettingLimits.h"
#include "instrument/Wrenbox.h"
#include "session/InstrumentSession.h"
#include "session/ProcessActivity.h"
#include "sim/SimulatorThread.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace {

// The index of the last command in `commands` that starts with `prefix`; -1 when none does.
qsizetype LastIndexOf(const QStringList& commands, const QString& command) {
    return commands.lastIndexOf(command);
}

} // namespace

// The session, without any window, against simulated instruments on real pseudo-terminals. What
// each simulator received is the record of what reached the bench.
class TestInstrumentSession : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<InstrumentSession> mSession;

    SimulatorThread* AddSimulator(const SimulatorOptions& options = {}) {
        return mBench->AddSimulator(options);
    }

    InstrumentSession* MakeSession() {
        mSession = std::make_unique<InstrumentSession>([this] { return mBench->Devices(); });
        return mSession.get();
    }

    // Connects to the simulator and waits until it has identified itself.
    InstrumentSession* Connected(SimulatorThread* sim) {
        InstrumentSession* s = mSession ? mSession.get() : MakeSession();
        s->Connect(sim->SlavePath());
        (void)QTest::qWaitFor([s] { return !s->SerialNumber().isEmpty(); }, 5000);
        return s;
    }

    // Switches the output on and waits until the instrument has it.
    static bool SwitchedOn(InstrumentSession* s, SimulatorThread* sim) {
        s->SetOutputOn(true);
        return QTest::qWaitFor([sim] { return sim->ReceivedCommands().contains("P1"); }, 5000);
    }

    // True when the last switch command the instrument received is the switch-off.
    static bool EndsSwitchedOff(const QStringList& commands) {
        return LastIndexOf(commands, "P0") > LastIndexOf(commands, "P1");
    }

    QStringList LogLines() const { return mBench->LogLines(); }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
    }

    void cleanup() {
        mSession.reset();
        mBench.reset();
    }

    void connectingSwitchesOffAndPushesTheSettings() {
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = MakeSession();
        QSignalSpy connection(s, &InstrumentSession::ConnectionChanged);
        s->SetThresholdVoltage(2.5f);
        s->Connect(sim->SlavePath());
        QVERIFY(s->IsConnected());
        QCOMPARE(connection.size(), 1);
        QCOMPARE(connection.at(0).at(1).toBool(), true);
        QVERIFY(s->KeepAwake());
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0001"), 5000);

        // The output is switched off first, so that it matches the unticked ON box whatever state
        // the instrument was left in; then the threshold and the output voltage, not the current.
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().contains("V1.00"), 3000);
        const QStringList received = sim->ReceivedCommands();
        QCOMPARE(received.mid(0, 4), (QStringList{"U", "P0", "D2.50", "V1.00"}));
        QVERIFY(!received.contains("P1"));
        QVERIFY(LogLines().contains("Connected to Wrenbox at " + sim->SlavePath()));
        QVERIFY(LogLines().contains("Serial Number:   SIM0001"));
    }

    // The settings' rules, in the session alone: what the instrument hears, and the values the
    // session holds afterwards.
    void settingsRules_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("heard");    // in this order, after the step
        QTest::addColumn<QStringList>("notHeard"); // not at all after the step
        QTest::addColumn<float>("outputVoltage");
        QTest::addColumn<float>("manualVoltage");
        QTest::addColumn<float>("maxVoltage");
        // Each row starts from a maximum of 10 V and an output of 8 V set by hand.
        QTest::newRow("lowering the maximum lowers the output")
            << "max 6" << QStringList{"V6.00"} << QStringList{} << 6.0f << 6.0f << 6.0f;
        QTest::newRow("raising the maximum leaves the output")
            << "max 12" << QStringList{} << QStringList{"V8.00", "V12.00"} << 8.0f << 8.0f << 12.0f;
        QTest::newRow("an output above the maximum is limited to it")
            << "output 15" << QStringList{"V10.00"} << QStringList{"V15.00"} << 10.0f << 10.0f << 10.0f;
        QTest::newRow("set by hand while a formula drives: kept for the hand-back, not sent")
            << "formula 9, by hand 7" << QStringList{"V9.00"} << QStringList{"V7.00"} << 9.0f << 7.0f
            << 10.0f;
        QTest::newRow("the hand-back sends the value set by hand")
            << "formula 9, by hand 7, hand back" << QStringList{"V9.00", "V7.00"} << QStringList{} << 7.0f
            << 7.0f << 10.0f;
        QTest::newRow("a formula above the maximum is limited to it")
            << "formula 11" << QStringList{"V10.00"} << QStringList{"V11.00"} << 10.0f << 8.0f << 10.0f;
        QTest::newRow("let-go: every default, maxima first")
            << "let go" << QStringList{} << QStringList{} << 1.0f << 1.0f << 5.0f;
        // The current's default (1.5 A) is above a lowered maximum: only the maximum going back
        // first lets the output current reach it.
        QTest::newRow("let-go after a lowered maximum current")
            << "max current 0.6, let go" << QStringList{} << QStringList{} << 1.0f << 1.0f << 5.0f;
    }
    void settingsRules() {
        QFETCH(QString, step);
        QFETCH(QStringList, heard);
        QFETCH(QStringList, notHeard);
        QFETCH(float, outputVoltage);
        QFETCH(float, manualVoltage);
        QFETCH(float, maxVoltage);
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        QCOMPARE(s->SerialNumber(), QString("SIM0001"));
        s->SetMaxVoltage(10.0f);
        s->SetOutputVoltage(8.0f);
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().contains("V8.00"), 3000);
        const qsizetype from = sim->ReceivedCommands().size();
        const InstrumentSetting::Id output = InstrumentSetting::OutputVoltage;
        QSignalSpy outputChanges(&s->Setting(output), &InstrumentSetting::ValueChanged);
        // Each output against the maximum in force at that very step.
        QStringList aboveMaximum;
        const QObject watching; // ends the watch with this row
        for (const InstrumentSetting::Id id : {output, InstrumentSetting::OutputCurrent}) {
            connect(&s->Setting(id), &InstrumentSetting::ValueChanged, &watching,
                    [&aboveMaximum](InstrumentSetting* setting, float value) {
                        if (value > setting->Maximum())
                            aboveMaximum.append(QString::number(value));
                    });
        }

        if (step == "max 6") {
            s->SetMaxVoltage(6.0f);
        } else if (step == "max 12") {
            s->SetMaxVoltage(12.0f);
        } else if (step == "output 15") {
            s->SetOutputVoltage(15.0f);
        } else if (step.startsWith("formula")) {
            s->SetDriver(output, InstrumentSetting::Driver::Formula);
            s->Set(output, step.startsWith("formula 9") ? 9.0f : 11.0f, InstrumentSetting::Driver::Formula);
            // Taken by the instrument before anything else is set: a later "V" waiting in the queue
            // would replace it there.
            QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().mid(from).contains(heard.first()), 3000);
            if (step.contains("by hand 7"))
                s->SetOutputVoltage(7.0f);
            if (step.endsWith("hand back"))
                s->SetDriver(output, InstrumentSetting::Driver::User);
        } else if (step == "let go") {
            s->LetGo();
        } else if (step == "max current 0.6, let go") {
            s->SetMaxCurrent(0.6f);
            QCOMPARE(s->Setting(InstrumentSetting::OutputCurrent).Value(), 0.6f);
            s->LetGo();
        }

        QTest::qWait(500);
        const QStringList after = sim->ReceivedCommands().mid(from);
        qsizetype at = 0;
        for (const QString& command : heard) {
            at = after.indexOf(command, at);
            QVERIFY2(at >= 0, qPrintable(command + " not in: " + after.join(' ')));
        }
        for (const QString& command : notHeard)
            QVERIFY2(!after.contains(command), qPrintable(command + " in: " + after.join(' ')));
        QCOMPARE(s->Setting(output).Value(), outputVoltage);
        QCOMPARE(s->Setting(output).ManualValue(), manualVoltage);
        QCOMPARE(s->Setting(InstrumentSetting::MaxVoltage).Value(), maxVoltage);
        QCOMPARE(s->Setting(output).Maximum(), maxVoltage);
        if (outputVoltage != 8.0f)
            QCOMPARE(outputChanges.last().at(1).toFloat(), outputVoltage);
        // No setting above its maximum at any step, on the way back to the defaults too.
        QVERIFY2(aboveMaximum.isEmpty(), qPrintable(aboveMaximum.join(' ')));
        if (step.endsWith("let go")) {
            QCOMPARE(s->Setting(InstrumentSetting::MaxCurrent).Value(), 1.5f);
            QCOMPARE(s->ThresholdVoltage(), 1.7f);
            QCOMPARE(s->Setting(InstrumentSetting::OutputCurrent).Value(), 1.5f);
            QCOMPARE(s->Setting(InstrumentSetting::VoltmeterOffset).Value(), 0.0f);
        }
    }

    void unopenableDeviceIsReported() {
        InstrumentSession* s = MakeSession();
        QSignalSpy cant(s, &InstrumentSession::CantConnect);
        s->Connect("/nonexistent/ttyWB0");
        QCOMPARE(cant.size(), 1);
        QCOMPARE(cant.at(0).at(1).toString(), QString("/nonexistent/ttyWB0"));
        QVERIFY(!s->IsConnected());
        QVERIFY(!s->KeepAwake());
        QVERIFY(s->IsIdle());
        QVERIFY(LogLines().contains("Serial Port Open = False"));
    }

    // Every way of letting go ends the instrument's record with the switch-off; the settings that
    // return to their defaults afterwards are kept, not written to the instrument being let go.
    void lettingGoEndsWithTheSwitchOff_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("None") << "none";
        QTest::newRow("Rescan") << "rescan";
        QTest::newRow("another instrument") << "switch";
        QTest::newRow("firmware update") << "firmware";
    }
    void lettingGoEndsWithTheSwitchOff() {
        QFETCH(QString, how);
        SimulatorOptions options;
        options.ReplyDelayMs = 20;
        SimulatorThread* sim = AddSimulator(options);
        SimulatorOptions second;
        second.Serial = "SIM0002";
        SimulatorThread* other = AddSimulator(second);
        InstrumentSession* s = Connected(sim);
        s->SetMaxVoltage(9.0f);
        s->SetOutputVoltage(4.0f);
        s->SetMaxCurrent(1.0f);
        QVERIFY(SwitchedOn(s, sim));

        if (how == "none")
            s->LetGo();
        else if (how == "rescan")
            QCOMPARE(s->FindDevices().size(), 2);
        else if (how == "switch")
            s->Connect(other->SlavePath());
        else
            s->UpdateFirmware();
        QVERIFY(!s->IsOutputOn());
        // What the window does as it shows the defaults again.
        s->SetMaxVoltage(SettingLimits::MaxVoltage.Default);
        s->SetMaxCurrent(SettingLimits::MaxCurrent.Default);
        s->SetVoltmeterOffset(SettingLimits::VoltmeterOffset.Default);
        s->SetThresholdVoltage(SettingLimits::Threshold.Default);
        s->SetOutputVoltage(SettingLimits::OutputVoltage.Default);
        s->SetOutputCurrent(SettingLimits::OutputCurrent.Default);
        s->Blink();

        if (how == "switch") {
            QTRY_VERIFY_WITH_TIMEOUT(other->ReceivedCommands().contains("U"), 5000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!s->Instrument().IsOpen(), 5000);
        }
        QTest::qWait(200);
        const QStringList received = sim->ReceivedCommands();
        const qsizetype on = LastIndexOf(received, "P1");
        QVERIFY(on >= 0);
        // Nothing after the switch-off but, on the firmware path, the loader command and the
        // engine's own line ends.
        QStringList after = received.mid(received.indexOf("P0", on));
        after.removeAll(QString());
        if (how == "firmware")
            QCOMPARE(after, (QStringList{"P0", "B5"}));
        else
            QCOMPARE(after, QStringList{"P0"});
    }

    // Switch requests made together, while the instrument is still busy with an earlier command,
    // reach it in the order they were made, with nothing lost, whatever the instrument's speed.
    // The record is read without the polls; "@tick" runs the rest at a poll tick, when a poll is
    // on the line and everything else has to wait in the queue.
    void switchRequestsKeepTheirOrder_data() {
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<bool>("endsOn");
        for (const int delay : {0, 5, 20}) {
            const auto row = [delay](const char* name) -> QTestData& {
                return QTest::addRow("%s, %d ms", name, delay);
            };
            row("connect + on") << delay << "connect on"
                                << QStringList{"U", "P0", "D1.70", "V1.00", "I1.50", "P1"} << true;
            row("off + set + on") << delay << "on12 @tick off v3 on"
                                  << QStringList{"P0", "V3.00", "I1.50", "P1"} << true;
            row("on + off + on") << delay << "@tick on off on"
                                 << QStringList{"V1.00", "I1.50", "P1", "P0", "V1.00", "I1.50", "P1"} << true;
            row("off + on + off") << delay << "on12 @tick off on off" << QStringList{"P0", "V12.00", "I1.50"}
                                  << false;
            // Letting go drops whatever still waits: the switch-on never goes out, the
            // switch-off is the last word.
            row("let go while on") << delay << "@tick on letgo" << QStringList{"P0"} << false;
        }
    }
    void switchRequestsKeepTheirOrder() {
        QFETCH(int, delay);
        QFETCH(QString, sequence);
        QFETCH(QStringList, heard);
        QFETCH(bool, endsOn);
        SimulatorOptions options;
        options.ReplyDelayMs = delay;
        SimulatorThread* sim = AddSimulator(options);
        InstrumentSession* s = MakeSession();
        QStringList steps = sequence.split(' ');

        const auto run = [s](const QStringList& todo) {
            for (const QString& step : todo) {
                if (step == "on")
                    s->SetOutputOn(true);
                else if (step == "off")
                    s->SetOutputOn(false);
                else if (step == "v3")
                    s->SetOutputVoltage(3.0f);
                else if (step == "letgo")
                    s->LetGo();
            }
        };
        qsizetype from = 0;
        if (steps.first() == "connect") {
            s->Connect(sim->SlavePath());
            run(steps.mid(1));
        } else {
            (void)Connected(sim);
            QVERIFY(s->IsConnected());
            if (steps.first() == "on12") {
                steps.removeFirst();
                s->SetMaxVoltage(12.0f);
                s->SetOutputVoltage(12.0f);
                QVERIFY(SwitchedOn(s, sim));
            }
            QTest::qWait(100);
            from = sim->ReceivedCommands().size();
            QCOMPARE(steps.first(), QString("@tick"));
            steps.removeFirst();
            bool ran = false;
            const QObject watching; // ends the watch with this row
            connect(&s->Instrument(), &Wrenbox::PollTicked, &watching, [&] {
                if (!ran)
                    run(steps);
                ran = true;
            });
            QTRY_VERIFY_WITH_TIMEOUT(ran, 3000);
        }

        const auto settled = [&] {
            QStringList got = sim->ReceivedCommands().mid(from);
            got.removeIf(
                [](const QString& c) { return c == "M" || c == "X" || c == "S" || c.startsWith('L'); });
            return got;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(settled().size() >= heard.size(), qPrintable(settled().join(' ')), 5000);
        QTest::qWait(200 + 4 * delay);
        QVERIFY2(settled() == heard, qPrintable(settled().join(' ')));
        QCOMPARE(EndsSwitchedOff(sim->ReceivedCommands()), !endsOn);
        QCOMPARE(s->IsOutputOn(), endsOn);
    }

    // Every setting and switch command is in the log each time it is sent, however soon it
    // repeats; only the polls are thinned out.
    void everySettingAndSwitchIsLogged() {
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        // The settings pushed on connecting are behind us.
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().contains("V1.00"), 3000);
        QTest::qWait(100);
        const qsizetype from = LogLines().size();
        for (const bool on : {true, false, true, false}) {
            s->SetOutputOn(on);
            QTest::qWait(300);
        }
        for (const float threshold : {2.0f, 1.7f, 2.0f}) {
            s->SetThresholdVoltage(threshold);
            QTest::qWait(300);
        }
        const QStringList expected{"P1", "P0", "P1", "P0", "D2.00", "D1.70", "D2.00"};
        QStringList received = sim->ReceivedCommands();
        received.removeIf([&](const QString& c) { return !expected.contains(c); });
        QCOMPARE(received.mid(received.size() - expected.size()), expected);

        QStringList sent;
        for (const QString& line : LogLines().mid(from)) {
            if (line.startsWith("Send: ") && expected.contains(line.mid(6)))
                sent.append(line.mid(6));
        }
        QVERIFY2(sent == expected, qPrintable(sent.join(' ')));
        // The polls are still thinned: far fewer "M" lines than the ~40 polls of those 2 s.
        const qsizetype polls =
            LogLines().mid(from).count("Send: M") + LogLines().mid(from).count("Queue: M");
        QVERIFY2(polls <= 4, qPrintable(QString::number(polls)));
    }

    void switchingBetweenTwoInstruments() {
        SimulatorThread* a = AddSimulator();
        SimulatorOptions second;
        second.Serial = "SIM0002";
        SimulatorThread* b = AddSimulator(second);
        InstrumentSession* s = Connected(a);
        QVERIFY(SwitchedOn(s, a));
        QSignalSpy connection(s, &InstrumentSession::ConnectionChanged);
        s->Connect(b->SlavePath());
        // Until the new instrument is open the output cannot be switched on: it would be the old
        // instrument's.
        QVERIFY(!s->IsConnected());
        s->SetOutputOn(true);
        QVERIFY(!s->IsOutputOn());
        QTRY_COMPARE_WITH_TIMEOUT(s->SerialNumber(), QString("SIM0002"), 5000);
        QCOMPARE(connection.last().at(1).toBool(), true);
        QCOMPARE(a->ReceivedCommands().last(), QString("P0"));
        QVERIFY(!b->ReceivedCommands().contains("P1"));
    }

    // An instrument that stops answering gets the switch-off written once more, past the queue, so
    // that one recovering from a stall does not keep its output on.
    void lostContactWritesTheSwitchOff() {
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        QVERIFY(SwitchedOn(s, sim));
        QSignalSpy lost(s, &InstrumentSession::ContactLostChanged);
        QSignalSpy output(s, &InstrumentSession::OutputOnChanged);
        sim->SetSilent(true);
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
        QCOMPARE(lost.at(0).at(1).toBool(), true);
        QVERIFY(s->IsContactLost());
        QVERIFY(!s->IsConnected());
        QVERIFY(!s->KeepAwake());
        QVERIFY(s->SerialNumber().isEmpty());
        QCOMPARE(output.last().at(1).toBool(), false);
        QVERIFY(LogLines().contains("Lost contact with Wrenbox.  Was it disconnected?"));
        QTRY_VERIFY_WITH_TIMEOUT(!s->Instrument().IsOpen(), 3000);
        QVERIFY(EndsSwitchedOff(sim->ReceivedCommands()));

        // The instrument recovers; a new connection switches it off before anything else.
        sim->SetSilent(false);
        sim->ClearReceivedCommands();
        s->Connect(sim->SlavePath());
        QTRY_VERIFY_WITH_TIMEOUT(!s->SerialNumber().isEmpty(), 5000);
        QVERIFY(!s->IsContactLost());
        QCOMPARE(lost.last().at(1).toBool(), false);
        // The switch-off follows the identity request; the simulator records it on its own thread.
        QTRY_COMPARE_WITH_TIMEOUT(sim->ReceivedCommands().mid(0, 2), (QStringList{"U", "P0"}), 3000);
    }

    void unpluggingLetsGoWithoutSpinning() {
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        QSignalSpy lost(s, &InstrumentSession::ContactLostChanged);
        sim->Hangup();
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!s->Instrument().IsOpen(), 3000);
        const qsizetype lines = LogLines().size();
        QTest::qWait(500);
        // Nothing more happens on its own once the device is gone.
        QVERIFY2(LogLines().size() - lines < 5, qPrintable(LogLines().mid(lines).join('\n')));
        QVERIFY(!s->IsConnected());
    }

    void negativeExternalVoltage_data() {
        QTest::addColumn<double>("external");
        QTest::addColumn<bool>("tripped");
        QTest::newRow("-2 V") << -2.0 << true;
        QTest::newRow("-0.6 V") << -0.6 << true;
        QTest::newRow("noise at -0.3 V") << -0.3 << false;
        QTest::newRow("0 V") << 0.0 << false;
    }
    void negativeExternalVoltage() {
        QFETCH(double, external);
        QFETCH(bool, tripped);
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        QVERIFY(SwitchedOn(s, sim));
        QSignalSpy output(s, &InstrumentSession::OutputOnChanged);
        sim->SetExternal(external);
        if (tripped) {
            QTRY_VERIFY_WITH_TIMEOUT(!s->IsOutputOn(), 3000);
            QCOMPARE(output.last().at(1).toBool(), false);
            QCOMPARE(s->PowerSupplyMessage().Text, InstrumentSession::kNegativeExternalVoltage);
            QCOMPARE(s->PowerSupplyMessage().Color, InstrumentSession::MessageColor::NegativeExternal);
            QVERIFY(s->PowerSupplyMessage().Visible);
            QTRY_VERIFY_WITH_TIMEOUT(EndsSwitchedOff(sim->ReceivedCommands()), 3000);
        } else {
            QTest::qWait(500);
            QVERIFY(s->IsOutputOn());
            QVERIFY(!sim->ReceivedCommands().contains("P0") || !EndsSwitchedOff(sim->ReceivedCommands()));
        }
    }

    // Danger is judged on the magnitude: -30 V lights the warning LED exactly as +30 V does.
    void dangerousVoltageLightsTheLED_data() {
        QTest::addColumn<double>("voltmeter");
        QTest::addColumn<double>("external");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("led");
        QTest::newRow("+30 V") << 30.0 << 12.0 << 1 << "L6";
        QTest::newRow("-30 V") << -30.0 << 12.0 << 1 << "L6";
        QTest::newRow("external 24 V") << 5.0 << 24.0 << 2 << "L9";
    }
    void dangerousVoltageLightsTheLED() {
        QFETCH(double, voltmeter);
        QFETCH(double, external);
        QFETCH(int, level);
        QFETCH(QString, led);
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        QSignalSpy danger(s, &InstrumentSession::DangerLevelChanged);
        sim->SetVoltmeter(voltmeter);
        sim->SetExternal(external);
        QTRY_COMPARE_WITH_TIMEOUT(int(s->CurrentDangerLevel()), level, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().contains(led), 3000);
        sim->SetVoltmeter(1.0);
        sim->SetExternal(12.0);
        QTRY_COMPARE_WITH_TIMEOUT(int(s->CurrentDangerLevel()), 0, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().contains("L1"), 3000);
        QCOMPARE(sim->ReceivedCommands().count(led), 1);
    }

    // The log names each change of the danger level, once, next to the LED command it causes.
    void dangerLevelChangesAreLogged_data() {
        QTest::addColumn<double>("voltmeter");
        QTest::addColumn<double>("external");
        QTest::addColumn<QString>("line");
        QTest::newRow("voltmeter") << 31.0 << 12.0 << "Danger Level: Voltmeter Above 29.5 V";
        QTest::newRow("external supply") << 5.0 << 24.0 << "Danger Level: External Supply Above 21 V";
    }
    void dangerLevelChangesAreLogged() {
        QFETCH(double, voltmeter);
        QFETCH(double, external);
        QFETCH(QString, line);
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        sim->SetVoltmeter(voltmeter);
        sim->SetExternal(external);
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains(line), 3000);
        QTest::qWait(300);
        QCOMPARE(LogLines().count(line), 1);
        sim->SetVoltmeter(1.0);
        sim->SetExternal(12.0);
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains("Danger Level: None"), 3000);
        QCOMPARE(int(s->CurrentDangerLevel()), 0);
    }

    // Above 21 V the external supply's line is red, as the voltmeter's dangerous reading is; back
    // below, it returns to the normal colour while it stays.
    void externalDangerColoursTheMessage() {
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        sim->SetExternal(24.0);
        QTRY_COMPARE_WITH_TIMEOUT(s->PowerSupplyMessage().Color,
                                  InstrumentSession::MessageColor::ExternalDanger, 3000);
        QCOMPARE(s->PowerSupplyMessage().Text, InstrumentSession::kExternalPowerAvailable);
        QVERIFY(s->PowerSupplyMessage().Visible);
        sim->SetExternal(19.0);
        QTRY_COMPARE_WITH_TIMEOUT(s->PowerSupplyMessage().Color, InstrumentSession::MessageColor::Normal,
                                  3000);
        QCOMPARE(s->PowerSupplyMessage().Text, InstrumentSession::kExternalPowerAvailable);
        sim->SetExternal(24.0);
        QTRY_COMPARE_WITH_TIMEOUT(s->PowerSupplyMessage().Color,
                                  InstrumentSession::MessageColor::ExternalDanger, 3000);
        sim->SetExternal(12.0);
        QTRY_COMPARE_WITH_TIMEOUT(s->PowerSupplyMessage().Color, InstrumentSession::MessageColor::Normal,
                                  3000);
    }

    // While the external supply is known to be reversed, switching on is refused outright: the
    // instrument never hears P1 (which the next record would have taken back 10 ms later).
    void switchingOnIsRefusedWhileTheExternalSupplyIsReversed() {
        SimulatorOptions options;
        options.External = -5.0;
        SimulatorThread* sim = AddSimulator(options);
        InstrumentSession* s = Connected(sim);
        QTRY_VERIFY_WITH_TIMEOUT(s->IsExternalSupplyReversed(), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(s->PowerSupplyMessage().Text, InstrumentSession::kNegativeExternalVoltage,
                                  3000);
        QSignalSpy output(s, &InstrumentSession::OutputOnChanged);
        QSignalSpy refused(s, &InstrumentSession::OutputOnRefused);
        s->SetOutputOn(true);
        QVERIFY(!s->IsOutputOn());
        // Refused, not changed: the output was off and stays off.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(output.size(), 0);
        QTest::qWait(300);
        QVERIFY2(!sim->ReceivedCommands().contains("P1"), qPrintable(sim->ReceivedCommands().join(' ')));
        QCOMPARE(s->PowerSupplyMessage().Text, InstrumentSession::kNegativeExternalVoltage);
        QCOMPARE(s->PowerSupplyMessage().Color, InstrumentSession::MessageColor::NegativeExternal);
        QVERIFY(s->PowerSupplyMessage().Visible);

        // Once the supply is the right way round, switching on works again.
        sim->SetExternal(12.0);
        QTRY_VERIFY_WITH_TIMEOUT(!s->IsExternalSupplyReversed(), 3000);
        s->SetOutputOn(true);
        QVERIFY(s->IsOutputOn());
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().contains("P1"), 3000);
    }

    void dangerLevelFor_data() {
        QTest::addColumn<float>("voltmeter");
        QTest::addColumn<float>("external");
        QTest::addColumn<int>("level");
        QTest::newRow("normal") << 10.0f << 12.0f << 0;
        QTest::newRow("voltmeter above 29.5") << 30.0f << 5.0f << 1;
        QTest::newRow("voltmeter at 29.5") << 29.5f << 5.0f << 0;
        QTest::newRow("voltmeter below -29.5") << -30.0f << 5.0f << 1;
        QTest::newRow("voltmeter at -29.5") << -29.5f << 5.0f << 0;
        QTest::newRow("external above 21") << 10.0f << 24.0f << 2;
        QTest::newRow("external at 21") << 10.0f << 21.0f << 0;
        QTest::newRow("both, voltmeter wins") << -40.0f << 24.0f << 1;
    }
    void dangerLevelFor() {
        QFETCH(float, voltmeter);
        QFETCH(float, external);
        QFETCH(int, level);
        QCOMPARE(int(InstrumentSession::DangerLevelFor(voltmeter, external)), level);
    }

    // The message line's rules, as each readings update applies them.
    void powerSupplyMessage_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<float>("external");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("visible");
        const QString over = InstrumentSession::kOverCurrent;
        const QString available = InstrumentSession::kExternalPowerAvailable;
        QTest::newRow("no reading") << "" << true << 0.0f << "" << false;
        QTest::newRow("5 V") << "" << false << 5.0f << "" << false;
        QTest::newRow("17.0 V") << "" << false << 17.0f << "" << false;
        QTest::newRow("17.1 V") << "" << false << 17.1f << available << true;
        QTest::newRow("over current, no reading") << over << true << 0.0f << over << true;
        QTest::newRow("over current, 20 V") << over << false << 20.0f << over << true;
        QTest::newRow("available, no reading") << available << true << 0.0f << "" << false;
        QTest::newRow("available, 10 V stays") << available << false << 10.0f << available << true;
    }
    void powerSupplyMessage() {
        QFETCH(QString, start);
        QFETCH(bool, absent);
        QFETCH(float, external);
        QFETCH(QString, text);
        QFETCH(bool, visible);
        InstrumentSession* s = MakeSession();
        if (start == InstrumentSession::kOverCurrent)
            emit s->Instrument().PowerSupplyCurrentSafetyLevelChanged(&s->Instrument(), true);
        else if (start == InstrumentSession::kExternalPowerAvailable)
            s->UpdatePowerSupplyMessage(NullableSingle(20.0f));
        QCOMPARE(s->PowerSupplyMessage().Text, start);

        const NullableSingle seen = absent ? NullableSingle() : NullableSingle(external);
        s->UpdatePowerSupplyMessage(seen);
        QCOMPARE(s->PowerSupplyMessage().Text, text);
        QCOMPARE(s->PowerSupplyMessage().Visible, visible);
        // What the update saw reaches the log, at the latest when the least time between two such
        // lines has passed.
        s->ExternalVoltageLog().Flush();
        QCOMPARE(LogLines().filter("External Voltage Is ").last(),
                 InstrumentSession::ExternalVoltageLine(seen, start));
    }

    // Streaming updates the readings twenty times a second; the external-voltage line follows its
    // changes, not the updates, and never more than once a second.
    void externalVoltageLineFollowsChanges() {
        SimulatorOptions options;
        options.External = 12.0;
        SimulatorThread* sim = AddSimulator(options);
        InstrumentSession* s = Connected(sim);
        QVERIFY(s->IsConnected());
        const auto lines = [this] { return LogLines().filter("External Voltage Is "); };
        QTRY_VERIFY_WITH_TIMEOUT(lines().contains("External Voltage Is 12 and Power Supply Message is "),
                                 5000);
        const qint64 updates = s->ReadingsUpdateCount();
        QTest::qWait(2500);
        QVERIFY(s->ReadingsUpdateCount() - updates >= 20);
        QCOMPARE(lines().count("External Voltage Is 12 and Power Supply Message is "), 1);

        // A change is logged; a run of changes no more than once a second, ending with the latest.
        const qsizetype before = lines().size();
        QElapsedTimer clock;
        clock.start();
        for (const double volts : {12.5, 13.0, 13.5, 14.0, 14.5, 15.0}) {
            QVERIFY(sim->ApplyControlLine(QStringLiteral("external %1").arg(volts)));
            QTest::qWait(250);
        }
        QTRY_VERIFY_WITH_TIMEOUT(lines().last() == "External Voltage Is 15 and Power Supply Message is ",
                                 3000);
        const qsizetype during = lines().size() - before;
        QVERIFY2(during >= 1 && during <= clock.elapsed() / 1000 + 1, qPrintable(lines().join('\n')));
    }

    // Polling repeats the same exchanges many times a second: the log keeps one of each per
    // repeat window, with its reply, and every exchange that is not a repeat.
    void repeatedExchangesAreThinnedOut() {
        SimulatorThread* sim = AddSimulator();
        InstrumentSession* s = Connected(sim);
        QVERIFY(s->IsConnected());
        QTRY_VERIFY_WITH_TIMEOUT(LogLines().contains("Send: M"), 5000);
        const qsizetype logBefore = LogLines().size();
        const qsizetype pollsBefore = sim->ReceivedCommands().count("M");
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(int(2 * SynchronousSerial::kRepeatedExchangeLogMilliseconds) + 500);
        QVERIFY(SwitchedOn(s, sim));
        s->SetOutputOn(false);
        QTRY_VERIFY_WITH_TIMEOUT(sim->ReceivedCommands().count("P0") >= 2, 5000);
        QTest::qWait(100);
        const qint64 windows = clock.elapsed() / SynchronousSerial::kRepeatedExchangeLogMilliseconds;
        const QStringList lines = LogLines().mid(logBefore);
        const qsizetype polls = sim->ReceivedCommands().count("M") - pollsBefore;
        QVERIFY2(polls >= 20, qPrintable(QString::number(polls)));
        const qsizetype sent = lines.count("Send: M");
        QVERIFY2(sent >= 2 && sent <= windows + 1, qPrintable(lines.join('\n')));
        QVERIFY(std::abs(lines.filter(QRegularExpression("^Response: \\*M,")).size() - sent) <= 1);
        QVERIFY(lines.contains("Send: P1"));
        QVERIFY(lines.contains("Send: P0"));
    }

    // The five-second clear never comes early.
    void externalPowerMessageClearsAfterFiveSeconds() {
        InstrumentSession* s = MakeSession();
        // The first update, without readings, has passed; no other comes without an instrument.
        QTRY_VERIFY_WITH_TIMEOUT(s->ReadingsUpdateCount() >= 1, 1000);
        QElapsedTimer t;
        s->UpdatePowerSupplyMessage(NullableSingle(20.0f));
        t.start();
        QVERIFY(s->PowerSupplyMessage().Visible);
        QTRY_VERIFY_WITH_TIMEOUT(!s->PowerSupplyMessage().Visible, 7000);
        QVERIFY2(t.elapsed() >= InstrumentSession::kClearMessageDelay,
                 qPrintable(QString::number(t.elapsed())));
    }

    // With external power above 17 V and the output shorted, the clear scheduled by "External
    // Power Available" must not take the over-current warning away while the short lasts.
    void overCurrentOutlivesTheExternalPowerClear() {
        SimulatorOptions options;
        options.External = 19.0;
        options.Load = 0.1;
        SimulatorThread* sim = AddSimulator(options);
        InstrumentSession* s = Connected(sim);
        QTRY_COMPARE_WITH_TIMEOUT(s->PowerSupplyMessage().Text, InstrumentSession::kExternalPowerAvailable,
                                  3000);
        QVERIFY(SwitchedOn(s, sim));
        QTRY_COMPARE_WITH_TIMEOUT(s->PowerSupplyMessage().Text, InstrumentSession::kOverCurrent, 5000);
        QTest::qWait(InstrumentSession::kClearMessageDelay + 700);
        QCOMPARE(s->PowerSupplyMessage().Text, InstrumentSession::kOverCurrent);
        QVERIFY(s->PowerSupplyMessage().Visible);
    }

    // A slow instrument answers a poll that was asked for before the switch-on with the output
    // still at 0 V; that is no over-current.
    void noFalseOverCurrentAtSwitchOn() {
        SimulatorOptions options;
        options.ReplyDelayMs = 300;
        options.Load = 10.0;
        SimulatorThread* sim = AddSimulator(options);
        InstrumentSession* s = Connected(sim);
        for (int i = 0; i < 4; ++i) {
            QVERIFY(SwitchedOn(s, sim));
            QTest::qWait(1200);
            s->SetOutputOn(false);
            QTRY_VERIFY_WITH_TIMEOUT(EndsSwitchedOff(sim->ReceivedCommands()), 5000);
            sim->ClearReceivedCommands();
        }
        QVERIFY2(!LogLines().contains("Over Current Is True"),
                 qPrintable(LogLines().filter("Over Current").join('\n')));
    }

    void orderlyClose_data() {
        QTest::addColumn<int>("replyDelay");
        QTest::addColumn<bool>("silent");
        QTest::newRow("prompt instrument") << 30 << false;
        QTest::newRow("slow instrument") << 400 << false;
        QTest::newRow("silent instrument") << 0 << true;
    }
    void orderlyClose() {
        QFETCH(int, replyDelay);
        QFETCH(bool, silent);
        SimulatorOptions options;
        options.ReplyDelayMs = replyDelay;
        options.Load = 100.0;
        SimulatorThread* sim = AddSimulator(options);
        InstrumentSession* s = Connected(sim);
        QVERIFY(SwitchedOn(s, sim));
        if (silent)
            sim->SetSilent(true);
        QSignalSpy closed(s, &InstrumentSession::Closed);
        QElapsedTimer t;
        t.start();
        s->Close();
        QVERIFY(s->IsClosing());
        QVERIFY(closed.wait(5000));
        QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(closed.size(), 1);
        QVERIFY(!s->KeepAwake());
        QTRY_VERIFY_WITH_TIMEOUT(EndsSwitchedOff(sim->ReceivedCommands()), 1000);
        if (!silent)
            QVERIFY(!s->Instrument().IsOpen());
    }
};

QTEST_GUILESS_MAIN(TestInstrumentSession)
#include "tst_instrumentsession.moc"
