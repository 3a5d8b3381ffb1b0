// Cost of one calculation tick: three calculations with typical formulas get the twelve readings
// each (36 writes, most of them to keywords a formula does not use), their running clocks are
// read, and the three formulas run from their cached compiled forms. Also: the same with every
// keyword held by every calculation, and the cost of the compile that follows a formula edit.

#include "calc/Calculation.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

struct Section {
    const char* formula;
    std::unique_ptr<Calculation> calculation;
};

std::array<Section, 3> MakeSections(bool everyKeyword) {
    std::array<Section, 3> sections = {{
        {"pwrextvoltage / 2", nullptr},             // threshold at half the external supply
        {"min(12, 1 + srunning() * 0.5)", nullptr}, // output voltage ramp
        {"max(0.05, (voltage - 1) / 20)", nullptr}, // output current following the voltmeter
    }};
    for (Section& section : sections) {
        section.calculation = std::make_unique<Calculation>();
        section.calculation->SetFormula(section.formula);
        for (const QString& keyword : Calculation::PossibleTypes()) {
            if (everyKeyword || QString::fromLatin1(section.formula).contains(keyword))
                section.calculation->AddValue(std::make_shared<CalculationValue>(keyword));
        }
        section.calculation->SetEnabled(true);
        section.calculation->SetPowerSupplyOn(true);
        section.calculation->Run(); // compile once, as the first tick after an edit would
    }
    return sections;
}

void Tick(std::array<Section, 3>& sections, const QStringList& keywords, float reading) {
    double clocks = 0;
    for (Section& section : sections) {
        section.calculation->SetPowerSupplyOn(true);
        clocks += section.calculation->TimeRunning();
    }
    benchmark::DoNotOptimize(clocks);
    for (Section& section : sections) {
        for (const QString& keyword : keywords)
            section.calculation->SetValue(keyword, NullableSingle(reading));
    }
    for (Section& section : sections) {
        const float result = section.calculation->Run();
        benchmark::DoNotOptimize(result);
        if (!section.calculation->ResultIsValid())
            std::abort();
    }
}

void BM_TickTypical(benchmark::State& state) {
    auto sections = MakeSections(false);
    const QStringList keywords = Calculation::PossibleTypes();
    float reading = 1.0f;
    for (auto _ : state) {
        Tick(sections, keywords, reading);
        reading = reading < 30.f ? reading + 0.25f : 1.0f;
    }
}
BENCHMARK(BM_TickTypical)->Unit(benchmark::kMicrosecond);

void BM_TickEveryKeywordHeld(benchmark::State& state) {
    auto sections = MakeSections(true);
    const QStringList keywords = Calculation::PossibleTypes();
    float reading = 1.0f;
    for (auto _ : state) {
        Tick(sections, keywords, reading);
        reading = reading < 30.f ? reading + 0.25f : 1.0f;
    }
}
BENCHMARK(BM_TickEveryKeywordHeld)->Unit(benchmark::kMicrosecond);

void BM_EditAndRecompile(benchmark::State& state) {
    Calculation calculation;
    calculation.AddValue(std::make_shared<CalculationValue>("voltage"));
    const QString formulas[2] = {QStringLiteral("max(0.05, (voltage - 1) / 20)"),
                                 QStringLiteral("max(0.05, (voltage - 1) / 25)")};
    int i = 0;
    for (auto _ : state) {
        calculation.SetFormula(formulas[i ^= 1]);
        benchmark::DoNotOptimize(calculation.Run());
    }
}
BENCHMARK(BM_EditAndRecompile)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
