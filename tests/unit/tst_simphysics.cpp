#include "sim/SimulatedPhysics.h"

#include <QTest>

class TestSimPhysics : public QObject {
    Q_OBJECT
private slots:
    void supply_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<double>("setVoltage");
        QTest::addColumn<double>("setCurrent");
        QTest::addColumn<double>("load");
        QTest::addColumn<double>("voltage");
        QTest::addColumn<double>("current");
        QTest::addColumn<bool>("constantCurrent");
        QTest::newRow("output off") << false << 5.0 << 1.5 << 10.0 << 0.0 << 0.0 << false;
        QTest::newRow("constant voltage") << true << 5.0 << 1.5 << 10.0 << 5.0 << 0.5 << false;
        QTest::newRow("exactly at the limit stays CV") << true << 15.0 << 1.5 << 10.0 << 15.0 << 1.5 << false;
        QTest::newRow("constant current") << true << 20.0 << 1.5 << 10.0 << 15.0 << 1.5 << true;
        QTest::newRow("small load pulls CC") << true << 5.0 << 0.6 << 0.5 << 0.3 << 0.6 << true;
        QTest::newRow("short circuit") << true << 5.0 << 1.0 << 0.0 << 0.0 << 1.0 << true;
        QTest::newRow("voltage limited to 20.1") << true << 30.0 << 2.0 << 1000.0 << 20.1 << 0.0201 << false;
        QTest::newRow("current limited to 2.1") << true << 20.0 << 5.0 << 1.0 << 2.1 << 2.1 << true;
        QTest::newRow("negative setting is 0 V") << true << -3.0 << 1.0 << 10.0 << 0.0 << 0.0 << false;
    }
    void supply() {
        QFETCH(bool, on);
        QFETCH(double, setVoltage);
        QFETCH(double, setCurrent);
        QFETCH(double, load);
        SimulatedPhysics physics;
        physics.SetOutputVoltage(setVoltage);
        physics.SetOutputCurrent(setCurrent);
        physics.SetLoad(load);
        physics.SetOutputOn(on);
        const SimulatedPhysics::SupplyOutput out = physics.Supply();
        QTEST(out.Voltage, "voltage");
        QTEST(out.Current, "current");
        QTEST(out.ConstantCurrent, "constantCurrent");
        QCOMPARE(bool(physics.Status(0.0) & SimulatedPhysics::kStatusConstantCurrent), out.ConstantCurrent);
    }

    void switchingOffDropsToZero() {
        SimulatedPhysics physics;
        physics.SetOutputVoltage(12.0);
        physics.SetOutputOn(true);
        QCOMPARE(physics.Supply().Voltage, 12.0);
        physics.SetOutputOn(false);
        QCOMPARE(physics.Supply().Voltage, 0.0);
        QCOMPARE(physics.Supply().Current, 0.0);
        // The setting survives the switch-off.
        physics.SetOutputOn(true);
        QCOMPARE(physics.Supply().Voltage, 12.0);
    }

    void externalPower_data() {
        QTest::addColumn<double>("external");
        QTest::addColumn<int>("bits");
        QTest::newRow("none") << 0.0 << 0;
        QTest::newRow("USB level only") << 5.0 << 0;
        QTest::newRow("lowest present") << 5.5 << 3;
        QTest::newRow("12 V") << 12.0 << 3;
        QTest::newRow("highest usable") << 24.0 << 3;
        QTest::newRow("too high to use") << 30.0 << 1;
    }
    void externalPower() {
        QFETCH(double, external);
        SimulatedPhysics physics;
        physics.SetExternal(external);
        physics.SetFrequency(0.0, 0.0);
        QTEST(physics.Status(0.0) & 0x03, "bits");
    }

    void counter_data() {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("duty");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<qint64>("frequencyCount");
        QTest::addColumn<qint64>("highTicks");
        QTest::addColumn<qint64>("periodTicks");
        QTest::newRow("1 kHz half duty") << 1000.0 << 50.0 << 5.0 << 1.7 << 1000LL << 750LL << 1500LL;
        QTest::newRow("5 kHz") << 5000.0 << 50.0 << 5.0 << 1.7 << 5000LL << 150LL << 300LL;
        QTest::newRow("100 Hz at 20 %") << 100.0 << 20.0 << 5.0 << 1.7 << 100LL << 3000LL << 15000LL;
        QTest::newRow("fraction rounds") << 1234.6 << 25.0 << 5.0 << 1.7 << 1235LL << 304LL << 1215LL;
        QTest::newRow("300 kHz") << 300000.0 << 50.0 << 5.0 << 1.7 << 300000LL << 3LL << 5LL;
        QTest::newRow("slow 0.5 Hz") << 0.5 << 10.0 << 5.0 << 1.7 << 1LL << 300000LL << 3000000LL;
        QTest::newRow("below threshold") << 1000.0 << 50.0 << 5.0 << 6.0 << 0LL << 0LL << 0LL;
        QTest::newRow("threshold equal to high level") << 1000.0 << 50.0 << 5.0 << 5.0 << 0LL << 0LL << 0LL;
        QTest::newRow("no frequency") << 0.0 << 50.0 << 5.0 << 1.7 << 0LL << 0LL << 0LL;
        QTest::newRow("duty 0 has no edges") << 1000.0 << 0.0 << 5.0 << 1.7 << 0LL << 0LL << 0LL;
        QTest::newRow("duty 100 has no edges") << 1000.0 << 100.0 << 5.0 << 1.7 << 0LL << 0LL << 0LL;
    }
    void counter() {
        QFETCH(double, frequency);
        QFETCH(double, duty);
        QFETCH(double, amplitude);
        QFETCH(double, threshold);
        SimulatedPhysics physics;
        physics.SetFrequency(frequency, 0.0);
        physics.SetDuty(duty, 0.0);
        physics.SetAmplitude(amplitude, 0.0);
        physics.SetThreshold(threshold, 0.0);
        const SimulatedPhysics::CounterCounts c = physics.Counts(1.0);
        QTEST(c.FrequencyCount, "frequencyCount");
        QTEST(c.HighTicks, "highTicks");
        QTEST(c.PeriodTicks, "periodTicks");
    }

    void pulseCountGrowsAndResets() {
        SimulatedPhysics physics;
        physics.SetFrequency(1000.0, 0.0);
        QCOMPARE(physics.Counts(0.0).PulseCount, 0);
        QCOMPARE(physics.Counts(2.5).PulseCount, 2500);
        physics.ResetPulseCount(3.0);
        QCOMPARE(physics.Counts(3.0).PulseCount, 0);
        QCOMPARE(physics.Counts(3.25).PulseCount, 250);
        // A new frequency continues the wave where it was.
        physics.SetFrequency(10.0, 4.0);
        QCOMPARE(physics.Counts(5.0).PulseCount, 1010);
        // Above the input's high level nothing is counted; the count is kept.
        physics.SetThreshold(6.0, 5.0);
        QCOMPARE(physics.Counts(9.0).PulseCount, 1010);
        physics.SetThreshold(1.0, 9.0);
        QCOMPARE(physics.Counts(10.0).PulseCount, 1020);
        physics.ResetPulseCount(10.0);
        QCOMPARE(physics.Counts(10.05).PulseCount, 0);
    }

    void overThreshold_data() {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("duty");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<double>("time");
        QTest::addColumn<bool>("over");
        QTest::newRow("high part of the cycle") << 1.0 << 25.0 << 1.7 << 10.1 << true;
        QTest::newRow("low part of the cycle") << 1.0 << 25.0 << 1.7 << 10.5 << false;
        QTest::newRow("high but threshold above") << 1.0 << 25.0 << 6.0 << 10.1 << false;
        QTest::newRow("steady high") << 0.0 << 100.0 << 1.7 << 3.0 << true;
        QTest::newRow("steady high, threshold above") << 0.0 << 100.0 << 5.5 << 3.0 << false;
        QTest::newRow("no signal") << 0.0 << 50.0 << 1.7 << 3.0 << false;
        QTest::newRow("steady low") << 50.0 << 0.0 << 0.25 << 3.0 << false;
    }
    void overThreshold() {
        QFETCH(double, frequency);
        QFETCH(double, duty);
        QFETCH(double, threshold);
        QFETCH(double, time);
        SimulatedPhysics physics;
        physics.SetAmplitude(5.0, 0.0);
        physics.SetFrequency(frequency, 0.0);
        physics.SetDuty(duty, 0.0);
        physics.SetThreshold(threshold, 0.0);
        QTEST(physics.IsOverThreshold(time), "over");
        QTEST(bool(physics.Status(time) & SimulatedPhysics::kStatusOverThreshold), "over");
    }
};

QTEST_APPLESS_MAIN(TestSimPhysics)
#include "tst_simphysics.moc"
