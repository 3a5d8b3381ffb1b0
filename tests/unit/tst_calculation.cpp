/*
 * Exercises Calculation. The formula is trimmed, wrapped into a three-line source after the
 * constants pi and e, compiled on the first Run and evaluated against a context of keyword members
 * filled from CalculationValue objects. Tests add values with AddValue, set readings with
 * SetValue, then call SetFormula and Run and read Result, ResultIsValid, ErrorMessage and Context.
 * A ManualClock replaces the real clock so running times are exact. AsDictionary and
 * FromDictionary are checked directly and through the preferences file, together with the error
 * text each damaged stored form gives.
 */
#include "calc/Calculation.h"
#include "support/Preferences.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Makes a value with only its type, so range, default and input are whatever CalculationValue
// gives that type; tests that need other numbers set them afterwards.
std::shared_ptr<CalculationValue> MakeValue(const QString& type) {
    return std::make_shared<CalculationValue>(type);
}

// The source holds the two constants and then the wrapped formula, so index 2 is the Result line;
// value() gives an empty string when there are fewer lines.
QString ThirdSourceLine(const Calculation& calculation) {
    return calculation.Source().split(QLatin1Char('\n')).value(2);
}

// Looks up a member by its lower-case name and gives NaN for a name the context lacks, so a
// missing member can never pass as 0.
double Member(const CalculationContext& context, const QString& keyword) {
    const QString k = keyword.toLower();
    return context.Keywords.contains(k) ? context.Get(k) : std::nan("");
}

// A clock the test moves by hand, in seconds.
struct ManualClock {
    // The time sits behind a shared pointer, so the lambda from Function keeps seeing Advance's
    // changes after it has been handed to the calculation. It starts at 1000 seconds.
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    Calculation::Clock Function() const {
        auto shared = now;
        return [shared] { return *shared; };
    }
    void Advance(double seconds) { *now += seconds; }
};

// One definition in the stored form, under the three keys FromDictionary reads.
QVariantMap Definition(const QVariant& min, const QVariant& max, const QVariant& defaultValue) {
    return {{"Min", min}, {"Max", max}, {"Default", defaultValue}};
}

// The stored form AsDictionary gives for voltage+1 in V with a voltage value at its own range of 0
// to 40 and default 0. It serves both as an expected result and as good input that the damage
// tests change one key at a time.
QVariantMap StoredVoltagePlusOne() {
    return {{"Formula", "voltage+1"},
            {"Units", "V"},
            {"Definitions", QVariantMap{{"voltage", Definition(0.0, 40.0, 0.0)}}}};
}

} // namespace

class TestCalculation : public QObject {
    Q_OBJECT
private slots:
    // A new calculation has no formula, source, units or values, is neither enabled nor powered,
    // and its result 0 is not valid.
    void newCalculation() {
        Calculation calculation;
        QCOMPARE(calculation.Formula(), QString());
        QCOMPARE(calculation.Source(), QString());
        QCOMPARE(calculation.ResultUnits, QString());
        QVERIFY(!calculation.ResultIsValid());
        QVERIFY(!calculation.Enabled());
        QVERIFY(!calculation.PowerSupplyOn());
        QCOMPARE(calculation.TimeRunning(), 0.0);
        QCOMPARE(calculation.Result(), 0.f);
        // No type is present until AddValue adds it.
        for (const QString& keyword : Calculation::PossibleTypes())
            QVERIFY(!calculation.HasType(keyword));

        // A blank formula equals the empty one: nothing is rebuilt.
        calculation.SetFormula("   \t ");
        QCOMPARE(calculation.Source(), QString());

        // Nothing to evaluate is an error, so an empty section never sends 0.
        QCOMPARE(calculation.Run(), 0.f);
        QVERIFY(!calculation.ResultIsValid());
        QCOMPARE(calculation.ErrorMessage(), QStringLiteral("The formula is empty"));
        // -1 marks an error that has no place in the formula.
        QCOMPARE(calculation.ErrorPosition(), qsizetype(-1));
        QVERIFY(!calculation.IsCompiled());
    }

    // The list and its order are fixed; later tests loop over it to check that every other member
    // stays 0.
    void possibleTypes() {
        const QStringList expected = {"voltage",   "voltmax",        "voltmin",       "frequency",
                                      "period",    "pulsewidthhigh", "pulsewidthlow", "pulsecount",
                                      "dutycycle", "pwrvoltage",     "pwrcurrent",    "pwrextvoltage"};
        QCOMPARE(Calculation::PossibleTypes(), expected);
    }

