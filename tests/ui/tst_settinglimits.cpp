// The settings' limits and coupling rules live in the session; a field bound to a setting asks it
// for them instead of keeping copies. A session without an instrument, fields without a window.
#include "SimulatedBench.h"
#include "session/InstrumentSession.h"
#include "session/InstrumentSetting.h"
#include "ui/CustomTextField.h"
#include "ui/SettingBinding.h"

#include <QTest>

#include <cmath>
#include <memory>

using S = InstrumentSetting;
Q_DECLARE_METATYPE(InstrumentSetting::Id)

class TestSettingLimits : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<SimulatedBench> mBench;
    std::unique_ptr<InstrumentSession> mSession;

    static void AllSettings() {
        QTest::addColumn<S::Id>("id");
        for (int i = 0; i < S::Count; ++i)
            QTest::newRow(QMetaEnum::fromType<S::Id>().valueToKey(i)) << S::Id(i);
    }

private slots:
    void initTestCase() { SimulatedBench::AvoidSystemBus(); }

    void init() {
        mBench = std::make_unique<SimulatedBench>();
        QVERIFY(mBench->IsValid());
        mBench->UseOwnPreferences();
        mSession = std::make_unique<InstrumentSession>([] { return QList<VendorDevice>(); });
    }

    void cleanup() {
        mSession.reset();
        mBench.reset();
    }

    // Every maximum comes back before its output, and each setting once.
    void resetOrderRaisesAMaximumBeforeItsOutput() {
        QList<S::Id> order(std::begin(S::kResetOrder), std::end(S::kResetOrder));
        QCOMPARE(order.size(), qsizetype(S::Count));
        for (int i = 0; i < S::Count; ++i)
            QCOMPARE(order.count(S::Id(i)), qsizetype(1));
        QVERIFY(order.indexOf(S::MaxVoltage) < order.indexOf(S::OutputVoltage));
        QVERIFY(order.indexOf(S::MaxCurrent) < order.indexOf(S::OutputCurrent));
        for (S::Id id : order)
            QCOMPARE(mSession->Setting(id).IsMaximum(), id == S::MaxVoltage || id == S::MaxCurrent);
    }

    // What the setting allows is what it limits to, at both ends and under a lowered maximum.
    void allowsWhatItLimitsTo_data() {
        QTest::addColumn<S::Id>("id");
        QTest::addColumn<float>("maxVoltage");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("threshold low end") << S::Threshold << 5.0f << 0.25f << true;
        QTest::newRow("threshold below") << S::Threshold << 5.0f << 0.24f << false;
        QTest::newRow("threshold high end") << S::Threshold << 5.0f << 35.0f << true;
        QTest::newRow("output at the maximum") << S::OutputVoltage << 5.0f << 5.0f << true;
        QTest::newRow("output above the maximum") << S::OutputVoltage << 5.0f << 5.01f << false;
        QTest::newRow("output under a raised maximum") << S::OutputVoltage << 12.0f << 12.0f << true;
        QTest::newRow("maximum above its limit") << S::MaxVoltage << 5.0f << 20.2f << false;
        QTest::newRow("offset far negative") << S::VoltmeterOffset << 5.0f << -1000000.0f << true;
        QTest::newRow("not a number") << S::OutputCurrent << 5.0f << std::nanf("") << false;
    }
    void allowsWhatItLimitsTo() {
        QFETCH(S::Id, id);
        QFETCH(float, maxVoltage);
        QFETCH(float, value);
        QFETCH(bool, allowed);
        mSession->SetMaxVoltage(maxVoltage);
        const S& setting = mSession->Setting(id);
        QCOMPARE(setting.Allows(value), allowed);
        if (!std::isnan(value))
            QCOMPARE(setting.Limited(value) == value, allowed);
    }

    void atDecimals_data() {
        QTest::addColumn<S::Id>("id");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("rounded");
        QTest::newRow("two decimals") << S::OutputVoltage << 4.567 << 4.57;
        QTest::newRow("half up") << S::Threshold << 1.125 << 1.13;
        QTest::newRow("three decimals") << S::VoltmeterOffset << -0.0126 << -0.013;
        QTest::newRow("whole") << S::MaxCurrent << 2.0 << 2.0;
    }
    void atDecimals() {
        QFETCH(S::Id, id);
        QFETCH(double, value);
        QFETCH(double, rounded);
        QCOMPARE(mSession->Setting(id).AtDecimals(value), rounded);
        QVERIFY(std::isinf(mSession->Setting(id).AtDecimals(INFINITY)));
    }

    // Only the output current is sent otherwise than it is kept: on its ramp's grid, never above
    // its maximum.
    void whatTheInstrumentIsAskedFor_data() {
        QTest::addColumn<S::Id>("id");
        QTest::addColumn<float>("maxCurrent");
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("sent");
        QTest::newRow("current onto the grid") << S::OutputCurrent << 1.5f << 1.23f << 1.25f;
        QTest::newRow("current at an odd maximum") << S::OutputCurrent << 1.23f << 1.23f << 1.23f;
        QTest::newRow("voltage as it is") << S::OutputVoltage << 1.5f << 1.234f << 1.234f;
        QTest::newRow("threshold as it is") << S::Threshold << 1.5f << 1.23f << 1.23f;
    }
    void whatTheInstrumentIsAskedFor() {
        QFETCH(S::Id, id);
        QFETCH(float, maxCurrent);
        QFETCH(float, value);
        QFETCH(float, sent);
        mSession->SetMaxCurrent(maxCurrent);
        QCOMPARE(mSession->Setting(id).ForInstrument(value), sent);
    }

    // A bound field's limits, step and decimals are the setting's, not copies of its own.
    void theFieldAsksTheSetting_data() { AllSettings(); }
    void theFieldAsksTheSetting() {
        QFETCH(S::Id, id);
        CustomTextField field;
        SettingBinding binding(field, *mSession, id);
        const S& setting = mSession->Setting(id);
        QCOMPARE(field.FollowedSetting(), &setting);
        QCOMPARE(field.MinValue(), setting.Minimum());
        QCOMPARE(field.MaxValue(), setting.Maximum());
        QCOMPARE(field.Step(), setting.Step());
        QCOMPARE(field.DecimalPlaces(), qint64(setting.DecimalPlaces()));
        QCOMPARE(field.CurrentValue(), setting.Value());
        QCOMPARE(field.text(), field.CurrentValueString());
    }

    // A value beyond the limits entered in a field ends where the session's rule puts it, in the
    // field and in the session alike.
    void anEntryBeyondTheLimitsEndsWhereTheSessionPutsIt_data() {
        QTest::addColumn<S::Id>("id");
        QTest::addColumn<float>("entered");
        QTest::newRow("threshold too high") << S::Threshold << 40.0f;
        QTest::newRow("threshold too low") << S::Threshold << 0.0f;
        QTest::newRow("output above its maximum") << S::OutputVoltage << 9.0f;
        QTest::newRow("current above its maximum") << S::OutputCurrent << 2.0f;
        QTest::newRow("maximum above its limit") << S::MaxVoltage << 30.0f;
    }
    void anEntryBeyondTheLimitsEndsWhereTheSessionPutsIt() {
        QFETCH(S::Id, id);
        QFETCH(float, entered);
        CustomTextField field;
        SettingBinding binding(field, *mSession, id);
        field.EnsureOpen();
        const S& setting = mSession->Setting(id);
        const float expected = setting.Limited(setting.OnStep(entered));
        field.SetCurrentValue(entered);
        QCOMPARE(field.CurrentValue(), expected);
        QCOMPARE(setting.Value(), expected);
    }

    // A lower maximum in the session is the output field's new limit at once; a raised one too.
    void theOutputFieldFollowsItsMaximum() {
        CustomTextField output;
        SettingBinding binding(output, *mSession, S::OutputVoltage);
        output.EnsureOpen();
        mSession->SetMaxVoltage(12.0f);
        QCOMPARE(output.MaxValue(), 12.0f);
        output.SetCurrentValue(10.0f);
        QCOMPARE(mSession->Setting(S::OutputVoltage).Value(), 10.0f);
        mSession->SetMaxVoltage(6.0f);
        QCOMPARE(output.MaxValue(), 6.0f);
        QCOMPARE(output.CurrentValue(), 6.0f);
        QCOMPARE(output.text(), output.CurrentValueString());
        QCOMPARE(mSession->Setting(S::OutputVoltage).Value(), 6.0f);
    }
};

QTEST_MAIN(TestSettingLimits)
#include "tst_settinglimits.moc"
