#include "instrument/PowerSupply.h"
#include "instrument/Wrenbox.h"
#include "session/InstrumentSession.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

char* toString(const NullableSingle& n) {
    return QTest::toString(n.HasValue() ? QString::number(n.SingleValue(), 'g', 9)
                                        : QStringLiteral("absent"));
}

namespace {

// Every SendCommand as one text, command and value run together as the queue would send them.
QStringList Commands(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& call : spy)
        out << call.at(1).toString() + call.at(2).toString();
    return out;
}

// Waits until the ramp has been quiet for a few step intervals.
void WaitForRampToSettle(const QSignalSpy& spy) {
    qsizetype seen = -1;
    while (seen != spy.count()) {
        seen = spy.count();
        QTest::qWait(PowerSupply::kRampStepInterval * 4);
    }
}

// A session without an instrument: it keeps the settings within their limits and hands its
// supply model what the instrument is to be sent.
std::unique_ptr<InstrumentSession> LimitingSession() {
    return std::make_unique<InstrumentSession>([] { return QList<VendorDevice>(); });
}

} // namespace

class TestPowerSupply : public QObject {
    Q_OBJECT
private slots:
    void initialState() {
        PowerSupply supply;
        QCOMPARE(supply.OutputVoltage(), 1.0f);
        QCOMPARE(supply.OutputCurrent(), 1.5f);
        QCOMPARE(supply.OutputCurrentTarget(), 1.5f);
        QCOMPARE(supply.MaxVoltage(), 5.0f);
        QCOMPARE(supply.MaxCurrent(), 1.5f);
        QVERIFY(!supply.IsOn());
        QVERIFY(!supply.IsOverCurrent());
        QVERIFY(!supply.IsOverThreshold());
        QVERIFY(!supply.IsExternalPowerConnected());
        QVERIFY(supply.ActualVoltage().IsNull());
        QVERIFY(supply.ActualPower().IsNull());
    }

    void outputCurrentTarget_data() {
        QTest::addColumn<float>("requested");
        QTest::addColumn<float>("maxCurrent");
        QTest::addColumn<float>("target");
        QTest::newRow("grid rounds 1.23 up") << 1.23f << 1.5f << 1.25f;
        QTest::newRow("limit is not rounded") << 1.23f << 1.2f << 1.2f;
        QTest::newRow("odd limit kept") << 1.4f << 1.23f << 1.23f;
        QTest::newRow("below minimum") << 0.1f << 1.5f << 0.6f;
        QTest::newRow("above 2.1 and max") << 5.0f << 2.1f << 2.1f;
        QTest::newRow("above 2.1, lower max") << 5.0f << 1.5f << 1.5f;
        QTest::newRow("half goes up") << 1.125f << 2.1f << 1.15f;
        QTest::newRow("1.175 is below half in 32 bits") << 1.175f << 2.1f << 1.15f;
        QTest::newRow("just below half") << 1.124f << 2.1f << 1.1f;
        QTest::newRow("on grid") << 0.85f << 1.5f << 0.85f;
        QTest::newRow("minimum on grid") << 0.6f << 1.5f << 0.6f;
        QTest::newRow("negative") << -1.0f << 1.5f << 0.6f;
        // The grid never carries the target past a maximum between two steps.
        QTest::newRow("at an odd maximum") << 1.23f << 1.23f << 1.23f;
        QTest::newRow("rounds up past an odd maximum") << 1.24f << 1.24f << 1.24f;
        QTest::newRow("rounds down below an odd maximum") << 1.21f << 1.23f << 1.2f;
        QTest::newRow("at a maximum on the grid") << 1.15f << 1.15f << 1.15f;
        QTest::newRow("just below 2.1") << 2.09f << 2.1f << 2.1f;
    }
    void outputCurrentTarget() {
        QFETCH(float, requested);
        QFETCH(float, maxCurrent);
        QFETCH(float, target);
        QCOMPARE(InstrumentSetting::OutputCurrentTargetFor(requested, maxCurrent), target);
        const auto session = LimitingSession();
        const PowerSupply& supply = *session->Instrument().PowerSupply();
        session->SetMaxCurrent(maxCurrent);
        session->SetOutputCurrent(requested);
        QCOMPARE(supply.OutputCurrentTarget(), target);
    }

