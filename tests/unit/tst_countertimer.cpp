/*
 * Checks CounterTimer, which turns one record of four raw counts (p, f, h and t: pulse count,
 * frequency count, high time and period) into six readings, stores them, reports them through
 * DataChanged and sends instrument commands through SendCommand. The single-record table fixes the
 * arithmetic: period, high and low times are tick counts divided by 1.5, the duty cycle is h over
 * t in percent, and the frequency is f itself from 1222 up, or 1500000 over t below that. Later
 * tests follow the hold-off count, which keeps the last good readings alive through silent
 * records, the two resets and the text of the threshold and pulse-count commands.
 */
#include "instrument/CounterTimer.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

// Lets QCOMPARE print NullableSingle values in failure messages. Nine significant digits tell any
// two floats apart, and an empty value prints as "absent".
char* toString(const NullableSingle& n) {
    return QTest::toString(n.HasValue() ? QString::number(n.SingleValue(), 'g', 9)
                                        : QStringLiteral("absent"));
}

namespace {

// NaN marks an expected absent reading in the float tables; Expected turns it into an empty
// NullableSingle, so no table can expect a NaN reading as such.
constexpr float kAbsent = std::numeric_limits<float>::quiet_NaN();

NullableSingle Expected(float value) {
    return std::isnan(value) ? NullableSingle() : NullableSingle(value);
}

struct Record {
    qint64 p, f, h, t;
};

// The six readings of a DataChanged call (frequency, period, high, low, duty, pulse count).
QList<NullableSingle> Readings(const QList<QVariant>& call) {
    // Argument 0 of each DataChanged call is the counter itself, so the readings are arguments 1
    // to 6.
    QList<NullableSingle> out;
    for (int i = 1; i <= 6; ++i)
        out << call.at(i).value<NullableSingle>();
    return out;
}

// Uses the same order as the signal, so stored and reported readings compare against one expected
// list.
QList<NullableSingle> Stored(const CounterTimer& c) {
    return {c.Frequency(), c.Period(), c.PulseWidthHigh(), c.PulseWidthLow(), c.DutyCycle(), c.PulseCount()};
}

QList<NullableSingle> ExpectedList(const QList<float>& values) {
    QList<NullableSingle> out;
    for (float v : values)
        out << Expected(v);
    return out;
}

} // namespace

