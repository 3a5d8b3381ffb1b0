/*
 * Tests for Voltmeter. SetVoltage stores a reading, adds the offset in 32-bit float and tracks the
 * maximum and minimum of that corrected value. Each set emits DataChanged with the sender followed
 * by the reading, the corrected value, the maximum and the minimum. NullableSingle carries either
 * a float or absence. A sum that is not finite counts as absent and leaves the extremes alone.
 * Changing the offset recomputes the values and emits, ResetMaxMinValues reseeds the extremes from
 * the current corrected value without emitting, and ResetAllValues clears everything with a single
 * emission.
 */
#include "instrument/Voltmeter.h"

#include <QSignalSpy>
#include <QTest>

// Lets QCOMPARE print NullableSingle values on failure. Nine significant digits are enough to show
// any float exactly, so nearly equal values look different.
char* toString(const NullableSingle& n) {
    return QTest::toString(n.HasValue() ? QString::number(n.SingleValue(), 'g', 9)
                                        : QStringLiteral("absent"));
}

namespace {

// The index-th reading of a DataChanged call, after the sender.
NullableSingle Arg(const QSignalSpy& spy, int call, int index) {
    // Argument 0 of each DataChanged call is the sender, so readings start at index + 1.
    return spy.at(call).at(index + 1).value<NullableSingle>();
}

// Absent is written as NaN in the tables.
NullableSingle Expected(float value) {
    // A float table column cannot hold "absent", so NaN marks it and is turned into an empty
    // NullableSingle here.
    return std::isnan(value) ? NullableSingle() : NullableSingle(value);
}

} // namespace

class TestVoltmeter : public QObject {
    Q_OBJECT
private slots:
    void initialState() {
        Voltmeter meter;
        QVERIFY(meter.Voltage().IsNull());
        QVERIFY(meter.VoltagePlusOffset().IsNull());
        QVERIFY(meter.MaxVoltage().IsNull());
        QVERIFY(meter.MinVoltage().IsNull());
        QCOMPARE(meter.OffsetVoltage(), 0.0f);
    }

    void extremesTrackReadings_data() {
        QTest::addColumn<QList<float>>("readings");
        QTest::addColumn<float>("offset");
        QTest::addColumn<QList<float>>("maxima");
        QTest::addColumn<QList<float>>("minima");
        const float absent = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("rise then fall") << QList<float>{1.0f, 3.0f, 2.0f} << 0.0f
                                        << QList<float>{1.0f, 3.0f, 3.0f} << QList<float>{1.0f, 1.0f, 1.0f};
        QTest::newRow("falling") << QList<float>{5.0f, -1.0f, 0.0f} << 0.0f << QList<float>{5.0f, 5.0f, 5.0f}
                                 << QList<float>{5.0f, -1.0f, -1.0f};
        QTest::newRow("offset applied")
            << QList<float>{1.0f, 3.0f} << 0.5f << QList<float>{1.5f, 3.5f} << QList<float>{1.5f, 1.5f};
        // The absent reading in the middle leaves both extremes as they were.
        QTest::newRow("absent keeps extremes")
            << QList<float>{2.0f, absent, 1.0f} << 0.0f << QList<float>{2.0f, 2.0f, 2.0f}
            << QList<float>{2.0f, 2.0f, 1.0f};
        // The extremes stay absent until the first present reading, which then sets both.
        QTest::newRow("absent first")
            << QList<float>{absent, 4.0f} << 0.0f << QList<float>{absent, 4.0f} << QList<float>{absent, 4.0f};
        // A reading plus offset beyond 32 bits is absent, like a reading that does not parse.
        QTest::newRow("sum overflows") << QList<float>{-3e38f, 3e38f, absent} << 3e38f
                                       << QList<float>{0.0f, 0.0f, 0.0f} << QList<float>{0.0f, 0.0f, 0.0f};
    }
    void extremesTrackReadings() {
        QFETCH(QList<float>, readings);
        QFETCH(float, offset);
        QFETCH(QList<float>, maxima);
        QFETCH(QList<float>, minima);
        Voltmeter meter;
        meter.SetOffsetVoltage(offset);
        QSignalSpy spy(&meter, &Voltmeter::DataChanged);
        for (qsizetype i = 0; i < readings.size(); ++i) {
            meter.SetVoltage(Expected(readings[i]));
            QCOMPARE(spy.count(), int(i) + 1);
            QCOMPARE(spy.at(int(i)).at(0).value<Voltmeter*>(), &meter);
            QCOMPARE(Arg(spy, int(i), 0), Expected(readings[i]));
            // The sum is computed in float here, so the expected corrected value follows the same
            // finiteness rule as the meter.
            const NullableSingle corrected =
                std::isfinite(readings[i] + offset) ? NullableSingle(readings[i] + offset) : NullableSingle();
            QCOMPARE(Arg(spy, int(i), 1), corrected);
            QCOMPARE(Arg(spy, int(i), 2), Expected(maxima[i]));
            QCOMPARE(Arg(spy, int(i), 3), Expected(minima[i]));
            QCOMPARE(meter.MaxVoltage(), Expected(maxima[i]));
            QCOMPARE(meter.MinVoltage(), Expected(minima[i]));
        }
    }

