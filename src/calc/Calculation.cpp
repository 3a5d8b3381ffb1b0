#include "calc/Calculation.h"

#include "calc/FormulaError.h"
#include "support/Logging.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QVariantHash>

#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace {

const QLatin1String kSourcePrefix("Const pi = 3.14159265\nConst e = 2.7182818\nResult = (");
const QLatin1String kSourceSuffix(")");

const QLatin1String kFormulaKey("Formula");
const QLatin1String kUnitsKey("Units");
const QLatin1String kDefinitionsKey("Definitions");
const QLatin1String kMinKey("Min");
const QLatin1String kMaxKey("Max");
const QLatin1String kDefaultKey("Default");

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fraction is cut off; what an unsigned count cannot hold is clamped rather than left to an
// undefined conversion (a NaN counts as 0).
quint64 ToCount(float value) {
    if (!(value > 0))
        return 0;
    if (value >= 18446744073709551616.0f)
        return std::numeric_limits<quint64>::max();
    return quint64(value);
}

// The shortest decimal that reads back as the same 32-bit number, so the preferences file shows
// 0.1 rather than 0.10000000149011612. JSON has no NaN and no infinity: NaN is stored as null and
// an infinity as the largest finite 32-bit number.
QVariant StoredNumber(float value) {
    if (std::isnan(value))
        return QVariant::fromValue(nullptr);
    if (std::isinf(value))
        value = value > 0 ? FLT_MAX : -FLT_MAX;
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
    double shortest = 0;
    std::from_chars(text, end, shortest);
    return shortest;
}

std::optional<QVariant> Member(const QVariantMap& map, QLatin1String key) {
    const auto exact = map.constFind(key);
    if (exact != map.constEnd())
        return exact.value();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return std::nullopt;
}

std::optional<QVariantMap> AsMap(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return value.toMap();
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    case QMetaType::QJsonObject:
        return value.toJsonObject().toVariantMap();
    default:
        return std::nullopt;
    }
}

std::optional<float> AsSingle(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Nullptr:
    case QMetaType::UnknownType:
        return std::numeric_limits<float>::quiet_NaN();
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::fabs(number) > double(FLT_MAX))
            return number > 0 ? FLT_MAX : -FLT_MAX;
        return float(number);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

Calculation::Calculation() : mScript(&mContext), mClock(&SteadySeconds) {}

Calculation::Calculation(const QStringList& keywords)
    : mContext(keywords), mScript(&mContext), mClock(&SteadySeconds) {}

Calculation::~Calculation() = default;

QStringList Calculation::PossibleTypes() {
    return CalculationContext().Keywords;
}

void Calculation::SetKeywords(const QStringList& keywords) {
    if (keywords == mContext.Keywords)
        return;
    CalculationContext context(keywords);
    context.usRunning = mContext.usRunning;
    context.Result = mContext.Result;
    for (qsizetype i = 0; i < keywords.size(); ++i)
        context.Inputs[i] = mContext.Get(keywords[i]);
    mContext = context;
    for (auto it = mValues.begin(); it != mValues.end();) {
        if (keywords.contains(it.key()))
            ++it;
        else
            it = mValues.erase(it);
    }
    // The compiled form reads the old keywords.
    mCompiledScript.reset();
    mCompileFailure.reset();
}

void Calculation::AddValue(const std::shared_ptr<CalculationValue>& value) {
    if (!value)
        return;
    mValues.insert(value->Type().toLower(), value);
}

void Calculation::SetFormula(const QString& formula) {
    const QString trimmed = formula.trimmed();
    if (trimmed == mFormula)
        return;
    mFormula = trimmed;
    mScript.SetSource(kSourcePrefix + mFormula + kSourceSuffix);
    mCompiledScript.reset();
    mCompileFailure.reset();
}

bool Calculation::HasType(const QString& keyword) const {
    return mValues.contains(keyword.toLower());
}

void Calculation::RemoveValue(const std::shared_ptr<CalculationValue>& value) {
    if (!value)
        return;
    RemoveValue(value->Type());
}

void Calculation::RemoveValue(const QString& keyword) {
    mValues.remove(keyword.toLower());
}