class TestCounterTimer : public QObject {
    Q_OBJECT
private slots:
    void singleRecord_data() {
        QTest::addColumn<qint64>("p");
        QTest::addColumn<qint64>("f");
        QTest::addColumn<qint64>("h");
        QTest::addColumn<qint64>("t");
        QTest::addColumn<QList<float>>("expected"); // frequency, period, high, low, duty, count

        // With f at or above 1222 the count is the frequency. t = 300 gives a period of 300 / 1.5
        // = 200, h = 150 gives a high time of 100, the low time is (300 - 150) / 1.5 = 100 and the
        // duty is 150 / 300 * 100 = 50.
        QTest::newRow("direct count") << qint64(12) << qint64(5000) << qint64(150) << qint64(300)
                                      << QList<float>{5000, 200, 100, 100, 50, 12};
        // Below 1222 the frequency is 1500000 / 15000 = 100. The high time is 3000 / 1.5 = 2000,
        // the low time is 12000 / 1.5 = 8000 and the duty is 20.
        QTest::newRow("reciprocal below 1222") << qint64(0) << qint64(100) << qint64(3000) << qint64(15000)
                                               << QList<float>{100, 10000, 2000, 8000, 20, 0};
        // The switch-over: f = 1222 is still used as counted, while one less (next row) gives
        // 1500000 / 1228.
        QTest::newRow("switch-over at 1222")
            << qint64(1) << qint64(1222) << qint64(600) << qint64(1228)
            << QList<float>{1222, float(1228 / 1.5), 400, float(628 / 1.5), float(600.0 / 1228.0 * 100.0), 1};
        QTest::newRow("reciprocal at 1221") << qint64(1) << qint64(1221) << qint64(600) << qint64(1228)
                                            << QList<float>{float(1500000.0 / 1228.0),
                                                            float(1228 / 1.5),
                                                            400,
                                                            float(628 / 1.5),
                                                            float(600.0 / 1228.0 * 100.0),
                                                            1};
        // The expected values are worked in double and only then narrowed to float, so the counter
        // must reach the same floats.
        QTest::newRow("reciprocal in double precision")
            << qint64(0) << qint64(0) << qint64(7000) << qint64(15001)
            << QList<float>{float(1500000.0 / 15001.0),
                            float(15001 / 1.5),
                            float(7000 / 1.5),
                            float(8001 / 1.5),
                            float(7000.0 / 15001.0 * 100.0),
                            0};
        // f = 300000 is beyond the timer's range: the period, both widths and the duty are absent,
        // while the frequency and the pulse count stay.
        QTest::newRow("above timer range") << qint64(3) << qint64(300000) << qint64(2) << qint64(5)
                                           << QList<float>{300000, kAbsent, kAbsent, kAbsent, kAbsent, 3};
        // f = 204000 is still in range, but the duty is absent because t = 7 is under the 20 ticks
        // that the next rows show a duty needs.
        QTest::newRow("at timer range")
            << qint64(3) << qint64(204000) << qint64(3) << qint64(7)
            << QList<float>{204000, float(7 / 1.5), 2, float(4 / 1.5), kAbsent, 3};
        // When h exceeds t the high time is as measured, the low time is held at 0 and the duty at
        // 100.
        QTest::newRow("high longer than period") << qint64(0) << qint64(5000) << qint64(400) << qint64(300)
                                                 << QList<float>{5000, 200, float(400 / 1.5), 0, 100, 0};
        // With no high time the duty is absent, and the whole period counts as low time.
        QTest::newRow("no high time") << qint64(0) << qint64(5000) << qint64(0) << qint64(300)
                                      << QList<float>{5000, 200, 0, 200, kAbsent, 0};
        QTest::newRow("short period no duty")
            << qint64(0) << qint64(80000) << qint64(10) << qint64(19)
            << QList<float>{80000, float(19 / 1.5), float(10 / 1.5), float(9 / 1.5), kAbsent, 0};
        QTest::newRow("period 20 has duty")
            << qint64(0) << qint64(75000) << qint64(10) << qint64(20)
            << QList<float>{75000, float(20 / 1.5), float(10 / 1.5), float(10 / 1.5), 50, 0};
        // A negative pulse count is reported as absent, while the other readings are unaffected.
        QTest::newRow("negative pulse count") << qint64(-1) << qint64(5000) << qint64(150) << qint64(300)
                                              << QList<float>{5000, 200, 100, 100, 50, kAbsent};
        // No signal and no earlier record to hold on to: everything except the pulse count is
        // absent.
        QTest::newRow("no signal from the start")
            << qint64(7) << qint64(0) << qint64(0) << qint64(0)
            << QList<float>{kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, 7};
        // A damaged record can carry any 64-bit counts; T - H must not overflow.
        constexpr qint64 kLargest = std::numeric_limits<qint64>::max();
        // With h = -1 and t = the largest qint64, t - h does not fit in 64 bits; the expected low
        // time, (max + 1) / 1.5, needs the difference formed in floating point.
        QTest::newRow("period minus high beyond 64 bits")
            << qint64(0) << qint64(5000) << qint64(-1) << kLargest
            << QList<float>{5000,
                            float(double(kLargest) / 1.5),
                            float(-1 / 1.5),
                            float((double(kLargest) + 1.0) / 1.5),
                            float(-1.0 / double(kLargest) * 100.0),
                            0};
        // Here h is above a negative t, so the low time is held at 0 and the duty is absent; the
        // pulse count shows as the float nearest 2^63.
        QTest::newRow("high beyond 64 bits below period")
            << kLargest << qint64(5000) << kLargest << -kLargest
            << QList<float>{
                   5000,           float(-double(kLargest) / 1.5), float(double(kLargest) / 1.5), 0, kAbsent,
                   float(kLargest)};
    }
    void singleRecord() {
        QFETCH(qint64, p);
        QFETCH(qint64, f);
        QFETCH(qint64, h);
        QFETCH(qint64, t);
        QFETCH(QList<float>, expected);
        CounterTimer counter;
        // The spy records each DataChanged emission with its arguments.
        QSignalSpy spy(&counter, &CounterTimer::DataChanged);
        counter.SetValues(p, f, h, t);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<CounterTimer*>(), &counter);
        // Every record must be reported in the signal and also kept for the getters.
        QCOMPARE(Readings(spy.at(0)), ExpectedList(expected));
        QCOMPARE(Stored(counter), ExpectedList(expected));
    }

    // After a record with a signal, silent records (F = 0, T = 0) run the hold-off count down.
    void holdOffRunDown_data() {
        // Each row gives the number of silent records, the hold-off count they should leave behind
        // and which readings survive.
        QTest::addColumn<int>("silentRecords");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("reportsAll");
        QTest::addColumn<bool>("frequencyStored");
        QTest::addColumn<bool>("timingStored");
        // Each silent record takes one off the count of 80; while two or more remain, the last
        // good readings are reported with the new pulse count.
        QTest::newRow("1") << 1 << 79 << true << true << true;
        QTest::newRow("2") << 2 << 78 << true << true << true;
        QTest::newRow("78") << 78 << 2 << true << true << true;
        // The frequency is dropped once fewer than two records of trust remain, and with it the
        // timing readings, since they need a frequency.
        QTest::newRow("79") << 79 << 1 << false << false << false;
        QTest::newRow("80") << 80 << 0 << false << false << false;
        QTest::newRow("100") << 100 << 0 << false << false << false;
    }
    void holdOffRunDown() {
        QFETCH(int, silentRecords);
        QFETCH(int, count);
        QFETCH(bool, reportsAll);
        QFETCH(bool, frequencyStored);
        QFETCH(bool, timingStored);
        CounterTimer counter;
        // One record with a signal sets the hold-off count to 80.
        counter.SetValues(5, 5000, 150, 300);
        QCOMPARE(counter.GoodFrequencyCount(), 80);
        QSignalSpy spy(&counter, &CounterTimer::DataChanged);
        for (int i = 0; i < silentRecords; ++i)
            counter.SetValues(9, 0, 0, 0);
        QCOMPARE(spy.count(), silentRecords);
        QCOMPARE(counter.GoodFrequencyCount(), count);
        const QList<NullableSingle> last = Readings(spy.last());
        const QList<float> full{5000, 200, 100, 100, 50, 9};
        const QList<float> blank{kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, 9};
        QCOMPARE(last, ExpectedList(reportsAll ? full : blank));
        QCOMPARE(counter.Frequency(), frequencyStored ? NullableSingle(5000.0f) : NullableSingle());
        QCOMPARE(counter.Period(), timingStored ? NullableSingle(200.0f) : NullableSingle());
        QCOMPARE(counter.DutyCycle(), timingStored ? NullableSingle(50.0f) : NullableSingle());
        QCOMPARE(counter.PulseCount(), NullableSingle(9.0f));
    }

    // F = 0 with a short period: a frequency is computed but no signal is counted.
    void reciprocalWithoutSignal() {
        // Each record here has F = 0 and T = 3000, and its 500 Hz frequency is stored every time,
        // yet the hold-off still runs down as if no signal came.
        CounterTimer counter;
        counter.SetValues(0, 5000, 150, 300);
        QSignalSpy spy(&counter, &CounterTimer::DataChanged);
        // 1500000 / 3000 = 500 Hz, the frequency every one of these records produces.
        const float frequency = float(1500000.0 / 3000.0);
        for (int i = 1; i <= 80; ++i) {
            counter.SetValues(0, 0, 1000, 3000);
            const int count = 80 - i;
            QCOMPARE(counter.GoodFrequencyCount(), count);
            QCOMPARE(counter.Frequency(), NullableSingle(frequency));
            const QList<NullableSingle> reported = Readings(spy.last());
            if (count >= 2) {
                // Timing readings keep the values of the last record with a signal.
                QCOMPARE(reported, ExpectedList({frequency, 200, 100, 100, 50, 0}));
            } else {
                QCOMPARE(reported, ExpectedList({kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, 0}));
                // At a count of 1 the stored period is still the earlier 200 though nothing is
                // reported; at 0 it is cleared.
                QCOMPARE(counter.Period(), count == 0 ? NullableSingle() : NullableSingle(200.0f));
            }
        }
    }

    // After 50 silent records the count is 80 - 50 = 30. A record with F = 0 and T = 15000, whose
    // frequency is 1500000 / 15000 = 100 Hz, restarts it at 80, unlike the T = 3000 records above.
    void signalRestartsHoldOff() {
        CounterTimer counter;
        counter.SetValues(0, 5000, 150, 300);
        for (int i = 0; i < 50; ++i)
            counter.SetValues(0, 0, 0, 0);
        QCOMPARE(counter.GoodFrequencyCount(), 30);
        counter.SetValues(0, 0, 0, 15000);
        QCOMPARE(counter.GoodFrequencyCount(), 80);
        QCOMPARE(counter.Frequency(), NullableSingle(100.0f));
    }

    // Each instrument has its own hold-off; clearing the readings leaves it alone.
    void holdOffKeptPerInstance() {
        // A second counter that never saw a signal starts from a hold-off count of 0 and has no
        // frequency.
        CounterTimer first;
        first.SetValues(0, 5000, 150, 300);
        CounterTimer second;
        second.SetValues(0, 0, 0, 0);
        QCOMPARE(first.GoodFrequencyCount(), 80);
        QCOMPARE(second.GoodFrequencyCount(), 0);
        QVERIFY(second.Frequency().IsNull());
        first.SetValues(0, 0, 0, 0);
        QCOMPARE(first.GoodFrequencyCount(), 79);
        QCOMPARE(first.Frequency(), NullableSingle(5000.0f));
        // Clearing the readings leaves the count at 79; only ResetGoodFrequencyCount sets it to 0.
        first.ResetAllValues();
        QCOMPARE(first.GoodFrequencyCount(), 79);
        first.ResetGoodFrequencyCount();
        QCOMPARE(first.GoodFrequencyCount(), 0);
    }

    void resetAllValues() {
        CounterTimer counter;
        counter.SetValues(4, 5000, 150, 300);
        QSignalSpy spy(&counter, &CounterTimer::DataChanged);
        // One DataChanged call reports all six readings absent, the pulse count as well, and the
        // getters then return empty values.
        counter.ResetAllValues();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(Readings(spy.at(0)), ExpectedList({kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}));
        QCOMPARE(Stored(counter), ExpectedList({kAbsent, kAbsent, kAbsent, kAbsent, kAbsent, kAbsent}));
    }

    void thresholdVoltage_data() {
        QTest::addColumn<float>("volts");
        QTest::addColumn<QString>("value");
        QTest::newRow("1.7") << 1.7f << "1.70";
        // The threshold is held between 0.25 and 35.00 and written with two decimals; infinity is
        // held to 35.00 as well.
        QTest::newRow("below minimum") << 0.1f << "0.25";
        QTest::newRow("negative") << -3.0f << "0.25";
        QTest::newRow("above maximum") << 50.0f << "35.00";
        QTest::newRow("two decimals") << 1.234f << "1.23";
        QTest::newRow("rounds half") << 2.345f << "2.35";
        QTest::newRow("upper limit") << 35.0f << "35.00";
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << "35.00";
    }
    void thresholdVoltage() {
        QFETCH(float, volts);
        QFETCH(QString, value);
        CounterTimer counter;
        QSignalSpy spy(&counter, &CounterTimer::SendCommand);
        counter.SetThresholdVoltage(volts);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<CounterTimer*>(), &counter);
        // Argument 1 is the command letter, "D" for the threshold, and argument 2 is its value as
        // text.
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("D"));
        QCOMPARE(spy.at(0).at(2).toString(), value);
    }

    // Under a German default locale the threshold text must still use a full stop, both when
    // clamped (1234.5 gives 35.00) and when not.
    void thresholdUsesPointWhateverTheLocale() {
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        CounterTimer counter;
        QSignalSpy spy(&counter, &CounterTimer::SendCommand);
        counter.SetThresholdVoltage(1234.5f);
        counter.SetThresholdVoltage(2.5f);
        // The locale is restored before the checks, so a failing check cannot leave it set for
        // later tests.
        QLocale::setDefault(saved);
        QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("35.00"));
        QCOMPARE(spy.at(1).at(2).toString(), QStringLiteral("2.50"));
    }

    void thresholdNotANumberSendsNothing() {
        CounterTimer counter;
        QSignalSpy spy(&counter, &CounterTimer::SendCommand);
        // A NaN threshold sends no command at all.
        counter.SetThresholdVoltage(std::numeric_limits<float>::quiet_NaN());
        QCOMPARE(spy.count(), 0);
    }

    void resetPulseCount() {
        CounterTimer counter;
        QSignalSpy spy(&counter, &CounterTimer::SendCommand);
        // Resetting the pulse count sends "W" with an empty value.
        counter.ResetPulseCount();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(1).toString(), QStringLiteral("W"));
        QCOMPARE(spy.at(0).at(2).toString(), QString());
    }
};

// Builds a main with a QCoreApplication but no GUI, then runs the test class.
QTEST_GUILESS_MAIN(TestCounterTimer)
#include "tst_countertimer.moc"
