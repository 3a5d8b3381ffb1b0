#include "session/ReadingsChannel.h"

#include <QCoreApplication>

QString ReadingsChannel::Name(Id id) {
    switch (id) {
    case VoltmeterResult:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Result"));
    case VoltmeterMax:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Max"));
    case VoltmeterMin:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Min"));
    case Frequency:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Frequency"));
    case Period:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Period"));
    case PulseWidthHigh:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Pulse Width High"));
    case PulseWidthLow:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Pulse Width Low"));
    case DutyCycle:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Duty Cycle"));
    case PulseCount:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Pulse Count"));
    case SupplyVoltage:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Voltage"));
    case SupplyCurrent:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Current"));
    case SupplyPower:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Power"));
    case ExternalVoltage:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "External Voltage"));
    case OutputOn:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Output On"));
    case RegulationMode:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Regulation Mode"));
    case OutputVoltageSet:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Output Voltage Set"));
    case OutputCurrentSet:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Output Current Set"));
    case SupplyMaxVoltage:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Max Voltage"));
    case SupplyMaxCurrent:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Max Current"));
    case VoltmeterOffset:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Offset"));
    case ThresholdVoltage:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Threshold"));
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
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "edges"));
    case Unit::State:
        break;
    }
    return QString();
}

QString ReadingsChannel::UnitName(Unit unit) {
    switch (unit) {
    case Unit::Volts:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Volts"));
    case Unit::Amps:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Amps"));
    case Unit::Watts:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Watts"));
    case Unit::Hertz:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Hertz"));
    case Unit::Microseconds:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Microseconds"));
    case Unit::Percent:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Percent"));
    case Unit::Edges:
        return QStringLiteral(QT_TRANSLATE_NOOP("ReadingsChannel", "Edges"));
    case Unit::State:
        break;
    }
    return QString();
}

bool ReadingsChannel::IsWhole(Id id) {
    return id == PulseCount || id == OutputOn || id == RegulationMode;
}
