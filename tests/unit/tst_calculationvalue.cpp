/*
 * Checks CalculationValue, a reading tied to a keyword. The keyword picks the units, the limits, a
 * default and a number pattern. An optional input reading is clamped into the limits to give the
 * output, or the default is clamped when there is no reading. Each value also has a text form in a
 * given locale or in the current one. The table tests go one row per keyword; the others fix the
 * clamping order, setters that store without checks, the fallback to the default and
 * locale-dependent text. The test that changes the default locale puts back the one it found.
 */
#include "calc/CalculationValue.h"

#include <QTest>

#include <cmath>
#include <limits>

// Each private slot runs as one test. A slot whose name ends in _data supplies the rows for the
// slot of the same name without the suffix, and QFETCH reads the current row's columns by name.
class TestCalculationValue : public QObject {
    Q_OBJECT
private slots:
    void keywordTable_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("units");
        QTest::addColumn<float>("minimum");
        QTest::addColumn<float>("maximum");
        QTest::addColumn<float>("defaultValue");
        QTest::addColumn<QString>("pattern");
        // The micro sign is written as a Unicode escape; the units returned for period and pulse
        // widths must match it character for character.
        const QString micro = QStringLiteral("\u00B5seconds");
        QTest::newRow("voltage") << "voltage"
                                 << "volts" << 0.f << 40.f << 0.f << "0.000";
        QTest::newRow("voltmax") << "voltmax"
                                 << "volts" << 0.f << 40.f << 0.f << "0.000";
        QTest::newRow("voltmin") << "voltmin"
                                 << "volts" << 0.f << 40.f << 0.f << "0.000";
        QTest::newRow("pwrextvoltage") << "pwrextvoltage"
                                       << "volts" << 0.f << 22.f << 4.f << "0.000";
        QTest::newRow("frequency") << "frequency"
                                   << "hertz" << 1.f << 100000.f << 100.f << "0";
        QTest::newRow("period") << "period" << micro << 10.f << 1000000.f << 1000.f << "0";
        QTest::newRow("pulsewidthhigh") << "pulsewidthhigh" << micro << 5.f << 1000000.f << 1500.f << "0";
        QTest::newRow("pulsewidthlow") << "pulsewidthlow" << micro << 5.f << 1000000.f << 1500.f << "0";
        // 2147483648 is exactly 2^31. A float cannot hold 2^31 - 1, so this is the nearest float
        // to the largest 32-bit signed count.
        QTest::newRow("pulsecount") << "pulsecount"
                                    << "edges" << 0.f << 2147483648.f << 100.f << "0";
        QTest::newRow("dutycycle") << "dutycycle"
                                   << "percent" << 1.f << 99.f << 50.f << "0.0";
        // The default of 0 lies below the minimum of 1 and is stored as given; only the output is
        // raised to the minimum, as outputValue shows.
        QTest::newRow("pwrvoltage") << "pwrvoltage"
                                    << "volts" << 1.f << 20.f << 0.f << "0.000";
        QTest::newRow("pwrcurrent") << "pwrcurrent"
                                    << "amps" << 0.f << 2.f << 0.f << "0.000";
        // The keyword matches whatever its case, yet Type() must give back the text exactly as
        // passed, capital letters included.
        QTest::newRow("capital letter kept") << "Voltage"
                                             << "volts" << 0.f << 40.f << 0.f << "0.000";
        QTest::newRow("all capitals") << "PWREXTVOLTAGE"
                                      << "volts" << 0.f << 22.f << 4.f << "0.000";
        // An unknown keyword, a known one with extra characters and an empty string all get empty
        // units, zero limits, a zero default and an empty pattern, so the match is on the whole
        // word and not on a prefix.
        QTest::newRow("unknown keyword") << "temperature"
                                         << "" << 0.f << 0.f << 0.f << "";
        QTest::newRow("keyword with suffix") << "voltage2"
                                             << "" << 0.f << 0.f << 0.f << "";
        QTest::newRow("empty") << ""
                               << "" << 0.f << 0.f << 0.f << "";
    }
    void keywordTable() {
        QFETCH(QString, type);
        QFETCH(QString, units);
        QFETCH(float, minimum);
        QFETCH(float, maximum);
        QFETCH(float, defaultValue);
        QFETCH(QString, pattern);
        // A value built from a keyword alone has no reading yet, which the last check relies on.
        const CalculationValue value(type);
        QCOMPARE(value.Type(), type);
        QCOMPARE(value.Units(), units);
        QCOMPARE(value.MinValue(), minimum);
        QCOMPARE(value.MaxValue(), maximum);
        QCOMPARE(value.DefaultValue(), defaultValue);
        QCOMPARE(value.FormatString(), pattern);
        QVERIFY(value.InputValue().IsNull());
    }

    // Comparing as doubles with ldexp(1.0, 31) shows the maximum is exactly 2^31, with no rounding
    // hidden by a float comparison.
    void pulseCountMaximumIsTwoToTheThirtyFirst() {
        const CalculationValue value("pulsecount");
        QCOMPARE(double(value.MaxValue()), std::ldexp(1.0, 31));
        QCOMPARE(value.OutputValue(), 100.f); // no reading: the default
    }

    void outputValue_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("hasReading");
        QTest::addColumn<float>("reading");
        QTest::addColumn<float>("expected");
        // Readings inside the limits pass unchanged; the others are clamped, e.g. 250000 Hz
        // against the frequency maximum gives 100000.
        QTest::newRow("reading inside the range") << "voltage" << true << 12.5f << 12.5f;
        QTest::newRow("reading at the minimum") << "frequency" << true << 1.f << 1.f;
        QTest::newRow("reading above the maximum") << "frequency" << true << 250000.f << 100000.f;
        QTest::newRow("reading below the minimum") << "frequency" << true << 0.5f << 1.f;
        QTest::newRow("negative reading") << "voltage" << true << -3.f << 0.f;
        // With no reading the output is the default: 50 for dutycycle, and for pwrvoltage its
        // default of 0 raised to the minimum of 1.
        QTest::newRow("no reading: default") << "dutycycle" << false << 0.f << 50.f;
        QTest::newRow("no reading: default raised to minimum") << "pwrvoltage" << false << 0.f << 1.f;
        // The unknown keyword's limits are both 0, and its output is 0 whatever the reading.
        QTest::newRow("unknown keyword is always 0") << "temperature" << true << 21.f << 0.f;
        // An infinite period reading is clamped to the maximum of 1000000.
        QTest::newRow("infinite reading")
            << "period" << true << std::numeric_limits<float>::infinity() << 1000000.f;
    }
    void outputValue() {
        QFETCH(QString, type);
        QFETCH(bool, hasReading);
        QFETCH(float, reading);
        QFETCH(float, expected);
        CalculationValue value(type);
        // Rows without a reading skip SetInputValue, so the default path is taken.
        if (hasReading)
            value.SetInputValue(reading);
        QCOMPARE(value.OutputValue(), expected);
    }

    // A NaN reading must come out as NaN, even for the unknown keyword, whose output is otherwise
    // 0 for any finite reading.
    void notANumberPassesThrough() {
        CalculationValue value("voltage");
        value.SetInputValue(std::numeric_limits<float>::quiet_NaN());
        QVERIFY(std::isnan(value.OutputValue()));
        CalculationValue unknown("temperature");
        unknown.SetInputValue(std::numeric_limits<float>::quiet_NaN());
        QVERIFY(std::isnan(unknown.OutputValue()));
    }

    // The limits are set the wrong way round (minimum 60, maximum 40) so the order of the two
    // tests shows: a reading below 60 gives 60, while 60 or above is then held to 40.
    void minimumTestComesFirst_data() {
        QTest::addColumn<float>("reading");
        QTest::addColumn<float>("expected");
        QTest::newRow("far below") << 10.f << 60.f;
        QTest::newRow("just below") << 59.9f << 60.f;
        QTest::newRow("at the minimum") << 60.f << 40.f;
        QTest::newRow("above") << 80.f << 40.f;
    }
    void minimumTestComesFirst() {
        QFETCH(float, reading);
        QFETCH(float, expected);
        CalculationValue value("dutycycle");
        value.SetMinValue(60);
        value.SetMaxValue(40);
        value.SetInputValue(reading);
        QCOMPARE(value.OutputValue(), expected);
    }

    // Setters keep any value, even a minimum above the maximum. With no reading the default 1000
    // is not below -5, so it is held to the maximum and comes out as -10.
    void settersStoreWithoutCheck() {
        CalculationValue value("voltage");
        value.SetMinValue(-5);
        value.SetMaxValue(-10);
        value.SetDefaultValue(1000);
        QCOMPARE(value.MinValue(), -5.f);
        QCOMPARE(value.MaxValue(), -10.f);
        QCOMPARE(value.DefaultValue(), 1000.f);
        QCOMPARE(value.OutputValue(), -10.f);
    }

    void clearingTheReadingFallsBackToTheDefault() {
        CalculationValue value("frequency");
        value.SetInputValue(440.f);
        QCOMPARE(value.OutputValue(), 440.f);
        // An empty NullableSingle clears the reading, and the output goes back to the frequency
        // default of 100.
        value.SetInputValue(NullableSingle());
        QCOMPARE(value.OutputValue(), 100.f);
    }

    void textForms_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("hasReading");
        QTest::addColumn<float>("reading");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("maximum");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QString>("output");
        QTest::newRow("volts, C") << "voltage"
                                  << "C" << true << 3.3f << "3.300"
                                  << "0.000"
                                  << "40.000"
                                  << "0.000"
                                  << "3.300";
        QTest::newRow("volts, decimal comma") << "voltage"
                                              << "de_DE" << true << 3.3f << "3,300"
                                              << "0,000"
                                              << "40,000"
                                              << "0,000"
                                              << "3,300";
        // Without a reading the input text is "---", while the output text is the default 0 raised
        // to the minimum, "1.000".
        QTest::newRow("no reading") << "pwrvoltage"
                                    << "C" << false << 0.f << "---"
                                    << "1.000"
                                    << "20.000"
                                    << "0.000"
                                    << "1.000";
        // The input text shows the raw 250000 while the output is clamped; en_US must not add
        // group separators.
        QTest::newRow("input not limited, no grouping") << "frequency"
                                                        << "en_US" << true << 250000.f << "250000"
                                                        << "1"
                                                        << "100000"
                                                        << "100"
                                                        << "100000";
        // The pattern "0" rounds to a whole number: 1234.5 is written as 1235.
        QTest::newRow("whole numbers round") << "period"
                                             << "C" << true << 1234.5f << "1235"
                                             << "10"
                                             << "1000000"
                                             << "1000"
                                             << "1235";
        // The pattern "0.0" keeps one decimal, so 33.36 becomes 33,4 under a comma locale.
        QTest::newRow("one decimal") << "dutycycle"
                                     << "de_DE" << true << 33.36f << "33,4"
                                     << "1,0"
                                     << "99,0"
                                     << "50,0"
                                     << "33,4";
        // The pulse count maximum, 2^31, must print as all its digits, and 12.9 rounds to 13.
        QTest::newRow("pulse count maximum") << "pulsecount"
                                             << "en_US" << true << 12.9f << "13"
                                             << "0"
                                             << "2147483648"
                                             << "100"
                                             << "13";
    }
    void textForms() {
        QFETCH(QString, type);
        QFETCH(QString, locale);
        QFETCH(bool, hasReading);
        QFETCH(float, reading);
        QFETCH(QString, input);
        QFETCH(QString, minimum);
        QFETCH(QString, maximum);
        QFETCH(QString, defaultValue);
        QFETCH(QString, output);
        CalculationValue value(type);
        if (hasReading)
            value.SetInputValue(reading);
        // The locale is built from its name, e.g. "de_DE" for a decimal comma.
        const QLocale l(locale);
        QCOMPARE(value.InputValueString(l), input);
        QCOMPARE(value.MinValueString(l), minimum);
        QCOMPARE(value.MaxValueString(l), maximum);
        QCOMPARE(value.DefaultValueString(l), defaultValue);
        QCOMPARE(value.OutputValueString(l), output);
    }

    // The text methods called without a locale use the default locale, so the same value reads
    // differently after each setDefault call.
    void textFormsFollowTheCurrentLocale() {
        // A default-constructed QLocale is a copy of the current default, kept here to be restored
        // at the end.
        const QLocale saved;
        CalculationValue value("pwrcurrent");
        value.SetInputValue(1.25f);
        QLocale::setDefault(QLocale("de_DE"));
        QCOMPARE(value.InputValueString(), QStringLiteral("1,250"));
        QCOMPARE(value.OutputValueString(), QStringLiteral("1,250"));
        QCOMPARE(value.MaxValueString(), QStringLiteral("2,000"));
        QLocale::setDefault(QLocale::c());
        QCOMPARE(value.InputValueString(), QStringLiteral("1.250"));
        QCOMPARE(value.MinValueString(), QStringLiteral("0.000"));
        QCOMPARE(value.DefaultValueString(), QStringLiteral("0.000"));
        // Puts back the locale found at the start so later tests see it.
        QLocale::setDefault(saved);
    }
};

// Builds a main that runs the test class without creating any application object.
QTEST_APPLESS_MAIN(TestCalculationValue)
#include "tst_calculationvalue.moc"