    // Only leading and trailing blanks, tabs and line breaks are removed; text inside the formula
    // is kept as typed.
    void formulaIsTrimmed_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("formula");
        QTest::newRow("blanks") << "  voltage+1 "
                                << "voltage+1";
        QTest::newRow("tab and line break") << "\tpi\n"
                                            << "pi";
        QTest::newRow("inner blanks stay") << " 1 +  2 "
                                           << "1 +  2";
    }
    void formulaIsTrimmed() {
        QFETCH(QString, text);
        QFETCH(QString, formula);
        Calculation calculation;
        calculation.SetFormula(text);
        QCOMPARE(calculation.Formula(), formula);
        const QStringList lines = calculation.Source().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("Const pi = 3.14159265"));
        QCOMPARE(lines[1], QStringLiteral("Const e = 2.7182818"));
        QCOMPARE(lines[2], QStringLiteral("Result = (") + formula + QLatin1Char(')'));
    }

    // Compiling waits for Run. Text that trims to the same formula keeps the compiled form, while
    // any change, even of letter case, drops it and rebuilds the source.
    void unchangedTextKeepsTheCompiledForm() {
        Calculation calculation;
        calculation.SetFormula("voltage+1");
        QVERIFY(!calculation.IsCompiled());
        calculation.Run();
        QVERIFY(calculation.IsCompiled());
        calculation.SetFormula("  voltage+1 ");
        QVERIFY(calculation.IsCompiled());
        calculation.SetFormula("Voltage+1");
        QVERIFY(!calculation.IsCompiled());
        QCOMPARE(ThirdSourceLine(calculation), QStringLiteral("Result = (Voltage+1)"));
        calculation.Run();
        QVERIFY(calculation.IsCompiled());
        QVERIFY(calculation.ResultIsValid());
    }

    // Unlike on a new calculation, the source is rebuilt here because the empty formula differs
    // from voltage+1, and the run then fails as empty.
    void clearedFormulaIsInvalid() {
        Calculation calculation;
        calculation.SetFormula("voltage+1");
        QCOMPARE(calculation.Run(), 1.f);
        QVERIFY(calculation.ResultIsValid());
        calculation.SetFormula("");
        QCOMPARE(ThirdSourceLine(calculation), QStringLiteral("Result = ()"));
        QCOMPARE(calculation.Run(), 1.f); // the last result is kept and returned
        QVERIFY(!calculation.ResultIsValid());
        QCOMPARE(calculation.ErrorMessage(), QStringLiteral("The formula is empty"));
    }

    void constants_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<float>("expected");
        // pi and e come from the source's Const lines, and their letter case does not matter.
        QTest::newRow("pi") << "pi" << float(3.14159265);
        QTest::newRow("e") << "e" << float(2.7182818);
        QTest::newRow("Pi in capitals") << "PI" << float(3.14159265);
        QTest::newRow("E in capitals") << "E" << float(2.7182818);
        // Rounded to 32 bits, pi and e look like the engine's longer ones; the differences do not.
        QTest::newRow("pi has eight decimals") << "(pi - 3.14159265) * 1e9" << 0.f;
        QTest::newRow("e has seven decimals") << "(E - 2.7182818) * 1e9" << 0.f;
    }
    void constants() {
        QFETCH(QString, formula);
        QFETCH(float, expected);
        Calculation calculation;
        calculation.SetFormula(formula);
        QCOMPARE(calculation.Run(), expected);
        QVERIFY(calculation.ResultIsValid());
    }

    // Names match without regard to letter case: keywords, constants, the running clock and the
    // engine's functions.
    void namesIgnoreLetterCase_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<float>("expected");
        // voltage is set to 2, so the three spellings add up to 6.
        QTest::newRow("keyword") << "VOLTAGE + Voltage + voltage" << 6.f;
        QTest::newRow("member spelling") << "PwrExtVoltage" << 12.f;
        // sqrt(16) is 4, abs(-1) is 1 and max(1, 2) is 2, so 7.
        QTest::newRow("functions") << "SQRT(16) + Abs(-1) + MAX(1, 2)" << 7.f;
        // The clock moves 1.5 s after enable and power are both on, so USRUNNING is 1500000
        // microseconds and the first term gives 1.5; the second term only has to compile.
        QTest::newRow("microseconds running") << "USRUNNING / 1000000 + UsRunning * 0" << 1.5f;
        // sRunning is called as a function and gives 1.5 seconds each time, so 3.
        QTest::newRow("seconds running") << "SRUNNING() + sRunning()" << 3.f;
        QTest::newRow("constants") << "Pi * 0 + E * 0 + 1" << 1.f;
    }
    // Values are added in lower case and in capitals and set in lower case, so AddValue, SetValue
    // and the formula all have to match keywords without regard to case.
    void namesIgnoreLetterCase() {
        QFETCH(QString, formula);
        QFETCH(float, expected);
        ManualClock clock;
        Calculation calculation;
        calculation.SetClock(clock.Function());
        calculation.AddValue(MakeValue("voltage"));
        calculation.AddValue(MakeValue("PWREXTVOLTAGE"));
        calculation.SetValue("voltage", 2.f);
        calculation.SetValue("pwrextvoltage", 12.f);
        // Enable and power both on start the running clock; the clock is moved only after this, so
        // the running time is exactly 1.5 s.
        calculation.SetEnabled(true);
        calculation.SetPowerSupplyOn(true);
        clock.Advance(1.5);
        calculation.SetFormula(formula);
        QCOMPARE(calculation.Run(), expected);
        QVERIFY2(calculation.ResultIsValid(), qPrintable(calculation.ErrorMessage()));
    }

    // Rows show how an input becomes its member. A reading is held to its type's range, so voltmax
    // 45 becomes 40 and pulsewidthhigh 1 becomes 5. Without a reading the default is used: 100 for
    // frequency and pulsecount, and 1 for pwrvoltage. pulsecount drops its fraction, so 12.9
    // becomes 12.
    void outputsReachTheContext_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<bool>("hasReading");
        QTest::addColumn<float>("reading");
        QTest::addColumn<double>("expected");
        // The reading is kept as a float, so the member is 3.3f widened to double and not 3.3.
        QTest::newRow("voltage") << "voltage" << true << 3.3f << double(3.3f);
        QTest::newRow("voltmax above its maximum") << "voltmax" << true << 45.f << 40.0;
        QTest::newRow("voltmin") << "voltmin" << true << 0.25f << 0.25;
        QTest::newRow("frequency without reading") << "frequency" << false << 0.f << 100.0;
        QTest::newRow("period") << "period" << true << 2000.f << 2000.0;
        QTest::newRow("pulsewidthhigh below its minimum") << "pulsewidthhigh" << true << 1.f << 5.0;
        QTest::newRow("pulsewidthlow") << "pulsewidthlow" << true << 750.f << 750.0;
        QTest::newRow("pulsecount fraction cut") << "pulsecount" << true << 12.9f << 12.0;
        QTest::newRow("pulsecount without reading") << "pulsecount" << false << 0.f << 100.0;
        QTest::newRow("dutycycle") << "dutycycle" << true << 33.5f << 33.5;
        QTest::newRow("pwrvoltage default raised") << "pwrvoltage" << false << 0.f << 1.0;
        QTest::newRow("pwrcurrent") << "pwrcurrent" << true << 0.5f << 0.5;
        QTest::newRow("pwrextvoltage") << "pwrextvoltage" << true << 12.f << 12.0;
        QTest::newRow("keyword in capitals") << "DutyCycle" << true << 80.f << 80.0;
    }
    // SetValue is given the keyword in capitals to show the lookup ignores case. Every possible
    // type is a member of the context even when never added, and all the others must read 0, so
    // one reading never reaches another member.
    void outputsReachTheContext() {
        QFETCH(QString, keyword);
        QFETCH(bool, hasReading);
        QFETCH(float, reading);
        QFETCH(double, expected);
        Calculation calculation;
        calculation.AddValue(MakeValue(keyword));
        if (hasReading)
            calculation.SetValue(keyword.toUpper(), reading);
        calculation.SetFormula(keyword);
        const float result = calculation.Run();
        QVERIFY(calculation.ResultIsValid());
        QCOMPARE(Member(calculation.Context(), keyword), expected);
        QCOMPARE(result, float(expected));
        for (const QString& other : Calculation::PossibleTypes()) {
            if (other.compare(keyword, Qt::CaseInsensitive) != 0)
                QCOMPARE(Member(calculation.Context(), other), 0.0);
        }
    }

    // The count becomes an unsigned 64-bit number. A negative reading or NaN gives 0, even when
    // the negative lies inside the range. A reading beyond 64 bits gives the largest quint64.
    // Otherwise the reading is first held to its maximum, so 5e9 with maximum 2147483648 gives
    // 2147483648.
    void pulseCountOutOfRange_data() {
        QTest::addColumn<float>("minimum");
        QTest::addColumn<float>("maximum");
        QTest::addColumn<float>("reading");
        QTest::addColumn<quint64>("expected");
        QTest::newRow("negative") << -10.f << 100.f << -5.5f << quint64(0);
        QTest::newRow("not a number")
            << 0.f << 100.f << std::numeric_limits<float>::quiet_NaN() << quint64(0);
        QTest::newRow("beyond 64 bits") << 0.f << 1e30f << 1e30f << std::numeric_limits<quint64>::max();
        QTest::newRow("the table maximum") << 0.f << 2147483648.f << 5e9f << quint64(2147483648u);
    }
    void pulseCountOutOfRange() {
        QFETCH(float, minimum);
        QFETCH(float, maximum);
        QFETCH(float, reading);
        QFETCH(quint64, expected);
        Calculation calculation;
        auto value = MakeValue("pulsecount");
        value->SetMinValue(minimum);
        value->SetMaxValue(maximum);
        value->SetInputValue(reading);
        calculation.AddValue(value);
        calculation.SetFormula("pulsecount");
        calculation.Run();
        // What the formula reads: the count as a double.
        QCOMPARE(calculation.Context().Get("pulsecount"), double(expected));
    }

    // Removing a value does not clear its member: the context keeps the 5 from the last run, so
    // the formula still gives 10. RemoveValue also matches the keyword without regard to case.
    void membersKeepTheirLastValue() {
        Calculation calculation;
        calculation.AddValue(MakeValue("voltage"));
        calculation.AddValue(MakeValue("temperature")); // not a keyword: skipped
        calculation.SetValue("voltage", 5.f);
        calculation.SetFormula("voltage * 2");
        QCOMPARE(calculation.Run(), 10.f);
        calculation.RemoveValue("Voltage");
        QVERIFY(!calculation.HasType("voltage"));
        QCOMPARE(calculation.Run(), 10.f);
        QCOMPARE(float(calculation.Context().Get("voltage")), 5.f);
    }

    // Every Run reads the current input again. 50 V is held at the 40 V maximum and gives 20, and
    // a null input falls back to the default 0.
    void readingsFollowOnEveryRun() {
        Calculation calculation;
        calculation.AddValue(MakeValue("voltage"));
        calculation.SetFormula("voltage / 2");
        for (float volts : {2.f, 8.f, 30.f, 50.f}) {
            calculation.SetValue("voltage", volts);
            QCOMPARE(calculation.Run(), std::min(volts, 40.f) / 2);
        }
        calculation.SetValue("voltage", NullableSingle());
        QCOMPARE(calculation.Run(), 0.f);
    }

    // Every row runs after a good run of 42, so a failing row shows the failure is reported even
    // after a valid result. voltage is 3, and pwrextvoltage, never given a reading, reads 4, which
    // gives 2. Infinite or NaN results, overflow, unknown names, assignment and text are errors,
    // and a comparison gives 1 for true.
    void validity_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<float>("result"); // when valid
        QTest::newRow("scaling") << "voltage * 2 + 1" << true << 7.f;
        QTest::newRow("division by zero") << "voltage / 0" << false << 0.f;
        QTest::newRow("negative division by zero") << "-1 / (voltage - 3)" << false << 0.f;
        QTest::newRow("zero by zero") << "0 / 0" << false << 0.f;
        QTest::newRow("root of a negative") << "sqrt(-voltage)" << false << 0.f;
        // 10^40 fits a double but not a 32-bit float, so it fails as too large.
        QTest::newRow("too large for 32 bits") << "10^40" << false << 0.f;
        QTest::newRow("unknown name") << "voltage + foo" << false << 0.f;
        QTest::newRow("assignment") << "voltage = 0" << false << 0.f;
        QTest::newRow("text") << "\"rm -rf\"" << false << 0.f;
        QTest::newRow("comparison") << "voltage >= 3" << true << 1.f;
        QTest::newRow("half the external supply") << "pwrextvoltage / 2" << true << 2.f;
    }
    void validity() {
        QFETCH(QString, formula);
        QFETCH(bool, valid);
        QFETCH(float, result);
        Calculation calculation;
        calculation.AddValue(MakeValue("voltage"));
        calculation.AddValue(MakeValue("pwrextvoltage"));
        calculation.SetValue("voltage", 3.f);
        calculation.SetFormula("42");
        QCOMPARE(calculation.Run(), 42.f);
        calculation.SetFormula(formula);
        const float returned = calculation.Run();
        QCOMPARE(calculation.ResultIsValid(), valid);
        // Whether valid or not, the returned value is always the one Result() reports.
        QCOMPARE(returned, calculation.Result());
        if (valid) {
            QCOMPARE(returned, result);
            QVERIFY(calculation.ErrorMessage().isEmpty());
        } else {
            QVERIFY(!calculation.ErrorMessage().isEmpty());
        }
    }

    // A formula that fails to compile is not marked compiled, so each later Run tries again, and a
    // corrected formula then compiles.
    void failedCompileIsRetried() {
        Calculation calculation;
        calculation.SetFormula("voltage +");
        calculation.Run();
        QVERIFY(!calculation.ResultIsValid());
        QVERIFY(!calculation.IsCompiled());
        calculation.Run();
        QVERIFY(!calculation.IsCompiled());
        calculation.SetFormula("voltage + 1");
        calculation.Run();
        QVERIFY(calculation.ResultIsValid());
        QVERIFY(calculation.IsCompiled());
    }

    // The message gives a 1-based position, while ErrorPosition is a 0-based index into the
    // formula as typed: "voltage +" has 9 characters and ends at position 10, index 9. Parentheses
    // count only within the formula itself, so "1)+(2" is rejected at index 1 even though the
    // Result = ( ) wrapper would balance it. The comma error has no place, hence -1.
    void errorMessages_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("position");
        QTest::newRow("unfinished") << "voltage +"
                                    << "The formula ends too early at position 10" << 9;
        QTest::newRow("open parenthesis") << "max(1, 2"
                                          << "A closing parenthesis is missing at position 9" << 8;
        QTest::newRow("stray parenthesis") << "(1))"
                                           << "Unexpected parenthesis \")\" at position 4" << 3;
        QTest::newRow("balanced only with the source's own")
            << "1)+(2"
            << "Unexpected parenthesis \")\" at position 2" << 1;
        QTest::newRow("two values") << "1 2"
                                    << "Unexpected number \"2\" at position 3" << 2;
        QTest::newRow("comma") << "1, 2"
                               << "A comma may only separate the arguments of a function" << -1;
        QTest::newRow("unknown function") << "Log2(8) + Cube(2)"
                                          << "Unknown name or symbol \"Cube\" at position 11" << 10;
        QTest::newRow("too few arguments") << "sin()"
                                           << "Too few arguments for \"sin\" at position 5" << 4;
    }
    void errorMessages() {
        QFETCH(QString, formula);
        QFETCH(QString, message);
        QFETCH(int, position);
        Calculation calculation;
        calculation.SetFormula(formula);
        calculation.Run();
        QVERIFY(!calculation.ResultIsValid());
        QCOMPARE(calculation.ErrorMessage(), message);
        QCOMPARE(calculation.ErrorPosition(), qsizetype(position));
    }

    // Compile errors name a place, but a result that is infinite or not a number has none, so
    // after 1/0 the position goes back to -1.
    void errorMessageNamesThePlace() {
        Calculation calculation;
        calculation.SetFormula("voltage + Foo");
        calculation.Run();
        QCOMPARE(calculation.ErrorMessage(), QStringLiteral("Unknown name or symbol \"Foo\" at position 11"));
        QCOMPARE(calculation.ErrorPosition(), qsizetype(10));
        calculation.SetFormula("1/0");
        calculation.Run();
        QCOMPARE(calculation.ErrorMessage(), QStringLiteral("The result is infinite or not a number"));
        QCOMPARE(calculation.ErrorPosition(), qsizetype(-1));
    }

    // sum is "11" followed by 499 times "+1", which makes 2 + 998 = 1000 characters, exactly the
    // limit; one more leading digit makes 1001, and the error is placed at position 1001. Nesting
    // is allowed up to 100 levels and fails at the 101st opening parenthesis. The length check
    // comes first, so 100000 nested parentheses and a 1 MB formula both report their length and
    // not their depth.
    void limits_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");
        QString sum = QStringLiteral("11");
        for (int i = 0; i < 499; ++i)
            sum += QStringLiteral("+1");
        QTest::newRow("1000 characters") << sum << true << "";
        QTest::newRow("1001 characters")
            << "1" + sum << false << "The formula is longer than 1000 characters at position 1001";
        QTest::newRow("100 levels") << QString(100, '(') + "2" + QString(100, ')') << true << "";
        QTest::newRow("101 levels") << QString(101, '(') + "2" + QString(101, ')') << false
                                    << "The formula nests parentheses more than 100 deep at position 101";
        QTest::newRow("100000 nested parentheses")
            << QString(100000, '(') + "1" + QString(100000, ')') << false
            << "The formula is longer than 1000 characters at position 1001";
        QTest::newRow("1 MB formula") << QString(1 << 20, '1') << false
                                      << "The formula is longer than 1000 characters at position 1001";
    }
    void limits() {
        QFETCH(QString, formula);
        QFETCH(bool, valid);
        QFETCH(QString, message);
        Calculation calculation;
        calculation.SetFormula(formula);
        calculation.Run();
        QCOMPARE(calculation.ResultIsValid(), valid);
        QCOMPARE(calculation.ErrorMessage(), message);
    }

    // Values are kept by keyword without regard to case. A second value with the same keyword
    // replaces the first, adding null leaves voltage in place, and SetValue on an absent type does
    // nothing. RemoveValue with null or an absent type changes nothing, but removing a different
    // object with the same keyword still removes the entry.
    void valueTable() {
        Calculation calculation;
        QVERIFY(!calculation.Value("voltage"));
        calculation.SetValue("dutycycle", 40.f);
        QVERIFY(!calculation.HasType("dutycycle"));
        QVERIFY(!calculation.Value("dutycycle"));

        auto first = MakeValue("voltage");
        calculation.AddValue(first);
        QVERIFY(calculation.HasType("VOLTAGE"));
        QCOMPARE(calculation.Value("Voltage"), first);
        auto second = MakeValue("VOLTAGE");
        calculation.AddValue(second);
        QCOMPARE(calculation.Value("voltage"), second);
        QCOMPARE(calculation.Value("voltage")->Type(), QStringLiteral("VOLTAGE"));
        calculation.AddValue(nullptr);

        calculation.SetValue("vOLTAGE", 7.f);
        QCOMPARE(second->InputValue(), NullableSingle(7.f));
        QVERIFY(first->InputValue().IsNull());

        calculation.RemoveValue(std::shared_ptr<CalculationValue>());
        QVERIFY(calculation.HasType("voltage"));
        calculation.RemoveValue("period");
        QVERIFY(calculation.HasType("voltage"));
        calculation.RemoveValue(first); // same keyword, another object: removed all the same
        QVERIFY(!calculation.HasType("voltage"));
    }

    // The running clock starts when the second of enable and power turns on, and TimeRunning is in
    // microseconds, so 1.5 s reads 1500000. Setting a flag to the value it already has does not
    // restart it. Turning either flag off resets it to 0, and it starts again from 0 at the next
    // turn-on.
    void runningClock() {
        ManualClock clock;
        Calculation calculation;
        calculation.SetClock(clock.Function());

        calculation.SetPowerSupplyOn(true);
        QCOMPARE(calculation.TimeRunning(), 0.0);
        clock.Advance(5);
        calculation.SetEnabled(true); // the second condition: the clock starts now
        QCOMPARE(calculation.TimeRunning(), 0.0);
        clock.Advance(1.5);
        QCOMPARE(calculation.TimeRunning(), 1500000.0);
        calculation.SetEnabled(true); // unchanged: no restart
        QCOMPARE(calculation.TimeRunning(), 1500000.0);
        clock.Advance(0.5);
        QCOMPARE(calculation.TimeRunning(), 2000000.0);

        calculation.SetPowerSupplyOn(false);
        QCOMPARE(calculation.TimeRunning(), 0.0);
        clock.Advance(10);
        QCOMPARE(calculation.TimeRunning(), 0.0);
        calculation.SetPowerSupplyOn(true);
        QCOMPARE(calculation.TimeRunning(), 0.0);
        clock.Advance(0.25);
        QCOMPARE(calculation.TimeRunning(), 250000.0);

        calculation.SetEnabled(false);
        QCOMPARE(calculation.TimeRunning(), 0.0);
    }

    // srunning() is in seconds and usrunning in microseconds. After 1.5 s the formula gives 1.5 *
    // 2 + 1.5 = 4.5, and after one more second 2.5 * 2 + 2.5 = 7.5. Before enable and power are
    // on, both are 0.
    void runningTimeReachesTheFormula() {
        ManualClock clock;
        Calculation calculation;
        calculation.SetClock(clock.Function());
        calculation.SetFormula("srunning() * 2 + usrunning / 1000000");
        QCOMPARE(calculation.Run(), 0.f);
        calculation.SetEnabled(true);
        calculation.SetPowerSupplyOn(true);
        clock.Advance(1.5);
        QCOMPARE(calculation.Run(), 4.5f);
        QCOMPARE(calculation.Context().usRunning, 1500000.0);
        QCOMPARE(calculation.Context().sRunning(), 1.5);
        clock.Advance(1);
        QCOMPARE(calculation.Run(), 7.5f);
    }

    // With the default clock, TimeRunning must pass 1000 microseconds and then keep growing.
    void realClockRuns() {
        Calculation calculation;
        calculation.SetEnabled(true);
        calculation.SetPowerSupplyOn(true);
        QTRY_VERIFY_WITH_TIMEOUT(calculation.TimeRunning() > 1000.0, 10000);
        const double earlier = calculation.TimeRunning();
        QTRY_VERIFY_WITH_TIMEOUT(calculation.TimeRunning() > earlier, 10000);
    }

    // The stored form keeps the formula, the units and each value's definition. The reading of 12,
    // the result and the enabled flag leave it unchanged, so it equals the form of a fresh voltage
    // value.
    void asDictionary() {
        Calculation calculation;
        calculation.SetFormula("voltage+1");
        calculation.ResultUnits = "V";
        calculation.AddValue(MakeValue("voltage"));
        calculation.SetValue("voltage", 12.f);
        calculation.SetEnabled(true);
        calculation.Run();
        QCOMPARE(calculation.AsDictionary(), StoredVoltagePlusOne());
    }

    // Floats are stored as doubles written by their shortest text: 0.1f as 0.1, an infinite
    // maximum as the largest float, and NaN as null. Reading back gives the same floats, FLT_MAX
    // for the maximum and NaN for the null default, and the type keeps the spelling it was added
    // with.
    void storedNumbers() {
        Calculation calculation;
        auto value = MakeValue("Frequency");
        value->SetMinValue(0.1f);
        value->SetMaxValue(std::numeric_limits<float>::infinity());
        value->SetDefaultValue(std::numeric_limits<float>::quiet_NaN());
        calculation.AddValue(value);
        const QVariantMap definition = calculation.AsDictionary()["Definitions"].toMap()["Frequency"].toMap();
        QCOMPARE(definition["Min"].typeId(), QMetaType::Double);
        QCOMPARE(definition["Min"].toDouble(), 0.1);
        QCOMPARE(definition["Max"].toDouble(), 3.4028235e38); // the shortest text of FLT_MAX
        QVERIFY(definition["Default"].isNull());

        const auto restored = Calculation::FromDictionary(calculation.AsDictionary());
        QVERIFY(restored);
        QCOMPARE(restored->Value("frequency")->Type(), QStringLiteral("Frequency"));
        QCOMPARE(restored->Value("frequency")->MinValue(), 0.1f);
        QCOMPARE(restored->Value("frequency")->MaxValue(), FLT_MAX);
        QVERIFY(std::isnan(restored->Value("frequency")->DefaultValue()));
    }

    // A good stored form leaves the error text untouched and gives a calculation that is neither
    // enabled nor powered. The value's own units come from its type, volts, not from the stored
    // result units V.
    void fromDictionary() {
        QString error = "untouched";
        const auto calculation = Calculation::FromDictionary(StoredVoltagePlusOne(), &error);
        QVERIFY(calculation);
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(calculation->Formula(), QStringLiteral("voltage+1"));
        QCOMPARE(calculation->ResultUnits, QStringLiteral("V"));
        QVERIFY(calculation->HasType("VOLTAGE"));
        QVERIFY(!calculation->Enabled());
        QVERIFY(!calculation->PowerSupplyOn());
        QCOMPARE(calculation->Value("voltage")->Units(), QStringLiteral("volts"));
        QCOMPARE(calculation->AsDictionary(), StoredVoltagePlusOne());
        calculation->SetValue("voltage", 2.f);
        QCOMPARE(calculation->Run(), 3.f);
    }

    // Stored keys match without regard to case, the formula is trimmed, and a qlonglong counts as
    // a number. humidity, though not a possible type, is restored with empty units. Frequency has
    // no reading, so it reads its default 2000 and the result is 2.
    void fromDictionaryTrimsAndAppliesTheTable() {
        const QVariantMap stored = {
            {"formula", "  Frequency / 1000 "},
            {"UNITS", "kHz"},
            {"definitions", QVariantMap{{"Frequency", Definition(qlonglong(10), 5000, 2000.0)},
                                        {"humidity", Definition(1.0, 2.0, 3.0)}}}};
        const auto calculation = Calculation::FromDictionary(stored);
        QVERIFY(calculation);
        QCOMPARE(calculation->Formula(), QStringLiteral("Frequency / 1000"));
        QCOMPARE(calculation->Value("frequency")->Units(), QStringLiteral("hertz"));
        QCOMPARE(calculation->Value("frequency")->MinValue(), 10.f);
        QCOMPARE(calculation->Value("frequency")->MaxValue(), 5000.f);
        QCOMPARE(calculation->Value("humidity")->Units(), QString());
        QCOMPARE(calculation->Value("humidity")->DefaultValue(), 3.f);
        QCOMPARE(calculation->Run(), 2.f);
    }

    // Each row starts from the good stored form and removes or replaces one key, so the error
    // comes from that key alone. Formula and Units must be text, Definitions and each definition
    // must be maps, and Min, Max and Default must be numbers, not text, booleans or maps.
    void damagedStoredForms_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("error");
        const QVariantMap good = StoredVoltagePlusOne();
        auto without = [good](const QString& key) {
            QVariantMap map = good;
            map.remove(key);
            return QVariant(map);
        };
        auto with = [good](const QString& key, const QVariant& value) {
            QVariantMap map = good;
            map.insert(key, value);
            return QVariant(map);
        };
        auto withDefinition = [with](const QVariant& definition) {
            return with("Definitions", QVariantMap{{"voltage", definition}});
        };
        const QString noFormula = "The stored calculation has no \"Formula\" text";
        const QString noUnits = "The stored calculation has no \"Units\" text";
        const QString noDefinitions = "The stored calculation has no \"Definitions\" map";
        QTest::newRow("nothing") << QVariant() << "The stored calculation is not a map";
        QTest::newRow("text") << QVariant("voltage+1") << "The stored calculation is not a map";
        QTest::newRow("list") << QVariant(QVariantList{1, 2}) << "The stored calculation is not a map";
        QTest::newRow("no Formula") << without("Formula") << noFormula;
        QTest::newRow("Formula a number") << with("Formula", 5) << noFormula;
        QTest::newRow("Formula null") << with("Formula", QVariant::fromValue(nullptr)) << noFormula;
        QTest::newRow("no Units") << without("Units") << noUnits;
        QTest::newRow("Units a list") << with("Units", QVariantList{"V"}) << noUnits;
        QTest::newRow("no Definitions") << without("Definitions") << noDefinitions;
        QTest::newRow("Definitions a text") << with("Definitions", "voltage") << noDefinitions;
        QTest::newRow("Definitions a list") << with("Definitions", QVariantList{}) << noDefinitions;
        QTest::newRow("definition a number")
            << withDefinition(3) << "The definition of \"voltage\" is not a map";
        QTest::newRow("no Min") << withDefinition(QVariantMap{{"Max", 1.0}, {"Default", 0.0}})
                                << "The definition of \"voltage\" has no number \"Min\"";
        QTest::newRow("Max a text") << withDefinition(Definition(0.0, "40", 0.0))
                                    << "The definition of \"voltage\" has no number \"Max\"";
        QTest::newRow("Default a boolean") << withDefinition(Definition(0.0, 40.0, true))
                                           << "The definition of \"voltage\" has no number \"Default\"";
        QTest::newRow("Default a map") << withDefinition(Definition(0.0, 40.0, QVariantMap{}))
                                       << "The definition of \"voltage\" has no number \"Default\"";
    }
    // FromDictionary must fail the same way with or without a place for the error text.
    void damagedStoredForms() {
        QFETCH(QVariant, stored);
        QFETCH(QString, error);
        QString reported;
        QVERIFY(!Calculation::FromDictionary(stored, &reported));
        QCOMPARE(reported, error);
        QVERIFY(!Calculation::FromDictionary(stored)); // the error text is optional
    }

    // Stored doubles beyond the float range are held to -FLT_MAX and FLT_MAX and do not become
    // infinite. The default 1e39 becomes FLT_MAX, which is what the run returns.
    void hugeStoredNumbersAreLimited() {
        const QVariantMap stored = {
            {"Formula", "voltage"},
            {"Units", ""},
            {"Definitions", QVariantMap{{"voltage", Definition(-1e300, 1e300, 1e39)}}}};
        const auto calculation = Calculation::FromDictionary(stored);
        QVERIFY(calculation);
        QCOMPARE(calculation->Value("voltage")->MinValue(), -FLT_MAX);
        QCOMPARE(calculation->Value("voltage")->MaxValue(), FLT_MAX);
        QCOMPARE(calculation->Run(), FLT_MAX);
    }

    // Three calculations with different values are stored under one key beside a second entry,
    // written to the file and read back through a fresh Preferences store. Each restored
    // calculation must match its original in formula, units and the type, range and default of
    // every value.
    void roundTripThroughThePreferencesFile() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("Preferences.json");
        Preferences::UseFile(path);

        Calculation threshold;
        threshold.SetFormula("PwrExtVoltage / 2");
        threshold.ResultUnits = "V";
        auto external = MakeValue("PwrExtVoltage");
        external->SetMinValue(0.1f);
        external->SetMaxValue(21.5f);
        external->SetDefaultValue(std::numeric_limits<float>::quiet_NaN());
        threshold.AddValue(external);
        Calculation outputVoltage;
        outputVoltage.SetFormula("min(12, 1 + sRunning() * 0.5)");
        outputVoltage.ResultUnits = "volts";
        Calculation outputCurrent;
        outputCurrent.SetFormula("(voltage - 1) / 20 + pulsecount * 0");
        auto voltage = MakeValue("voltage");
        voltage->SetMinValue(-3.5f);
        voltage->SetDefaultValue(1.0f / 3.0f);
        outputCurrent.AddValue(voltage);
        outputCurrent.AddValue(MakeValue("pulsecount"));
        outputCurrent.AddValue(MakeValue("humidity"));

        const Calculation* originals[3] = {&threshold, &outputVoltage, &outputCurrent};
        const QString names[3] = {"Threshold", "Output Voltage", "Output Current"};
        QVariantMap entry;
        for (int i = 0; i < 3; ++i)
            entry.insert(names[i], originals[i]->AsDictionary());
        const QVariantMap other = {{"Threshold", StoredVoltagePlusOne()},
                                   {"Output Voltage", StoredVoltagePlusOne()},
                                   {"Output Current", StoredVoltagePlusOne()}};
        Preferences::SetStoredCalculations({{"WB123456", entry}, {"WB000001", other}});
        QVERIFY(QFile::exists(path));

        // A fresh store reads what the file holds.
        Preferences::Reset();
        Preferences::UseFile(path);
        const std::optional<QVariantMap> stored = Preferences::StoredCalculations();
        QVERIFY(stored);
        // Keys come back in sorted order, as QVariantMap keeps them.
        QCOMPARE(stored->keys(), QStringList({"WB000001", "WB123456"}));
        const QVariantMap loaded = stored->value("WB123456").toMap();
        for (int i = 0; i < 3; ++i) {
            QString error;
            const auto restored = Calculation::FromDictionary(loaded.value(names[i]), &error);
            QVERIFY2(restored, qPrintable(error));
            QCOMPARE(restored->Formula(), originals[i]->Formula());
            QCOMPARE(restored->ResultUnits, originals[i]->ResultUnits);
            // humidity is added so that a value outside the possible types is also compared.
            for (const QString& keyword : Calculation::PossibleTypes() + QStringList{"humidity"}) {
                QCOMPARE(restored->HasType(keyword), originals[i]->HasType(keyword));
                if (!restored->HasType(keyword))
                    continue;
                const auto before = originals[i]->Value(keyword);
                const auto after = restored->Value(keyword);
                QCOMPARE(after->Type(), before->Type());
                QCOMPARE(after->MinValue(), before->MinValue());
                QCOMPARE(after->MaxValue(), before->MaxValue());
                if (std::isnan(before->DefaultValue()))
                    QVERIFY(std::isnan(after->DefaultValue()));
                else
                    QCOMPARE(after->DefaultValue(), before->DefaultValue());
            }
            QVERIFY(!restored->Enabled());
            restored->Run();
            QVERIFY(restored->ResultIsValid() || i == 0); // the threshold's default is NaN
        }
        // Output Current has no readings, so voltage uses its default 1/3 and the pulsecount term
        // is multiplied by 0, which gives (1/3 - 1) / 20.
        QCOMPARE(Calculation::FromDictionary(loaded.value("Output Current"))->Run(), (1.0f / 3.0f - 1) / 20);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The file holds 0.1 as the definition gave it, not the longer expansion of the float.
        QVERIFY(text.contains("0.1"));
        QVERIFY(!text.contains("0.100000001"));
        Preferences::Reset();
    }

    // The file parses as JSON, yet each entry is damaged in one way: Min is text, Formula is a
    // number, or Formula is absent. An entry that does not exist gives an invalid QVariant, which
    // reads as not a map.
    void damagedEntryInThePreferencesFile() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("Preferences.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({
    "Stored Calculations": {
        "WB123456": {
            "Threshold": { "Formula": "voltage", "Units": "V",
                           "Definitions": { "voltage": { "Min": "zero", "Max": 40.0, "Default": 0.0 } } },
            "Output Voltage": { "Formula": 12, "Units": "V", "Definitions": {} },
            "Output Current": { "Units": "A", "Definitions": {} }
        }
    }
})");
        file.close();
        Preferences::UseFile(path);
        const std::optional<QVariantMap> stored = Preferences::StoredCalculations();
        QVERIFY(stored);
        const QVariantMap entry = stored->value("WB123456").toMap();
        QString error;
        QVERIFY(!Calculation::FromDictionary(entry.value("Threshold"), &error));
        QCOMPARE(error, QStringLiteral("The definition of \"voltage\" has no number \"Min\""));
        QVERIFY(!Calculation::FromDictionary(entry.value("Output Voltage"), &error));
        QCOMPARE(error, QStringLiteral("The stored calculation has no \"Formula\" text"));
        QVERIFY(!Calculation::FromDictionary(entry.value("Output Current"), &error));
        QCOMPARE(error, QStringLiteral("The stored calculation has no \"Formula\" text"));
        QVERIFY(!Calculation::FromDictionary(entry.value("Missing"), &error));
        QCOMPARE(error, QStringLiteral("The stored calculation is not a map"));
        Preferences::Reset();
    }
};

QTEST_APPLESS_MAIN(TestCalculation)
#include "tst_calculation.moc"
