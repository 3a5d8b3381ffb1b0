// Formulas: any text compiled and evaluated with every keyword set, as the calculation runner does
// it, and any text handed to the formula engine as its whole source. Run() is the calculation's
// guard: nothing may escape it, and a result it calls valid is finite. The engine itself may only
// raise FormulaError. libFuzzer's -timeout bounds the time per input (scripts/fuzz.sh sets it).
#include "FuzzSupport.h"
#include "calc/Calculation.h"
#include "calc/CalculationContext.h"
#include "calc/FormulaEngine.h"
#include "calc/FormulaError.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Readings a live instrument can give, absent ones and the extremes included.
NullableSingle Reading(int keyword, int variant) {
    switch ((keyword + variant) % 6) {
    case 0:
        return NullableSingle();
    case 1:
        return NullableSingle(0.0f);
    case 2:
        return NullableSingle(1.25f * float(keyword + 1));
    case 3:
        return NullableSingle(-3.5f);
    case 4:
        return NullableSingle(std::numeric_limits<float>::max());
    default:
        return NullableSingle(std::numeric_limits<float>::denorm_min());
    }
}

void RunCalculation(const QString& formula, int variant) {
    Calculation calculation;
    double now = 1000.0;
    calculation.SetClock([&now] { return now; });
    const QStringList keywords = Calculation::PossibleTypes();
    for (int i = 0; i < keywords.size(); ++i) {
        calculation.AddValue(std::make_shared<CalculationValue>(keywords[i]));
        calculation.SetValue(keywords[i], Reading(i, variant));
    }
    calculation.SetEnabled(true);
    calculation.SetPowerSupplyOn(variant % 2 == 0);
    calculation.SetFormula(formula);
    for (int run = 0; run < 3; ++run) {
        now += 0.1;
        const float result = calculation.Run();
        if (calculation.ResultIsValid())
            FuzzSupport::Check(std::isfinite(result) && std::isfinite(calculation.Result()),
                               "a valid result is not finite", formula);
        else
            FuzzSupport::Check(!calculation.ErrorMessage().isEmpty(), "an invalid result has no message",
                               formula);
        // The readings change between runs, as they do on the bench; the compiled form is reused.
        calculation.SetValue(keywords[run % keywords.size()], Reading(run, variant + 1));
    }
}

void RunSource(const QString& source) {
    CalculationContext context;
    context.Set("voltage", 1.5f);
    context.Set("pulsecount", 12);
    context.usRunning = 2500000.0;
    FormulaEngine engine(&context);
    engine.SetSource(source);
    try {
        engine.Run(engine.Compile());
    } catch (const FormulaError&) {
        // The engine's one way of reporting a failure.
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::InitProcess(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0; // ten times the longest formula the calculation accepts
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    RunCalculation(text, int(size % 6));
    RunSource(text);
    return 0;
}
