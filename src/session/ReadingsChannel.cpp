#include "session/ReadingsChannel.h"

QString ReadingsChannel::Name(Id id) {
    switch (id) {
    case VoltmeterResult:
        return QStringLiteral("Voltmeter Result");
    case VoltmeterMax:
        return QStringLiteral("Voltmeter Max");
    case VoltmeterMin:
        return QStringLiteral("Voltmeter Min");
    case Frequency:
        return QStringLiteral("Frequency");
    case Period:
        return QStringLiteral("Period");
    case PulseWidthHigh:
        return QStringLiteral("Pulse Width High");
    case PulseWidthLow:
        return QStringLiteral("Pulse Width Low");
    case DutyCycle:
        return QStringLiteral("Duty Cycle");
    case PulseCount:
        return QStringLiteral("Pulse Count");
    case SupplyVoltage:
        return QStringLiteral("Supply Voltage");
    case SupplyCurrent:
        return QStringLiteral("Supply Current");
    case SupplyPower:
        return QStringLiteral("Supply Power");
    case ExternalVoltage:
        return QStringLiteral("External Voltage");
    case OutputOn:
        return QStringLiteral("Output On");
    case RegulationMode:
        return QStringLiteral("Regulation Mode");
    case OutputVoltageSet:
        return QStringLiteral("Output Voltage Set");
    case OutputCurrentSet:
        return QStringLiteral("Output Current Set");
    case SupplyMaxVoltage:
        return QStringLiteral("Supply Max Voltage");
    case SupplyMaxCurrent:
        return QStringLiteral("Supply Max Current");
    case VoltmeterOffset:
        return QStringLiteral("Voltmeter Offset");
    case ThresholdVoltage:
        return QStringLiteral("Threshold");
    case Count:
        break;
    }
    return QString();
}

ReadingsChannel::Unit ReadingsChannel::UnitOf(Id id) {
    switch (id) {
    case VoltmeterResult:
    case VoltmeterMax:
    case VoltmeterMin:
    case SupplyVoltage:
    case ExternalVoltage:
    case OutputVoltageSet:
    case SupplyMaxVoltage:
    case VoltmeterOffset:
    case ThresholdVoltage:
        return Unit::Volts;
    case SupplyCurrent:
    case OutputCurrentSet:
    case SupplyMaxCurrent:
        return Unit::Amps;
    case SupplyPower:
        return Unit::Watts;
    case Frequency:
        return Unit::Hertz;
    case Period:
    case PulseWidthHigh:
    case PulseWidthLow:
        return Unit::Microseconds;
    case DutyCycle:
        return Unit::Percent;
    case PulseCount:
        return Unit::Edges;
    case OutputOn:
    case RegulationMode:
    case Count:
        break;
    }
    return Unit::State;
}

QString ReadingsChannel::Symbol(Unit unit) {
    switch (unit) {
    case Unit::Volts:
        return QStringLiteral("V");
    case Unit::Amps:
        return QStringLiteral("A");
    case Unit::Watts:
        return QStringLiteral("W");
    case Unit::Hertz:
        return QStringLiteral("Hz");
    case Unit::Microseconds:
        return QStringLiteral("us");
    case Unit::Percent:
        return QStringLiteral("%");
    case Unit::Edges:
        return QStringLiteral("edges");
    case Unit::State:
        break;
    }
    return QString();
}

QString ReadingsChannel::UnitName(Unit unit) {
    switch (unit) {
    case Unit::Volts:
        return QStringLiteral("Volts");
    case Unit::Amps:
        return QStringLiteral("Amps");
    case Unit::Watts:
        return QStringLiteral("Watts");
    case Unit::Hertz:
        return QStringLiteral("Hertz");
    case Unit::Microseconds:
        return QStringLiteral("Microseconds");
    case Unit::Percent:
        return QStringLiteral("Percent");
    case Unit::Edges:
        return QStringLiteral("Edges");
    case Unit::State:
        break;
    }
    return QString();
}

bool ReadingsChannel::IsWhole(Id id) {
    return id == PulseCount || id == OutputOn || id == RegulationMode;
}