    // With reading 2.0 the new offset gives 1.5. The maximum of 2.0 is kept and the minimum drops
    // to 1.5: the extremes absorb the recalculated value rather than restarting.
    void offsetAfterReading() {
        Voltmeter meter;
        meter.SetVoltage(2.0f);
        QSignalSpy spy(&meter, &Voltmeter::DataChanged);
        meter.SetOffsetVoltage(-0.5f);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(meter.VoltagePlusOffset(), NullableSingle(1.5f));
        QCOMPARE(meter.MaxVoltage(), NullableSingle(2.0f));
        QCOMPARE(meter.MinVoltage(), NullableSingle(1.5f));
        QCOMPARE(meter.Voltage(), NullableSingle(2.0f));
    }

    // There is no check for an unchanged value: setting the same reading and the same offset emits
    // each time.
    void sameValueStillRecalculates() {
        Voltmeter meter;
        meter.SetVoltage(1.0f);
        QSignalSpy spy(&meter, &Voltmeter::DataChanged);
        meter.SetVoltage(1.0f);
        meter.SetOffsetVoltage(0.0f);
        QCOMPARE(spy.count(), 2);
    }

    // 0.2f + 0.1f rounds differently than the same sum in double, so this holds only when the
    // meter adds in float.
    void offsetAdditionIs32Bit() {
        Voltmeter meter;
        meter.SetOffsetVoltage(0.1f);
        meter.SetVoltage(0.2f);
        QCOMPARE(meter.VoltagePlusOffset().SingleValue(), 0.2f + 0.1f);
    }

    void resetMaxMin_data() {
        QTest::addColumn<bool>("hasReading");
        QTest::addColumn<bool>("expectPresent");
        QTest::newRow("with reading") << true << true;
        QTest::newRow("without reading") << false << false;
    }
    // Earlier readings 5.0 and -3.0 are forgotten. With offset 0.25, a last reading of 2.0 seeds
    // both extremes with 2.25, while an absent last reading leaves both absent, and no signal is
    // sent either way.
    void resetMaxMin() {
        QFETCH(bool, hasReading);
        QFETCH(bool, expectPresent);
        Voltmeter meter;
        meter.SetVoltage(5.0f);
        meter.SetVoltage(-3.0f);
        meter.SetOffsetVoltage(0.25f);
        meter.SetVoltage(hasReading ? NullableSingle(2.0f) : NullableSingle());
        QSignalSpy spy(&meter, &Voltmeter::DataChanged);
        meter.ResetMaxMinValues();
        QCOMPARE(spy.count(), 0);
        if (expectPresent) {
            QCOMPARE(meter.MaxVoltage(), NullableSingle(2.25f));
            QCOMPARE(meter.MinVoltage(), NullableSingle(2.25f));
        } else {
            QVERIFY(meter.MaxVoltage().IsNull());
            QVERIFY(meter.MinVoltage().IsNull());
        }
    }

    // One emission carries four absent values and the offset returns to 0; the next reading then
    // sets both extremes to itself.
    void resetAll() {
        Voltmeter meter;
        meter.SetOffsetVoltage(1.0f);
        meter.SetVoltage(3.0f);
        QSignalSpy spy(&meter, &Voltmeter::DataChanged);
        meter.ResetAllValues();
        QCOMPARE(spy.count(), 1);
        for (int i = 0; i < 4; ++i)
            QVERIFY(Arg(spy, 0, i).IsNull());
        QCOMPARE(meter.OffsetVoltage(), 0.0f);
        QVERIFY(meter.Voltage().IsNull());
        QVERIFY(meter.MaxVoltage().IsNull());
        // Extremes start afresh after the reset.
        meter.SetVoltage(1.0f);
        QCOMPARE(meter.MaxVoltage(), NullableSingle(1.0f));
        QCOMPARE(meter.MinVoltage(), NullableSingle(1.0f));
    }
};

QTEST_GUILESS_MAIN(TestVoltmeter)
#include "tst_voltmeter.moc"