std::shared_ptr<CalculationValue> Calculation::Value(const QString& keyword) const {
    return mValues.value(keyword.toLower());
}

void Calculation::SetValue(const QString& keyword, const NullableSingle& reading) {
    const auto it = mValues.constFind(keyword.toLower());
    if (it != mValues.constEnd())
        it.value()->SetInputValue(reading);
}

void Calculation::SetEnabled(bool enabled) {
    if (enabled == mEnabled)
        return;
    mEnabled = enabled;
    mRestartClockIfRunning();
}

void Calculation::SetPowerSupplyOn(bool poweredOn) {
    if (poweredOn == mPoweredOn)
        return;
    mPoweredOn = poweredOn;
    mRestartClockIfRunning();
}

void Calculation::mRestartClockIfRunning() {
    if (mPoweredOn && mEnabled)
        mEnabledTime = mClock();
}

void Calculation::SetClock(Clock secondsNow) {
    mClock = secondsNow ? std::move(secondsNow) : Clock(&SteadySeconds);
}

double Calculation::TimeRunning() const {
    if (!(mPoweredOn && mEnabled))
        return 0;
    return (mClock() - mEnabledTime) * 1000000.0;
}

void Calculation::mApplyOutput(const QString& keyword, const CalculationValue& value) {
    const float output = value.OutputValue();
    mContext.Set(keyword, value.IsWhole() ? double(ToCount(output)) : double(output));
}

void Calculation::mCheckShape() const {
    const qsizetype offset = kSourcePrefix.size();
    if (mFormula.size() > kMaximumFormulaLength)
        throw FormulaError(
            QCoreApplication::translate("Calculation", "The formula is longer than %1 characters")
                .arg(kMaximumFormulaLength),
            offset + kMaximumFormulaLength);
    // Balance is checked here rather than left to the engine: the parentheses the source puts
    // around the formula would otherwise pair with stray ones in it, as in "1)+(2".
    int depth = 0;
    for (qsizetype i = 0; i < mFormula.size(); ++i) {
        if (mFormula[i] == QLatin1Char('(')) {
            if (++depth > kMaximumNesting)
                throw FormulaError(QCoreApplication::translate(
                                       "Calculation", "The formula nests parentheses more than %1 deep")
                                       .arg(kMaximumNesting),
                                   offset + i);
        } else if (mFormula[i] == QLatin1Char(')')) {
            if (--depth < 0)
                throw FormulaError(QCoreApplication::translate("Calculation", "Unexpected parenthesis \")\""),
                                   offset + i);
        }
    }
    if (depth > 0)
        throw FormulaError(QStringLiteral("A closing parenthesis is missing"), offset + mFormula.size());
}

float Calculation::Run() {
    for (auto it = mValues.constBegin(); it != mValues.constEnd(); ++it)
        mApplyOutput(it.key(), *it.value());
    mContext.usRunning = TimeRunning();

    if (!mCompiledScript && mCompileFailure) {
        // The same formula fails to compile the same way every time; it runs ten times a second,
        // and a throw per run costs more than the run.
        mResultIsValid = false;
        mSetError(mCompileFailure->first, mCompileFailure->second);
        return mContext.Result;
    }
    try {
        if (!mCompiledScript) {
            try {
                mCheckShape();
                mCompiledScript = mScript.Compile();
            } catch (const FormulaError& error) {
                mCompileFailure.emplace(error.Message(), error.Position());
                throw;
            } catch (const std::exception& error) {
                mCompileFailure.emplace(QString::fromLocal8Bit(error.what()), -1);
                throw;
            } catch (...) {
                mCompileFailure.emplace(QCoreApplication::translate("Calculation", "The formula failed"), -1);
                throw;
            }
        }
        mScript.Run(mCompiledScript);
        mResultIsValid = std::isfinite(mContext.Result);
        if (mResultIsValid)
            mSetError(QString(), -1);
        else
            mSetError(QCoreApplication::translate("Calculation", "The result is infinite or not a number"),
                      -1);
    } catch (const FormulaError& error) {
        mResultIsValid = false;
        mSetError(error.Message(), error.Position());
    } catch (const std::exception& error) {
        mResultIsValid = false;
        mSetError(QString::fromLocal8Bit(error.what()), -1);
    } catch (...) {
        mResultIsValid = false;
        mSetError(QCoreApplication::translate("Calculation", "The formula failed"), -1);
    }
    return mContext.Result;
}

