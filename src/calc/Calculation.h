#pragma once

#include "calc/CalculationContext.h"
#include "calc/CalculationValue.h"
#include "calc/FormulaEngine.h"
#include "support/NullableSingle.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One user formula with everything needed to evaluate it: its keyword inputs, the engine, the
// context the formula reads and writes, and a compiled form kept from the first run after a
// change until the next change. A calculation is not copyable: the engine refers to its context.
class Calculation {
public:
    // Formulas beyond these bounds, or with unbalanced parentheses, fail to compile with a message
    // instead of being handed on to the engine.
    static constexpr qsizetype kMaximumFormulaLength = 1000;
    static constexpr int kMaximumNesting = 100;

    // Seconds on a steady clock; replaceable so that tests can move time by hand.
    using Clock = std::function<double()>;

    Calculation();
    // A calculation whose formulas read `keywords` (lower case) instead of the program's.
    explicit Calculation(const QStringList& keywords);
    ~Calculation();
    Calculation(const Calculation&) = delete;
    Calculation& operator=(const Calculation&) = delete;

    // Replaces any value held under the same keyword (letter case ignored).
    void AddValue(const std::shared_ptr<CalculationValue>& value);
    // The stored form: "Formula", "Units" and "Definitions" (keyword -> "Min", "Max", "Default").
    QVariantMap AsDictionary() const;

    QString Formula() const { return mFormula; }
    // Trims the text; an unchanged text (letter case counts) keeps the compiled form.
    void SetFormula(const QString& formula);

    bool HasType(const QString& keyword) const;
    void RemoveValue(const std::shared_ptr<CalculationValue>& value);
    void RemoveValue(const QString& keyword);

    float Result() const { return mContext.Result; }
    bool ResultIsValid() const { return mResultIsValid; }
    // Feeds the keyword outputs and the running time to the formula and evaluates it. Never throws:
    // any failure leaves the result invalid, and the last result is returned regardless.
    float Run();
    // Microseconds since the calculation started running; 0 unless enabled and powered on.
    double TimeRunning() const;

    // The value held for the keyword, or null.
    std::shared_ptr<CalculationValue> Value(const QString& keyword) const;
    // Sets the reading of the keyword's value when the keyword is held; otherwise nothing.
    void SetValue(const QString& keyword, const NullableSingle& reading);

    // Builds a calculation from its stored form. A missing or wrongly typed member gives null and,
    // when asked for, a description of the fault. A null number (what JSON makes of NaN) reads
    // as NaN.
    static std::unique_ptr<Calculation> FromDictionary(const QVariant& stored, QString* error = nullptr);
    // The program's keywords in the order formulas list them.
    static QStringList PossibleTypes();
    // The keywords this calculation's formulas may read.
    QStringList Keywords() const { return mContext.Keywords; }
    // Formulas read `keywords` from now on; values of keywords no longer there are dropped.
    void SetKeywords(const QStringList& keywords);

    bool Enabled() const { return mEnabled; }
    void SetEnabled(bool enabled);
    bool PowerSupplyOn() const { return mPoweredOn; }
    void SetPowerSupplyOn(bool poweredOn);

    QString ResultUnits;

    // The engine's source text built from the formula (empty until a formula is set).
    QString Source() const { return mScript.Source(); }
    bool IsCompiled() const { return mCompiledScript != nullptr; }
    // Why the last run gave no valid result, naming the 1-based character position where there is
    // one; empty after a valid run.
    QString ErrorMessage() const { return mErrorMessage; }
    // 0-based index into the formula of the fault, or -1.
    qsizetype ErrorPosition() const { return mErrorPosition; }
    const CalculationContext& Context() const { return mContext; }

    void SetClock(Clock secondsNow);

private:
    void mApplyOutput(const QString& keyword, const CalculationValue& value);
    void mCheckShape() const;
    void mSetError(const QString& message, qsizetype sourcePosition);
    void mRestartClockIfRunning();

    QString mFormula;
    QMap<QString, std::shared_ptr<CalculationValue>> mValues; // keyed by the keyword in lower case
    CalculationContext mContext;
    FormulaEngine mScript;
    std::shared_ptr<FormulaEngine::Program> mCompiledScript;
    // Why the formula as it stands does not compile (message, position in the source).
    std::optional<std::pair<QString, qsizetype>> mCompileFailure;
    bool mResultIsValid = false;
    bool mEnabled = false;
    bool mPoweredOn = false;
    double mEnabledTime = 0;
    Clock mClock;
    QString mErrorMessage;
    qsizetype mErrorPosition = -1;
};
