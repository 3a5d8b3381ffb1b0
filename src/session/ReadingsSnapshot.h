#pragma once

#include "support/NullableSingle.h"

#include <QMetaType>
#include <QString>

// Everything the instrument reported and the session decided from it, at one moment: what windows,
// the recorder and the formulas read. A value type, so that a reader never reaches the instrument.
class ReadingsSnapshot {
    Q_GADGET
public:
    // How dangerous the measured voltages are; the instrument's warning LED follows.
    enum DangerLevel : int {
        DangerNone = 0,
        DangerVoltmeter = 1, // voltmeter input beyond 29.5 V either way
        DangerExternal = 2,  // external supply above 21.0 V
    };
    Q_ENUM(DangerLevel)

    // How the supply regulates, from the status of its last record; None when it did not say.
    enum class RegulationMode { None, ConstantVoltage, ConstantCurrent };
    Q_ENUM(RegulationMode)

    enum class MessageColor { Normal, OverCurrent, NegativeExternal, ExternalDanger };
    Q_ENUM(MessageColor)

    // The supply's message line as it should be shown.
    struct Message {
        QString Text;
        MessageColor Color = MessageColor::Normal;
        bool Visible = false;
        bool operator==(const Message&) const = default;
    };

    // Voltmeter: the input, the result (input plus offset) and its extremes.
    NullableSingle Voltage;
    NullableSingle VoltagePlusOffset;
    NullableSingle MaxVoltage;
    NullableSingle MinVoltage;

    // Counter/timer: hertz, microseconds, percent and edges.
    NullableSingle Frequency;
    NullableSingle Period;
    NullableSingle PulseWidthHigh;
    NullableSingle PulseWidthLow;
    NullableSingle DutyCycle;
    NullableSingle PulseCount;
    bool OverThreshold = false;

    // Supply.
    NullableSingle ActualVoltage;
    NullableSingle ActualCurrent;
    NullableSingle ActualPower;
    // The external input as the supply's rules take it (never below 5 V), and as the instrument
    // reported it; both absent without a record.
    NullableSingle ExternalVoltage;
    NullableSingle ReportedExternalVoltage;
    bool ExternalPowerConnected = false;
    bool OutputOn = false;
    bool OverCurrent = false;
    RegulationMode Mode = RegulationMode::None;
    // The output current last sent: during a ramp it steps towards the setting.
    float OutputCurrentNow = 0.0f;

    DangerLevel Danger = DangerNone;
    Message PowerSupplyMessage;
};

Q_DECLARE_METATYPE(ReadingsSnapshot)