void Calculation::mSetError(const QString& message, qsizetype sourcePosition) {
    qsizetype position = -1;
    if (sourcePosition >= 0 && !mScript.Source().isEmpty())
        position = std::clamp<qsizetype>(sourcePosition - kSourcePrefix.size(), 0, mFormula.size());
    QString text = message;
    if (!text.isEmpty() && position >= 0)
        text += QStringLiteral(" at position %1").arg(position + 1);
    mErrorPosition = position;
    if (text == mErrorMessage)
        return;
    mErrorMessage = text;
    // One line per change of state, not one per run: formulas run ten times a second. An empty
    // formula is no fault, only a calculation not in use.
    if (!text.isEmpty() && !mFormula.trimmed().isEmpty()) {
        const QString shown = mFormula.size() > 80 ? mFormula.left(80) + QChar(0x2026) : mFormula;
        Logging::Log(QStringLiteral("Formula \"%1\" gives no result: %2").arg(shown, text));
    }
}

QVariantMap Calculation::AsDictionary() const {
    QVariantMap definitions;
    for (const auto& value : mValues) {
        QVariantMap definition;
        definition.insert(kMinKey, StoredNumber(value->MinValue()));
        definition.insert(kMaxKey, StoredNumber(value->MaxValue()));
        definition.insert(kDefaultKey, StoredNumber(value->DefaultValue()));
        definitions.insert(value->Type(), definition);
    }
    QVariantMap stored;
    stored.insert(kFormulaKey, mFormula);
    stored.insert(kUnitsKey, ResultUnits);
    stored.insert(kDefinitionsKey, definitions);
    return stored;
}

std::unique_ptr<Calculation> Calculation::FromDictionary(const QVariant& stored, QString* error) {
    const auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return std::unique_ptr<Calculation>();
    };

    const std::optional<QVariantMap> map = AsMap(stored);
    if (!map)
        return fail(QStringLiteral("The stored calculation is not a map"));
    const std::optional<QVariant> formula = Member(*map, kFormulaKey);
    if (!formula || formula->typeId() != QMetaType::QString)
        return fail(QStringLiteral("The stored calculation has no \"Formula\" text"));
    const std::optional<QVariant> units = Member(*map, kUnitsKey);
    if (!units || units->typeId() != QMetaType::QString)
        return fail(QStringLiteral("The stored calculation has no \"Units\" text"));
    const std::optional<QVariant> definitionsMember = Member(*map, kDefinitionsKey);
    const std::optional<QVariantMap> definitions =
        definitionsMember ? AsMap(*definitionsMember) : std::optional<QVariantMap>();
    if (!definitions)
        return fail(QStringLiteral("The stored calculation has no \"Definitions\" map"));

    auto calculation = std::make_unique<Calculation>();
    calculation->SetFormula(formula->toString());
    calculation->ResultUnits = units->toString();
    for (auto it = definitions->constBegin(); it != definitions->constEnd(); ++it) {
        const std::optional<QVariantMap> definition = AsMap(it.value());
        if (!definition)
            return fail(QStringLiteral("The definition of \"%1\" is not a map").arg(it.key()));
        float numbers[3] = {};
        const QLatin1String keys[3] = {kMinKey, kMaxKey, kDefaultKey};
        for (int i = 0; i < 3; ++i) {
            const std::optional<QVariant> member = Member(*definition, keys[i]);
            const std::optional<float> number = member ? AsSingle(*member) : std::optional<float>();
            if (!number)
                return fail(
                    QStringLiteral("The definition of \"%1\" has no number \"%2\"").arg(it.key(), keys[i]));
            numbers[i] = *number;
        }
        auto value = std::make_shared<CalculationValue>(it.key());
        value->SetMinValue(numbers[0]);
        value->SetMaxValue(numbers[1]);
        value->SetDefaultValue(numbers[2]);
        calculation->AddValue(value);
    }
    return calculation;
}