    // The ramp positions and the texts sent, step by step, accumulated in 32 bits.
    void rampSteps_data() {
        QTest::addColumn<float>("start");
        QTest::addColumn<float>("target");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("1.5 to 2.0 ends with a repeated I2.00")
            << 1.5f << 2.0f << QStringList{"I1.55", "I1.60", "I1.65", "I1.70", "I1.75", "I1.80",
                                           "I1.85", "I1.90", "I1.95", "I2.00", "I2.00"};
        QTest::newRow("1.5 down to 1.23")
            << 1.5f << 1.23f << QStringList{"I1.45", "I1.40", "I1.35", "I1.30", "I1.25", "I1.23"};
        QTest::newRow("one step") << 1.5f << 1.55f << QStringList{"I1.55"};
        QTest::newRow("already there") << 1.5f << 1.5f << QStringList{};
    }
    void rampSteps() {
        QFETCH(float, start);
        QFETCH(float, target);
        QFETCH(QStringList, sent);
        QStringList texts;
        float current = start;
        while (current != target && texts.size() < 100) {
            current = PowerSupply::NextRampCurrent(current, target);
            texts << QStringLiteral("I") + QString::number(double(current), 'f', 2);
        }
        QCOMPARE(texts, sent);
        QCOMPARE(current, target);
    }

    void tenStepsEndJustBelowTarget() {
        float current = 1.5f;
        for (int i = 0; i < 10; ++i)
            current = PowerSupply::NextRampCurrent(current, 2.0f);
        QVERIFY(current < 2.0f);
        QVERIFY(current > 1.9999f);
        QCOMPARE(PowerSupply::NextRampCurrent(current, 2.0f), 2.0f);
    }

    void rampSendsOneStepPerInterval() {
        PowerSupply supply;
        supply.SetMaxCurrent(2.1f);
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        supply.SetOutputCurrent(2.0f);
        // The first step goes out at once, the rest from the timer.
        QCOMPARE(Commands(spy), QStringList{"I1.55"});
        QCOMPARE(spy.at(0).at(0).value<PowerSupply*>(), &supply);
        QCOMPARE(spy.at(0).at(2).toString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 11, 10000);
        WaitForRampToSettle(spy);
        QCOMPARE(Commands(spy), (QStringList{"I1.55", "I1.60", "I1.65", "I1.70", "I1.75", "I1.80", "I1.85",
                                             "I1.90", "I1.95", "I2.00", "I2.00"}));
        QCOMPARE(supply.OutputCurrent(), 2.0f);
    }

    // The initial maximum of 1.5 A limits a request for 2.0 A to where the ramp already is.
    void initialMaximumHoldsTheRamp() {
        const auto session = LimitingSession();
        PowerSupply& supply = *session->Instrument().PowerSupply();
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        session->SetOutputCurrent(2.0f);
        QCOMPARE(supply.OutputCurrentTarget(), 1.5f);
        QTest::qWait(PowerSupply::kRampStepInterval * 3);
        QCOMPARE(spy.count(), 0);
    }

    void rampStepsAreSpacedByTheInterval() {
        PowerSupply supply;
        supply.SetMaxCurrent(2.1f);
        QElapsedTimer clock;
        QList<qint64> sentAt;
        connect(&supply, &PowerSupply::SendCommand, this, [&] { sentAt << clock.nsecsElapsed(); });
        clock.start();
        supply.SetOutputCurrent(1.7f);
        QTRY_COMPARE_WITH_TIMEOUT(sentAt.size(), 4, 10000);
        QTest::qWait(PowerSupply::kRampStepInterval * 4);
        QCOMPARE(sentAt.size(), 5); // I1.55 .. I1.70, then I1.70 once more
        // Never sooner than the interval (a little slack for the clock's rounding); never all at once.
        for (qsizetype i = 1; i < sentAt.size(); ++i)
            QVERIFY2(sentAt[i] - sentAt[i - 1] >= (PowerSupply::kRampStepInterval - 5) * 1000000LL,
                     qPrintable(QString::number((sentAt[i] - sentAt[i - 1]) / 1e6) + " ms"));
    }

