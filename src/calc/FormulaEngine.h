#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class CalculationContext;

// Compiles and runs formula source against a CalculationContext, so that nothing else needs to know
// the expression library. The source is a few lines: "Const <name> = <number>" lines define
// constants, and the rest is one statement "Result = <expression>". The expression is arithmetic
// only (numbers, operators, the library's functions, the context's members and srunning()); names
// match without regard to letter case. Failures are raised as FormulaError, whose position is an
// index into the source text.
class FormulaEngine {
public:
    // A compiled source, reusable until the source changes. Only runs on the engine that made it.
    class Program;

    FormulaEngine();
    explicit FormulaEngine(CalculationContext* context);
    ~FormulaEngine();
    FormulaEngine(const FormulaEngine&) = delete;
    FormulaEngine& operator=(const FormulaEngine&) = delete;

    void SetContext(CalculationContext* context) { mContext = context; }
    CalculationContext* Context() const { return mContext; }

    void SetSource(const QString& source) { mSource = source; }
    QString Source() const { return mSource; }

    // Throws FormulaError when the source is not a valid formula.
    std::shared_ptr<Program> Compile();
    // Reads the context's members, evaluates and stores the result in the context. Without a
    // compiled form the current source is compiled first. Throws FormulaError.
    void Run(const std::shared_ptr<Program>& program);

    // The names a formula may use besides numbers and operators, in lower case.
    static QStringList VariableNames();
    static QStringList FunctionNames();

private:
    void mLoadVariables();
    void mStoreResult();

    CalculationContext* mContext = nullptr;
    QString mSource;
    std::size_t mRunningSlot() const { return mVariables.size() - 2; }
    std::size_t mResultSlot() const { return mVariables.size() - 1; }

    // The expression library reads plain doubles: one per keyword of the context, then the running
    // time and the result. The context's inputs are copied in before and the result out after
    // every run, so a formula cannot change anything but Result.
    std::vector<double> mVariables = std::vector<double>(2, 0.0);
};
