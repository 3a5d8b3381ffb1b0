#include "SimulatedBench.h"
#include "instrument/CounterTimer.h"
#include "instrument/Wrenbox.h"
#include "session/CalculationRunner.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"
#include "support/Preferences.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Runner = CalculationRunner;

// The runner inside a session without any window, driving simulated instruments on real
// pseudo-terminals; what each simulator received is the record of what reached the bench.
class TestCalculationRunner : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    SimulatorThread* mSim = nullptr;
    std::unique_ptr<InstrumentSession> mSession;

    InstrumentSession* Connected(const SimulatorOptions& options = {}) {
        mSim = mBench->AddSimulator(options);
        mSession = std::make_unique<InstrumentSession>([this] { return mBench->Devices(); });
        mSession->Connect(mSim->SlavePath());
        (void)QTest::qWaitFor([this] { return !mSession->SerialNumber().isEmpty(); }, 5000);
        return mSession.get();
    }

    QStringList Received() const { return mSim->ReceivedCommands(); }

    static QVariantMap StoredEntry(const QString& serial) {
        return Preferences::StoredCalculations().value_or(QVariantMap()).value(serial).toMap();
    }

    static QVariantMap StoredForm(const QString& formula) {
        return QVariantMap{{"Formula", formula}, {"Units", "V"}, {"Definitions", QVariantMap()}};
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBench->UseOwnPreferences();
    }

    void cleanup() {
        mSession.reset();
        mBench.reset();
        mSim = nullptr;
    }

    void runsWithoutAnInstrument() {
        InstrumentSession session([] { return QList<VendorDevice>(); });
        Runner& runner = session.Calculations();
        QVERIFY(runner.IsRunning());
        QSignalSpy ticks(&runner, &Runner::Ticked);
        runner.SetFormula(Runner::OutputVoltage, "2 * 3");
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 1000);
        QCOMPARE(Runner::ResultText(Runner::OutputVoltage, runner.CalculationOf(Runner::OutputVoltage)),
                 QString("= 6.000"));
    }

    void tickedThresholdIsSentEveryTick() {
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        runner.SetFormula(Runner::Threshold, "3");
        runner.SetSending(Runner::Threshold, true);
        QTRY_VERIFY_WITH_TIMEOUT(Received().count("D3.00") >= 3, 2000);
        QCOMPARE(Runner::ResultText(Runner::Threshold, runner.CalculationOf(Runner::Threshold)),
                 QString("= 3"));
    }

    void untickedFormulaSendsNothing() {
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        QSignalSpy ticks(&runner, &Runner::Ticked);
        runner.SetFormula(Runner::Threshold, "3");
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 2000);
        QVERIFY(!Received().contains("D3.00"));
    }

    void resultsAreLimitedByTheManualMaxima_data() {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("formula");
        QTest::addColumn<float>("maximum");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("never");
        QTest::newRow("30 V under a 5 V maximum") << int(Runner::OutputVoltage) << "30" << 5.0f << "V5.00"
                                                  << "V30.00";
        QTest::newRow("30 V under a 12 V maximum")
            << int(Runner::OutputVoltage) << "10 * 3" << 12.0f << "V12.00"
            << "V30.00";
        QTest::newRow("within the maximum") << int(Runner::OutputVoltage) << "2.5" << 5.0f << "V2.50"
                                            << "V5.00";
        QTest::newRow("threshold beyond its range") << int(Runner::Threshold) << "100" << 5.0f << "D35.00"
                                                    << "D100.00";
    }

    void resultsAreLimitedByTheManualMaxima() {
        QFETCH(int, section);
        QFETCH(QString, formula);
        QFETCH(float, maximum);
        QFETCH(QString, expected);
        QFETCH(QString, never);
        InstrumentSession* s = Connected();
        s->SetMaxVoltage(maximum);
        Runner& runner = s->Calculations();
        runner.SetFormula(Runner::Section(section), formula);
        runner.SetSending(Runner::Section(section), true);
        QTRY_VERIFY_WITH_TIMEOUT(Received().count(expected) >= 2, 2000);
        QVERIFY(!Received().contains(never));
    }

    void invalidResultSendsNothing_data() {
        QTest::addColumn<QString>("formula");
        QTest::newRow("division by zero") << "1/0";
        QTest::newRow("not a number") << "sqrt(-1)";
        QTest::newRow("unknown name") << "voltag";
    }

    void invalidResultSendsNothing() {
        QFETCH(QString, formula);
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        QSignalSpy ticks(&runner, &Runner::Ticked);
        runner.SetFormula(Runner::Threshold, formula);
        // The threshold pushed on connecting is not the formula's.
        QTRY_VERIFY_WITH_TIMEOUT(Received().contains("V1.00"), 2000);
        runner.SetSending(Runner::Threshold, true);
        mSim->ClearReceivedCommands();
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 4, 2000);
        for (const QString& command : Received())
            QVERIFY2(!command.startsWith('D'), qPrintable(command));
        QCOMPARE(Runner::ResultText(Runner::Threshold, runner.CalculationOf(Runner::Threshold)),
                 QString("= ---"));
        QVERIFY(!runner.CalculationOf(Runner::Threshold).ErrorMessage().isEmpty());
    }

    void readingsReachTheFormulas() {
        SimulatorOptions options;
        options.Voltmeter = 4.0;
        InstrumentSession* s = Connected(options);
        Runner& runner = s->Calculations();
        runner.SetFormula(Runner::OutputVoltage, "voltage / 2");
        QTRY_COMPARE_WITH_TIMEOUT(
            Runner::ResultText(Runner::OutputVoltage, runner.CalculationOf(Runner::OutputVoltage)),
            QString("= 2.000"), 3000);
        mSim->SetVoltmeter(6.0);
        QTRY_COMPARE_WITH_TIMEOUT(
            Runner::ResultText(Runner::OutputVoltage, runner.CalculationOf(Runner::OutputVoltage)),
            QString("= 3.000"), 3000);
    }

    void switchingTheSupplyOffStopsTheVoltageFormula() {
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        runner.SetFormula(Runner::OutputVoltage, "3");
        runner.SetFormula(Runner::Threshold, "2");
        runner.SetSending(Runner::OutputVoltage, true);
        runner.SetSending(Runner::Threshold, true);
        s->SetOutputOn(true);
        QTRY_VERIFY_WITH_TIMEOUT(Received().contains("V3.00"), 2000);
        QSignalSpy sending(&runner, &Runner::SendingChanged);
        s->SetOutputOn(false);
        QVERIFY(!runner.IsSending(Runner::OutputVoltage));
        QVERIFY(runner.IsSending(Runner::Threshold));
        QCOMPARE(sending.size(), 1);
        QCOMPARE(sending.at(0).at(1).value<Runner::Section>(), Runner::OutputVoltage);
        QCOMPARE(sending.at(0).at(2).toBool(), false);
        // A voltage the formula queued before the switch-off goes out before it; after the
        // switch-off, none.
        QTest::qWait(350);
        const QStringList received = Received();
        const qsizetype off = received.lastIndexOf("P0");
        QVERIFY(off >= 0);
        QVERIFY(!received.mid(off).contains("V3.00"));
        QVERIFY(received.mid(off).contains("D2.00"));
    }

    // A switch-on refused into a reversed external supply changes nothing, so the voltage formula
    // goes on as it was.
    void refusedSwitchOnLeavesTheVoltageFormula() {
        SimulatorOptions options;
        options.External = -5.0;
        InstrumentSession* s = Connected(options);
        QTRY_VERIFY_WITH_TIMEOUT(s->IsExternalSupplyReversed(), 3000);
        Runner& runner = s->Calculations();
        runner.SetFormula(Runner::OutputVoltage, "3");
        runner.SetSending(Runner::OutputVoltage, true);
        QTRY_VERIFY_WITH_TIMEOUT(Received().contains("V3.00"), 2000);
        s->SetOutputOn(true);
        QVERIFY(!s->IsOutputOn());
        QVERIFY(runner.IsSending(Runner::OutputVoltage));
        mSim->ClearReceivedCommands();
        QTest::qWait(350);
        QVERIFY(Received().contains("V3.00"));
        QVERIFY(!Received().contains("P1"));
    }

    void disconnectingStopsSendingAndKeepsTheStoredFormulas() {
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        QCOMPARE(runner.SerialNumber(), QString("SIM0001"));
        runner.SetFormula(Runner::Threshold, "3");
        runner.SetResultUnits(Runner::Threshold, "V");
        runner.SaveFormulas();
        runner.SetSending(Runner::Threshold, true);
        QTRY_VERIFY_WITH_TIMEOUT(Received().contains("D3.00"), 2000);
        // An edit just before the instrument goes away is kept.
        runner.SetFormula(Runner::OutputCurrent, "1.2");
        QSignalSpy sending(&runner, &Runner::SendingChanged);
        QSignalSpy replaced(&runner, &Runner::FormulasReplaced);

        s->LetGo();
        QCOMPARE(sending.size(), 1);
        QCOMPARE(sending.at(0).at(2).toBool(), false);
        QVERIFY(replaced.size() >= 1);
        QVERIFY(!runner.IsSending(Runner::Threshold));
        QCOMPARE(runner.CalculationOf(Runner::Threshold).Formula(), QString());
        QCOMPARE(runner.CalculationOf(Runner::Threshold).ResultUnits, QString());
        QCOMPARE(runner.SerialNumber(), QString());
        QTest::qWait(Runner::kSaveDelay + 300);
        const QVariantMap stored = StoredEntry("SIM0001");
        QCOMPARE(stored.value("Threshold").toMap().value("Formula").toString(), QString("3"));
        QCOMPARE(stored.value("Threshold").toMap().value("Units").toString(), QString("V"));
        QCOMPARE(stored.value("Output Current").toMap().value("Formula").toString(), QString("1.2"));
    }

    // An empty formula is a calculation not in use, not a fault: connecting and letting go log
    // nothing about it. A wrong formula still is logged, once.
    void emptyFormulasAreNotLogged() {
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        QSignalSpy ticks(&runner, &Runner::Ticked);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 2000);
        runner.SetFormula(Runner::OutputCurrent, "  \n ");
        ticks.clear();
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 2000);
        s->LetGo();
        ticks.clear();
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 2000);
        QCOMPARE(mBench->LogLines().filter("gives no result"), QStringList());

        runner.SetFormula(Runner::Threshold, "1 +");
        QTRY_COMPARE_WITH_TIMEOUT(mBench->LogLines().filter("gives no result").size(), 1, 2000);
        QVERIFY(mBench->LogLines().filter("gives no result").first().startsWith("Formula \"1 +\""));
    }

    void identifyingLoadsTheInstrumentsFormulas() {
        Preferences::SetStoredCalculations({{"SIM0001", QVariantMap{{"Threshold", StoredForm("voltage + 1")},
                                                                    {"Output Voltage", StoredForm("2")},
                                                                    {"Output Current", StoredForm("0.5")}}}});
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        QCOMPARE(runner.CalculationOf(Runner::Threshold).Formula(), QString("voltage + 1"));
        QCOMPARE(runner.CalculationOf(Runner::OutputCurrent).Formula(), QString("0.5"));
        for (Runner::Section section : {Runner::Threshold, Runner::OutputVoltage, Runner::OutputCurrent})
            QVERIFY(!runner.IsSending(section));
    }

    void damagedStoredEntryIsLeftAlone() {
        const QVariantMap damaged{{"Threshold", StoredForm("7")}, {"Output Voltage", QString("oops")}};
        Preferences::SetStoredCalculations({{"SIM0001", damaged}});
        InstrumentSession* s = Connected();
        Runner& runner = s->Calculations();
        QCOMPARE(runner.SerialNumber(), QString("SIM0001"));
        QCOMPARE(runner.CalculationOf(Runner::Threshold).Formula(), QString());
        QVERIFY(mBench->LogLines().filter("SIM0001").filter("damaged").size() == 1);

        // Ticking a box is no edit: the stored entry stays as it was.
        runner.SetSending(Runner::Threshold, true);
        runner.SavePendingNow();
        QCOMPARE(StoredEntry("SIM0001").value("Output Voltage").toString(), QString("oops"));
        QCOMPARE(StoredEntry("SIM0001").value("Threshold").toMap().value("Formula").toString(), QString("7"));

        runner.SetFormula(Runner::Threshold, "4");
        runner.SavePendingNow();
        QCOMPARE(StoredEntry("SIM0001").value("Threshold").toMap().value("Formula").toString(), QString("4"));
    }
};

QTEST_GUILESS_MAIN(TestCalculationRunner)
#include "tst_calculationrunner.moc"
