#pragma once

#include <QString>

#include <array>

// The readings the main window shows, as the recorder keeps them, followed by the settings the
// instrument was given at the same moment. A sample holds one float per channel; an absent reading
// is NaN.
class ReadingsChannel {
public:
    enum Id : int {
        VoltmeterResult,
        VoltmeterMax,
        VoltmeterMin,
        Frequency,
        Period,
        PulseWidthHigh,
        PulseWidthLow,
        DutyCycle,
        PulseCount,
        SupplyVoltage,
        SupplyCurrent,
        SupplyPower,
        ExternalVoltage,
        OutputOn,       // 1 on, 0 off
        RegulationMode, // kConstantVoltage or kConstantCurrent; absent when not reported
        OutputVoltageSet,
        OutputCurrentSet, // the current last sent, which steps towards the setting during a ramp
        SupplyMaxVoltage,
        SupplyMaxCurrent,
        VoltmeterOffset,
        ThresholdVoltage,
        Count
    };

    enum class Unit { Volts, Amps, Watts, Hertz, Microseconds, Percent, Edges, State };

    static constexpr float kConstantVoltage = 1.0f;
    static constexpr float kConstantCurrent = 2.0f;

    static QString Name(Id id);
    static Unit UnitOf(Id id);
    // The unit's symbol, ASCII only so that every spreadsheet reads it ("us" for microseconds);
    // empty for states.
    static QString Symbol(Unit unit);
    static QString UnitName(Unit unit);
    // Whether the values are whole numbers.
    static bool IsWhole(Id id);
};

using ReadingsValues = std::array<float, ReadingsChannel::Count>;
