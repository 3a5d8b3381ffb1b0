/*
 * Qt data-driven tests for FormulaEngine, which compiles a small source program and evaluates it
 * against a CalculationContext. SourceFor wraps each formula into a program that declares the pi
 * and e constants and assigns "Result = (formula)". SetSource and Compile then return a program
 * handle, and Run evaluates it and writes context.Result. Compile failures throw FormulaError,
 * whose Position counts from the start of the whole source, so the tests add or subtract kPrefix's
 * length. Run(nullptr) uses the engine's current source, needs a context and throws when that
 * source does not compile.
 */
#include "calc/CalculationContext.h"
#include "calc/FormulaEngine.h"
#include "calc/FormulaError.h"

#include <QTest>

#include <cmath>

namespace {

// The prefix ends with "Result = (", so a formula character at index i sits at kPrefix.size() + i;
// for example, "Foo" in "1 + Foo" is expected at kPrefix.size() + 4.
const QString kPrefix = QStringLiteral("Const pi = 3.14159265\nConst e = 2.7182818\nResult = (");

// The closing parenthesis added here is what balances inputs such as "1)+(2", which becomes
// "Result = (1)+(2)".
QString SourceFor(const QString& formula) {
    return kPrefix + formula + QLatin1Char(')');
}

// The values are distinct enough that each keyword row can be checked by plain arithmetic, and
// Result is left at its default of zero.
CalculationContext SampleContext() {
    CalculationContext context;
    context.Set("voltage", 3.5f);
    context.Set("voltmax", 4.f);
    context.Set("voltmin", 1.f);
    context.Set("frequency", 1000.f);
    context.Set("period", 1000.f);
    context.Set("pulsewidthhigh", 250.f);
    context.Set("pulsewidthlow", 750.f);
    context.Set("pulsecount", 12);
    context.Set("dutycycle", 25.f);
    context.Set("pwrvoltage", 5.f);
    context.Set("pwrcurrent", 0.5f);
    context.Set("pwrextvoltage", 12.f);
    // usRunning is a field set directly rather than through Set; 2,500,000 microseconds is what
    // makes sRunning() come out as 2.5.
    context.usRunning = 2500000.0;
    return context;
}

} // namespace