    void rampGetterReportsPositionNotTarget() {
        PowerSupply supply;
        supply.SetMaxCurrent(2.1f);
        supply.SetOutputCurrent(2.0f);
        QCOMPARE(supply.OutputCurrent(), 1.55f);
        QCOMPARE(supply.OutputCurrentTarget(), 2.0f);
    }

    // A second set while a ramp runs starts a second chain; both step until the target is reached.
    void chainsRunSideBySide() {
        PowerSupply supply;
        supply.SetMaxCurrent(2.1f);
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        supply.SetOutputCurrent(1.6f);
        supply.SetOutputCurrent(1.7f);
        QCOMPARE(Commands(spy), (QStringList{"I1.55", "I1.60"}));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 5, 10000);
        WaitForRampToSettle(spy);
        QCOMPARE(Commands(spy), (QStringList{"I1.55", "I1.60", "I1.65", "I1.70", "I1.70"}));
        QCOMPARE(supply.OutputCurrent(), 1.7f);
    }

    void rampStopsWithTheObject() {
        QSignalSpy* spy = nullptr;
        {
            PowerSupply supply;
            spy = new QSignalSpy(&supply, &PowerSupply::SendCommand);
            supply.SetMaxCurrent(2.1f);
            supply.SetOutputCurrent(2.1f);
        }
        QTest::qWait(PowerSupply::kRampStepInterval * 3);
        QCOMPARE(spy->count(), 1);
        delete spy;
    }

    void outputVoltage_data() {
        QTest::addColumn<float>("maxVoltage");
        QTest::addColumn<float>("requested");
        QTest::addColumn<float>("stored");
        QTest::addColumn<QString>("value");
        QTest::newRow("above max") << 5.0f << 12.0f << 5.0f << "5.00";
        QTest::newRow("below minimum") << 5.0f << 0.5f << 1.0f << "1.00";
        QTest::newRow("inside") << 5.0f << 3.3f << 3.3f << "3.30";
        QTest::newRow("rounded text") << 20.1f << 4.567f << 4.567f << "4.57";
        QTest::newRow("absolute limit") << 20.1f << 30.0f << 20.1f << "20.10";
        QTest::newRow("negative") << 5.0f << -2.0f << 1.0f << "1.00";
    }
    void outputVoltage() {
        QFETCH(float, maxVoltage);
        QFETCH(float, requested);
        QFETCH(float, stored);
        QFETCH(QString, value);
        const auto session = LimitingSession();
        PowerSupply& supply = *session->Instrument().PowerSupply();
        session->SetMaxVoltage(maxVoltage);
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        session->SetOutputVoltage(requested);
        QCOMPARE(supply.OutputVoltage(), stored);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("V"));
        QCOMPARE(spy.at(0).at(2).toString(), value);
    }

    void outputVoltageSentEvenWhenUnchanged() {
        PowerSupply supply;
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        supply.SetOutputVoltage(2.0f);
        supply.SetOutputVoltage(2.0f);
        QCOMPARE(Commands(spy), (QStringList{"V2.00", "V2.00"}));
    }

    void commandsUseAPointWhateverTheLocale() {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
        PowerSupply supply;
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        supply.SetOutputVoltage(3.5f);
        supply.SetOutputCurrent(1.45f);
        QLocale::setDefault(saved);
        QCOMPARE(Commands(spy), (QStringList{"V3.50", "I1.45"}));
    }

    void notANumberSendsNothing() {
        PowerSupply supply;
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        supply.SetOutputVoltage(nan);
        supply.SetOutputCurrent(nan);
        supply.SetMaxVoltage(nan);
        supply.SetMaxCurrent(nan);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(supply.OutputVoltage(), 1.0f);
        QCOMPARE(supply.OutputCurrentTarget(), 1.5f);
        QCOMPARE(supply.MaxVoltage(), 5.0f);
        QCOMPARE(supply.MaxCurrent(), 1.5f);
    }

    void limits_data() {
        QTest::addColumn<bool>("voltage");
        QTest::addColumn<float>("requested");
        QTest::addColumn<float>("stored");
        QTest::newRow("max voltage 25") << true << 25.0f << 20.1f;
        QTest::newRow("max voltage 0.5") << true << 0.5f << 1.0f;
        QTest::newRow("max voltage 12") << true << 12.0f << 12.0f;
        QTest::newRow("max current 0.2") << false << 0.2f << 0.6f;
        QTest::newRow("max current 3") << false << 3.0f << 2.1f;
        QTest::newRow("max current 1.23") << false << 1.23f << 1.23f;
    }
    void limits() {
        QFETCH(bool, voltage);
        QFETCH(float, requested);
        QFETCH(float, stored);
        // The session limits the maximum; the model keeps what it is given.
        const auto session = LimitingSession();
        const PowerSupply& limited = *session->Instrument().PowerSupply();
        if (voltage) {
            session->SetMaxVoltage(requested);
            QCOMPARE(limited.MaxVoltage(), stored);
        } else {
            session->SetMaxCurrent(requested);
            QCOMPARE(limited.MaxCurrent(), stored);
        }
        // A new maximum alone sends nothing and leaves the output where it is.
        PowerSupply supply;
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        if (voltage) {
            supply.SetMaxVoltage(stored);
            QCOMPARE(supply.MaxVoltage(), stored);
            QCOMPARE(supply.OutputVoltage(), 1.0f);
        } else {
            supply.SetMaxCurrent(stored);
            QCOMPARE(supply.MaxCurrent(), stored);
            QCOMPARE(supply.OutputCurrent(), 1.5f);
        }
        QCOMPARE(spy.count(), 0);
    }

    void onSendsVoltageCurrentThenSwitch() {
        PowerSupply supply;
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        supply.On(3.3f);
        QVERIFY(supply.IsOn());
        QCOMPARE(Commands(spy), (QStringList{"V3.30", "I1.50", "P1"}));
        WaitForRampToSettle(spy);
        QCOMPARE(spy.count(), 3);
        supply.Off();
        QVERIFY(!supply.IsOn());
        QCOMPARE(Commands(spy).last(), QStringLiteral("P0"));
    }

    void onWhileRamping() {
        PowerSupply supply;
        supply.SetMaxCurrent(2.1f);
        QSignalSpy spy(&supply, &PowerSupply::SendCommand);
        supply.SetOutputCurrent(1.6f);
        supply.On(2.0f);
        QCOMPARE(Commands(spy), (QStringList{"I1.55", "V2.00", "I1.60", "P1"}));
        WaitForRampToSettle(spy);
        // Two steps from 1.5 end a hair below 1.6 in 32 bits, so the running chain snaps once more.
        QCOMPARE(Commands(spy), (QStringList{"I1.55", "V2.00", "I1.60", "P1", "I1.60"}));
    }

    void setValues() {
        PowerSupply supply;
        QSignalSpy data(&supply, &PowerSupply::DataChanged);
        supply.SetValues(5.0f, 0.1f, 5.0f, true, false);
        QCOMPARE(data.count(), 1);
        const QList<QVariant>& call = data.at(0);
        QCOMPARE(call.at(0).value<PowerSupply*>(), &supply);
        QCOMPARE(call.at(1).value<NullableSingle>(), NullableSingle(5.0f));
        QCOMPARE(call.at(2).value<NullableSingle>(), NullableSingle(0.1f));
        QCOMPARE(call.at(3).value<NullableSingle>(), NullableSingle(5.0f * 0.1f));
        QCOMPARE(call.at(4).value<NullableSingle>(), NullableSingle(5.0f));
        QCOMPARE(call.at(5).toBool(), true);
        QCOMPARE(call.at(6).toBool(), false);
        QCOMPARE(supply.ActualPower(), NullableSingle(5.0f * 0.1f));
        QVERIFY(supply.IsOverThreshold());
        QVERIFY(!supply.IsExternalPowerConnected());
    }

    // A product that overflows 32 bits is absent, like a reading that does not parse; the
    // readings it came from stay (regression: it was stored as infinity and shown as "inf").
    void actualPower_data() {
        QTest::addColumn<float>("voltage");
        QTest::addColumn<float>("current");
        QTest::addColumn<bool>("present");
        QTest::newRow("ordinary") << 5.0f << 0.1f << true;
        QTest::newRow("zero current") << 5.0f << 0.0f << true;
        QTest::newRow("overflows") << 5.0f << 1e38f << false;
        QTest::newRow("overflows negative") << -5.0f << 1e38f << false;
        QTest::newRow("largest readings") << 3.4e38f << 3.4e38f << false;
        QTest::newRow("just fits") << 2.0f << 1.7e38f << true;
    }
    void actualPower() {
        QFETCH(float, voltage);
        QFETCH(float, current);
        QFETCH(bool, present);
        PowerSupply supply;
        QSignalSpy data(&supply, &PowerSupply::DataChanged);
        supply.SetValues(voltage, current, 12.0f, false, false);
        const NullableSingle expected = present ? NullableSingle(voltage * current) : NullableSingle();
        QCOMPARE(supply.ActualPower(), expected);
        QCOMPARE(data.count(), 1);
        QCOMPARE(data.at(0).at(3).value<NullableSingle>(), expected);
        QCOMPARE(supply.ActualVoltage(), NullableSingle(voltage));
        QCOMPARE(supply.ActualCurrent(), NullableSingle(current));
    }

    void currentSafety_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("acknowledged");
        QTest::addColumn<QList<float>>("voltages");
        QTest::addColumn<QList<bool>>("events");
        QTest::newRow("collapse while on") << true << true << QList<float>{0.3f, 0.3f} << QList<bool>{true};
        QTest::newRow("collapse then recover")
            << true << true << QList<float>{0.3f, 5.0f, 5.0f} << QList<bool>{true, false};
        QTest::newRow("off never over current") << false << true << QList<float>{0.3f, 0.0f} << QList<bool>{};
        QTest::newRow("boundary 0.6 is fine") << true << true << QList<float>{0.6f} << QList<bool>{};
        QTest::newRow("just below 0.6") << true << true << QList<float>{0.59f} << QList<bool>{true};
        // Records asked for before the instrument took the switch-on still show the output off.
        QTest::newRow("on not yet acknowledged")
            << true << false << QList<float>{0.0f, 0.0f} << QList<bool>{};
    }
    void currentSafety() {
        QFETCH(bool, on);
        QFETCH(bool, acknowledged);
        QFETCH(QList<float>, voltages);
        QFETCH(QList<bool>, events);
        PowerSupply supply;
        if (on)
            supply.On(5.0f);
        if (acknowledged)
            supply.OutputOnAcknowledged();
        QSignalSpy spy(&supply, &PowerSupply::CurrentSafetyLevelChanged);
        for (float a : voltages)
            supply.SetValues(a, 1.0f, 5.0f, false, false);
        QList<bool> seen;
        for (const QList<QVariant>& call : spy) {
            QCOMPARE(call.at(0).value<PowerSupply*>(), &supply);
            seen << call.at(1).toBool();
        }
        QCOMPARE(seen, events);
        QCOMPARE(supply.IsOverCurrent(), events.isEmpty() ? false : events.last());
    }

    void resetAllValues() {
        PowerSupply supply;
        supply.SetMaxVoltage(12.0f);
        supply.On(9.0f);
        supply.OutputOnAcknowledged();
        supply.SetValues(0.2f, 1.0f, 24.0f, true, true);
        QVERIFY(supply.IsOverCurrent());
        QSignalSpy data(&supply, &PowerSupply::DataChanged);
        QSignalSpy current(&supply, &PowerSupply::CurrentSafetyLevelChanged);
        QSignalSpy commands(&supply, &PowerSupply::SendCommand);
        supply.ResetAllValues();
        QCOMPARE(data.count(), 1);
        for (int i = 1; i <= 4; ++i)
            QVERIFY(data.at(0).at(i).value<NullableSingle>().IsNull());
        QCOMPARE(data.at(0).at(5).toBool(), false);
        QCOMPARE(data.at(0).at(6).toBool(), false);
        QCOMPARE(current.count(), 0);
        QCOMPARE(commands.count(), 0);
        QVERIFY(!supply.IsOn());
        QVERIFY(!supply.IsOverCurrent());
        // Settings survive a reset.
        QCOMPARE(supply.OutputVoltage(), 9.0f);
        QCOMPARE(supply.MaxVoltage(), 12.0f);
        // A healthy record after the reset raises nothing.
        supply.SetValues(5.0f, 0.1f, 5.0f, false, false);
        QCOMPARE(current.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPowerSupply)
#include "tst_powersupply.moc"