class TestFormulaEngine : public QObject {
    Q_OBJECT
private slots:
    void evaluates_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<double>("expected");
        QTest::newRow("number") << "3" << 3.0;
        QTest::newRow("keyword") << "voltage" << 3.5;
        // Keywords match regardless of case, so VOLTAGE is 3.5 and the row gives 7.
        QTest::newRow("keyword in capitals") << "VOLTAGE*2" << 7.0;
        QTest::newRow("member spelling") << "VoltMax - VoltMin" << 3.0;
        QTest::newRow("mixed case") << "PwrExtVoltage / 2" << 6.0;
        // The expected value is 3063, the sum of all twelve sample values: 3.5 + 4 + 1 + 1000 +
        // 1000 + 250 + 750 + 12 + 25 + 5 + 0.5 + 12.
        QTest::newRow("every keyword") << "voltage+voltmax+voltmin+frequency+period+pulsewidthhigh+"
                                          "pulsewidthlow+pulsecount+dutycycle+pwrvoltage+pwrcurrent+"
                                          "pwrextvoltage"
                                       << 3.5 + 4 + 1 + 1000 + 1000 + 250 + 750 + 12 + 25 + 5 + 0.5 + 12;
        QTest::newRow("pulse count") << "PulseCount + 1" << 13.0;
        QTest::newRow("microseconds running") << "usRunning" << 2500000.0;
        QTest::newRow("seconds running") << "sRunning()" << 2.5;
        QTest::newRow("seconds running, capitals") << "SRUNNING() * 2" << 5.0;
        QTest::newRow("function in capitals") << "SQRT(16) + Abs(-1)" << 5.0;
        QTest::newRow("min and max") << "MIN(3, 1, 2) + max(3, 1, 2)" << 4.0;
        QTest::newRow("power") << "2^10" << 1024.0;
        // Right association gives 2^(3^2) = 2^9 = 512, whereas left association would give (2^3)^2
        // = 64.
        QTest::newRow("power is right-associative") << "2^3^2" << 512.0;
        // Power is applied before the sign, giving -(2^2) = -4, while the next row's parentheses
        // give 4.
        QTest::newRow("unary minus binds looser than power") << "-2^2" << -4.0;
        QTest::newRow("parenthesised negative power") << "(-2)^2" << 4.0;
        QTest::newRow("negative exponent") << "2^-1" << 0.5;
        QTest::newRow("times negative") << "2*-voltage" << -7.0;
        QTest::newRow("precedence") << "1 + 2 * 3" << 7.0;
        QTest::newRow("comparison") << "voltage > 3" << 1.0;
        QTest::newRow("conditional") << "voltage > 3 ? 10 : 20" << 10.0;
        QTest::newRow("logic") << "(1 < 2) && (2 < 1)" << 0.0;
        QTest::newRow("equality") << "pulsecount == 12" << 1.0;
        QTest::newRow("scientific notation") << "1.5E3" << 1500.0;
        QTest::newRow("blanks and tabs") << " 1 +\t2 " << 3.0;
        QTest::newRow("unbalanced but wrapped") << "1)+(2" << 3.0;
        // SampleContext never sets Result, so it reads as 0 and the formula yields 1.
        QTest::newRow("previous result") << "result + 1" << 1.0;
    }
    void evaluates() {
        QFETCH(QString, formula);
        QFETCH(double, expected);
        CalculationContext context = SampleContext();
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor(formula));
        const auto program = engine.Compile();
        QVERIFY(program);
        engine.Run(program);
        // Result is a float, so the double expectation is narrowed before the comparison.
        QCOMPARE(context.Result, float(expected));
    }

    void constantsAreExact_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<float>("expected");
        // The engine is expected to store the values from the Const lines in kPrefix; these rows
        // also check that pi and e match in any case.
        QTest::newRow("pi") << "pi" << float(3.14159265);
        QTest::newRow("PI") << "PI" << float(3.14159265);
        QTest::newRow("e") << "e" << float(2.7182818);
        QTest::newRow("E") << "E" << float(2.7182818);
        QTest::newRow("2 pi") << "2*Pi" << float(2 * 3.14159265);
    }
    void constantsAreExact() {
        QFETCH(QString, formula);
        QFETCH(float, expected);
        CalculationContext context;
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor(formula));
        engine.Run(engine.Compile());
        QCOMPARE(context.Result, expected);
    }

    void compileErrors_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QString>("message");
        // A position of -2 means the message may come either without a place or from somewhere
        // inside the formula or at its end; compileErrors checks it loosely.
        QTest::addColumn<int>("position"); // into the formula, -1 when none
        QTest::newRow("empty") << ""
                               << "The formula is empty" << -1;
        QTest::newRow("only parentheses") << "( )"
                                          << "The formula is empty" << -1;
        QTest::newRow("unknown name") << "1 + Foo"
                                      << "Unknown name or symbol \"Foo\"" << 4;
        // Only the names the engine lists are accepted, so the library's own underscore-prefixed
        // constant is reported as unknown.
        QTest::newRow("underscore constant of the library") << "_pi"
                                                            << "Unknown name or symbol \"_pi\"" << 0;
        QTest::newRow("assignment") << "voltage = 3"
                                    << "A formula cannot assign values; use == to compare" << 8;
        QTest::newRow("compound assignment") << "voltage += 1"
                                             << "A formula cannot assign values; use == to compare" << 9;
        QTest::newRow("text") << "\"abc\""
                              << "Text in quotes is not allowed in a formula" << -2;
        QTest::newRow("program call") << "system(\"ls\")"
                                      << "Unknown name or symbol \"system\"" << 0;
        QTest::newRow("loop") << "while(1) 1"
                              << "Unknown name or symbol \"while\"" << 0;
        QTest::newRow("statement separator") << "1; 2"
                                             << "Unknown name or symbol \";\"" << 1;
        QTest::newRow("member access") << "voltage.x"
                                       << "Unknown name or symbol \".x\"" << 7;
        QTest::newRow("comma outside a function")
            << "1, 2"
            << "A comma may only separate the arguments of a function" << -2;
        // After wrapping, this reads "Result = (1),(2)": two parenthesised values joined by a
        // top-level comma.
        QTest::newRow("two results") << "1),(2"
                                     << "A comma may only separate the arguments of a function" << -2;
        // An empty message in a row means any non-empty message is accepted, and only the position
        // is checked.
        QTest::newRow("unfinished") << "voltage +"
                                    << "" << -2;
        QTest::newRow("open function") << "sin("
                                       << "" << -2;
        QTest::newRow("two values") << "1 2"
                                    << "Unexpected number \"2\"" << 2;
        QTest::newRow("modulo is not an operator") << "3 % 2"
                                                   << "" << -2;
        QTest::newRow("too few arguments") << "max()"
                                           << "" << -2;
        QTest::newRow("non-ASCII letter") << "2*\u00B5"
                                          << "The character \"\u00B5\" is not allowed in a formula" << 2;
        QTest::newRow("control character") << "1+\x01"
                                           << "" << 2;
        QTest::newRow("colon without question") << "1 : 2"
                                                << "" << -2;
        QTest::newRow("question without colon") << "1 ? 2"
                                                << "" << -2;
    }
    void compileErrors() {
        QFETCH(QString, formula);
        QFETCH(QString, message);
        QFETCH(int, position);
        CalculationContext context;
        // Result is set to 7 so the checks after the catch can show that neither the failed
        // compile nor the failed run wrote it.
        context.Result = 7;
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor(formula));
        try {
            engine.Compile();
            QFAIL("compiled");
        } catch (const FormulaError& error) {
            QVERIFY(!error.Message().isEmpty());
            if (!message.isEmpty())
                QCOMPARE(error.Message(), message);
            // -2: none, or some place inside the formula or at its end
            if (position == -2) {
                // The upper bound kPrefix.size() + formula.size() + 1 is the index just past the
                // closing parenthesis that SourceFor appends.
                if (error.Position() != -1)
                    QVERIFY(error.Position() >= kPrefix.size());
                QVERIFY(error.Position() <= kPrefix.size() + formula.size() + 1);
            } else if (position == -1) {
                QCOMPARE(error.Position(), qsizetype(-1));
            } else {
                QCOMPARE(error.Position(), kPrefix.size() + position);
            }
        }
        // Because the current source does not compile, Run(nullptr) must throw too, and Result has
        // to stay at 7.
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Run(nullptr));
        QCOMPARE(context.Result, 7.f);
    }

    // Both an empty source and one holding only Const lines, with no Result assignment, must fail
    // to compile.
    void emptySourceIsAnError() {
        CalculationContext context;
        FormulaEngine engine(&context);
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Compile());
        engine.SetSource("Const pi = 3.14159265\nConst e = 2.7182818\n");
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Compile());
        QCOMPARE(context.Result, 0.f);
    }

    void sourceLanguage() {
        CalculationContext context;
        context.Set("voltage", 2);
        FormulaEngine engine(&context);
        // CONST and result are matched regardless of case and a blank line is skipped, so k *
        // voltage = 1.5 * 2 = 3.
        engine.SetSource("CONST k = 1.5\n\nresult = k * voltage\n");
        engine.Run(engine.Compile());
        QCOMPARE(context.Result, 3.f);

        // Each source here must be refused: a Const whose value is not a number, an assignment to
        // something other than Result, a bare expression, and == used in place of =.
        engine.SetSource("Const k = many\nResult = k");
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Compile());
        engine.SetSource("Voltage = (1)");
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Compile());
        engine.SetSource("1 + 2");
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Compile());
        engine.SetSource("Result == (1)");
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Compile());
        // A line break inside the expression is a blank.
        engine.SetSource("Result = (1\n+ 2)");
        engine.Run(engine.Compile());
        QCOMPARE(context.Result, 3.f);
    }

    // The program reads the context each time it runs: first 1 * 2 + 0 = 2, then 4 * 2 + 1.5 =
    // 9.5.
    void variablesAreReadOnEveryRun() {
        CalculationContext context;
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor("voltage * 2 + srunning()"));
        const auto program = engine.Compile();
        context.Set("voltage", 1);
        engine.Run(program);
        QCOMPARE(context.Result, 2.f);
        context.Set("voltage", 4);
        context.usRunning = 1500000;
        engine.Run(program);
        QCOMPARE(context.Result, 9.5f);
        // A compiled form does not change when the source does; only a new compile sees it.
        engine.SetSource(SourceFor("voltage"));
        engine.Run(program);
        QCOMPARE(context.Result, 9.5f);
        // Run(nullptr) takes the newly set source "voltage", giving the current 4.
        engine.Run(nullptr);
        QCOMPARE(context.Result, 4.f);
    }

    // 3.5 + 12 = 15.5 goes to Result, while the inputs and usRunning must keep their values.
    void onlyTheResultIsWritten() {
        CalculationContext context = SampleContext();
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor("voltage + pulsecount"));
        engine.Run(engine.Compile());
        QCOMPARE(context.Result, 15.5f);
        QCOMPARE(float(context.Get("voltage")), 3.5f);
        QCOMPARE(quint64(context.Get("pulsecount")), quint64(12));
        QCOMPARE(context.usRunning, 2500000.0);
    }

    // Each run reads the previous Result: 0 → 0.5 → 1 → 1.5 → 2 after four runs.
    void resultAccumulates() {
        CalculationContext context;
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor("result + 0.5"));
        const auto program = engine.Compile();
        for (int i = 0; i < 4; ++i)
            engine.Run(program);
        QCOMPARE(context.Result, 2.f);
    }

    void nonFiniteResults_data() {
        QTest::addColumn<QString>("formula");
        QTest::newRow("division by zero") << "1/0";
        QTest::newRow("zero by zero") << "0/0";
        QTest::newRow("root of negative") << "sqrt(-1)";
        QTest::newRow("log of zero") << "ln(0)";
        // 1e39 is above the largest float, about 3.4e38, so storing it in the float Result gives
        // infinity even though the double value is finite.
        QTest::newRow("beyond 32 bits") << "1e39";
        QTest::newRow("negative beyond 32 bits") << "-10^300";
    }
    void nonFiniteResults() {
        QFETCH(QString, formula);
        CalculationContext context;
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor(formula));
        engine.Run(engine.Compile());
        QVERIFY(!std::isfinite(context.Result));
    }

    // A program handle is tied to the engine that compiled it, and another engine must reject it
    // even though its own context is valid.
    void programsBelongToTheirEngine() {
        CalculationContext first;
        CalculationContext second;
        FormulaEngine one(&first);
        FormulaEngine two(&second);
        one.SetSource(SourceFor("1"));
        const auto program = one.Compile();
        QVERIFY_THROWS_EXCEPTION(FormulaError, two.Run(program));
    }

    // Compiling does not need a context, but running does; once SetContext supplies one,
    // Run(nullptr) evaluates the current source.
    void withoutContext() {
        FormulaEngine engine;
        engine.SetSource(SourceFor("2"));
        QVERIFY(engine.Compile());
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Run(nullptr));
        CalculationContext context;
        engine.SetContext(&context);
        engine.Run(nullptr);
        QCOMPARE(context.Result, 2.f);
    }

    void hugeFormulasAreRefused_data() {
        QTest::addColumn<QString>("formula");
        // Each formula in this set is at least 200,001 characters long, whereas the deep formulas
        // accepted below stay under 20,000.
        QTest::newRow("100000 nested parentheses")
            << QString(100000, QLatin1Char('(')) + QLatin1Char('1') + QString(100000, QLatin1Char(')'));
        QString sum;
        for (int i = 0; i < 350000; ++i)
            sum += QStringLiteral("1+");
        sum += QLatin1Char('1');
        QTest::newRow("1 MB of sums") << sum;
        QTest::newRow("1 MB name") << QString(1 << 20, QLatin1Char('a'));
        QTest::newRow("1 MB number") << QString(1 << 20, QLatin1Char('9'));
    }
    void hugeFormulasAreRefused() {
        QFETCH(QString, formula);
        CalculationContext context;
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor(formula));
        QVERIFY_THROWS_EXCEPTION(FormulaError, engine.Compile());
    }

    // Below the library's own length limit, depth is handled with its own stacks rather than by
    // recursion: deep formulas still evaluate instead of exhausting the call stack.
    void deepFormulasWithinTheLengthLimit_data() {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<double>("expected");
        // 9000 pairs of parentheses around the digit make 18,001 characters.
        QTest::newRow("9000 nested parentheses")
            << QString(9000, QLatin1Char('(')) + QLatin1Char('1') + QString(9000, QLatin1Char(')')) << 1.0;
        QString sines;
        for (int i = 0; i < 3000; ++i)
            sines += QStringLiteral("sin(");
        sines += QLatin1Char('0') + QString(3000, QLatin1Char(')'));
        // Each sin( adds four characters, so the formula is 15,001 characters long, and nested
        // sines of 0 stay 0.
        QTest::newRow("3000 nested functions") << sines << 0.0;
        QString powers;
        for (int i = 0; i < 2000; ++i)
            powers += QStringLiteral("1^");
        // The chain is 4,001 characters, and 1 raised to any power is 1, so the right-nested chain
        // evaluates to 1.
        QTest::newRow("2000 right-associative powers") << powers + QLatin1Char('1') << 1.0;
    }
    void deepFormulasWithinTheLengthLimit() {
        QFETCH(QString, formula);
        QFETCH(double, expected);
        CalculationContext context;
        FormulaEngine engine(&context);
        engine.SetSource(SourceFor(formula));
        engine.Run(engine.Compile());
        QCOMPARE(double(context.Result), expected);
    }

    void errorTokensAreShortened() {
        CalculationContext context;
        FormulaEngine engine(&context);
        // 5000 x's form one unknown name, and the message quoting it must still stay under 100
        // characters, so the quoted token is expected to be cut short.
        engine.SetSource(SourceFor(QString(5000, QLatin1Char('x'))));
        try {
            engine.Compile();
            QFAIL("compiled");
        } catch (const FormulaError& error) {
            QVERIFY(error.Message().size() < 100);
        }
    }

    void names() {
        const QStringList variables = FormulaEngine::VariableNames();
        // Fourteen names: the twelve keywords set in SampleContext plus usrunning and result.
        QCOMPARE(variables.size(), 14);
        QVERIFY(variables.contains("pwrextvoltage"));
        QVERIFY(variables.contains("usrunning"));
        QVERIFY(variables.contains("result"));
        const QStringList functions = FormulaEngine::FunctionNames();
        QVERIFY(functions.contains("sin"));
        // srunning is listed among functions, while usrunning is a variable; this matches the
        // "usRunning" and "sRunning()" spellings used in evaluates.
        QVERIFY(functions.contains("srunning"));
    }
};

// The tests create no application object.
QTEST_APPLESS_MAIN(TestFormulaEngine)
#include "tst_formulaengine.moc"
