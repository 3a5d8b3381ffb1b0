#include "session/ChannelCatalogue.h"

#include "instrument/SettingLimits.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

using Kind = ChannelInfo::Kind;
using Unit = ReadingsChannel::Unit;
using S = InstrumentSetting;

const SettingLimits& LimitsOf(InstrumentSetting::Id id) {
    switch (id) {
    case S::VoltmeterOffset:
        return SettingLimits::VoltmeterOffset;
    case S::OutputVoltage:
        return SettingLimits::OutputVoltage;
    case S::OutputCurrent:
        return SettingLimits::OutputCurrent;
    case S::MaxVoltage:
        return SettingLimits::MaxVoltage;
    case S::MaxCurrent:
        return SettingLimits::MaxCurrent;
    case S::Threshold:
    case S::Count:
        break;
    }
    return SettingLimits::Threshold;
}

// The formulas' ranges are those of the readings they stand for; a formula's default for the
// voltmeter and supply readings is 0, even where 0 lies below the minimum.
QList<ChannelInfo> StandardRows() {
    QList<ChannelInfo> rows(ChannelCatalogue::BuiltInCount);
    const auto reading = [](const char* key, const char* name, Unit unit, int decimals) {
        ChannelInfo row;
        row.Type = Kind::Reading;
        row.Key = key;
        row.Name = name;
        row.Unit = unit;
        row.Decimals = decimals;
        row.Published = true;
        return row;
    };
    const auto keyword = [](ChannelInfo row, const char* keyword, int order, float minimum, float maximum,
                            float defaultValue) {
        row.Keyword = keyword;
        row.KeywordOrder = order;
        row.FormulaMinimum = minimum;
        row.FormulaMaximum = maximum;
        row.FormulaDefault = defaultValue;
        return row;
    };
    const auto scpi = [](ChannelInfo row, const char* header, double scale = 1.0) {
        row.ScpiHeader = header;
        row.ScpiScale = scale;
        return row;
    };
    const auto recorded = [](ChannelInfo row) {
        row.Recorded = true;
        return row;
    };
    const auto state = [](const char* key, const char* name, bool record, bool publish) {
        ChannelInfo row;
        row.Published = publish;
        row.Type = Kind::State;
        row.Key = key;
        row.Name = name;
        row.Decimals = 0;
        row.Recorded = record;
        return row;
    };
    const auto setting = [](const char* key, const char* name, Unit unit, S::Id id, bool record) {
        ChannelInfo row;
        row.Limits = &LimitsOf(id);
        row.Decimals = row.Limits->DecimalPlaces;
        row.Type = Kind::Setting;
        row.Key = key;
        row.Name = name;
        row.Unit = unit;
        row.Setting = id;
        row.Recorded = record;
        return row;
    };
    using C = ChannelCatalogue;
    // clang-format off
    rows[C::VoltmeterInput] = reading("voltage", QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Input"), Unit::Volts, 3);
    rows[C::VoltmeterResult] = scpi(recorded(keyword(reading("voltagePlusOffset", QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Result"), Unit::Volts, 3), "voltage", 0, 0, 40, 0)), "VOLTage[:DC]");
    rows[C::VoltmeterMax] = recorded(keyword(reading("maxVoltage", QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Max"), Unit::Volts, 3), "voltmax", 1, 0, 40, 0));
    rows[C::VoltmeterMin] = recorded(keyword(reading("minVoltage", QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Min"), Unit::Volts, 3), "voltmin", 2, 0, 40, 0));
    rows[C::Frequency] = scpi(recorded(keyword(reading("frequency", QT_TRANSLATE_NOOP("ReadingsChannel", "Frequency"), Unit::Hertz, 0), "frequency", 3, 1, 100000, 100)), "FREQuency");
    rows[C::Period] = scpi(recorded(keyword(reading("period", QT_TRANSLATE_NOOP("ReadingsChannel", "Period"), Unit::Microseconds, 0), "period", 4, 10, 1000000, 1000)), "PERiod", 1e-6);
    rows[C::PulseWidthHigh] = scpi(recorded(keyword(reading("pulseWidthHigh", QT_TRANSLATE_NOOP("ReadingsChannel", "Pulse Width High"), Unit::Microseconds, 0), "pulsewidthhigh", 5, 5, 1000000, 1500)), "PWIDth", 1e-6);
    rows[C::PulseWidthLow] = scpi(recorded(keyword(reading("pulseWidthLow", QT_TRANSLATE_NOOP("ReadingsChannel", "Pulse Width Low"), Unit::Microseconds, 0), "pulsewidthlow", 6, 5, 1000000, 1500)), "NWIDth", 1e-6);
    rows[C::DutyCycle] = scpi(recorded(keyword(reading("dutyCycle", QT_TRANSLATE_NOOP("ReadingsChannel", "Duty Cycle"), Unit::Percent, 1), "dutycycle", 8, 1, 99, 50)), "DCYCle");
    rows[C::PulseCount] = scpi(recorded(keyword(reading("pulseCount", QT_TRANSLATE_NOOP("ReadingsChannel", "Pulse Count"), Unit::Edges, 0), "pulsecount", 7, 0, 2147483648.0f, 100)), "TOTalize");
    rows[C::SupplyVoltage] = scpi(recorded(keyword(reading("actualVoltage", QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Voltage"), Unit::Volts, 3), "pwrvoltage", 9, 1, 20, 0)), "OUTPut:VOLTage");
    rows[C::SupplyCurrent] = scpi(recorded(keyword(reading("actualCurrent", QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Current"), Unit::Amps, 3), "pwrcurrent", 10, 0, 2, 0)), "OUTPut:CURRent");
    rows[C::SupplyPower] = scpi(recorded(reading("actualPower", QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Power"), Unit::Watts, 3)), "OUTPut:POWer");
    rows[C::ExternalVoltage] = scpi(recorded(reading("externalVoltage", QT_TRANSLATE_NOOP("ReadingsChannel", "External Voltage"), Unit::Volts, 3)), "EXTernal:VOLTage");
    rows[C::OutputOn] = state("outputOn", QT_TRANSLATE_NOOP("ReadingsChannel", "Output On"), true, true);
    rows[C::RegulationMode] = state("regulationMode", QT_TRANSLATE_NOOP("ReadingsChannel", "Regulation Mode"), true, false);
    rows[C::OutputVoltageSet] = setting("outputVoltage", QT_TRANSLATE_NOOP("ReadingsChannel", "Output Voltage Set"), Unit::Volts, S::OutputVoltage, true);
    rows[C::OutputCurrentNow] = state("outputCurrentNow", QT_TRANSLATE_NOOP("ReadingsChannel", "Output Current Set"), true, false);
    rows[C::OutputCurrentNow].Unit = Unit::Amps;
    rows[C::OutputCurrentNow].Decimals = 3;
    rows[C::MaxVoltageSet] = setting("maxVoltage", QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Max Voltage"), Unit::Volts, S::MaxVoltage, true);
    rows[C::MaxCurrentSet] = setting("maxCurrent", QT_TRANSLATE_NOOP("ReadingsChannel", "Supply Max Current"), Unit::Amps, S::MaxCurrent, true);
    rows[C::VoltmeterOffsetSet] = setting("voltmeterOffset", QT_TRANSLATE_NOOP("ReadingsChannel", "Voltmeter Offset"), Unit::Volts, S::VoltmeterOffset, true);
    rows[C::ThresholdSet] = setting("threshold", QT_TRANSLATE_NOOP("ReadingsChannel", "Threshold"), Unit::Volts, S::Threshold, true);
    rows[C::OutputCurrentSet] = setting("outputCurrent", QT_TRANSLATE_NOOP("ReadingsChannel", "Output Current"), Unit::Amps, S::OutputCurrent, false);
    rows[C::ExternalVoltageForRules] = keyword(reading("externalVoltageForRules", QT_TRANSLATE_NOOP("ReadingsChannel", "External Voltage"), Unit::Volts, 3), "pwrextvoltage", 11, 0, 22, 4);
    rows[C::ExternalVoltageForRules].Published = false;
    rows[C::OverThreshold] = state("overThreshold", QT_TRANSLATE_NOOP("ReadingsChannel", "Over Threshold"), false, true);
    rows[C::OverCurrent] = state("overCurrent", QT_TRANSLATE_NOOP("ReadingsChannel", "Over Current"), false, true);
    rows[C::ExternalPowerConnected] = state("externalPowerConnected", QT_TRANSLATE_NOOP("ReadingsChannel", "External Power Connected"), false, true);
    // clang-format on
    return rows;
}

} // namespace

bool ChannelInfo::IsWhole() const {
    return Type == Kind::State ? Unit == ReadingsChannel::Unit::State : Unit == ReadingsChannel::Unit::Edges;
}

ChannelCatalogue::ChannelCatalogue(QList<ChannelInfo> rows) : mRows(std::move(rows)) {
    Q_ASSERT(mRows.size() <= kCapacity);
    QList<std::pair<int, int>> keywords;
    for (int id = 0; id < Count(); ++id) {
        const ChannelInfo& row = mRows[id];
        if (row.Keyword)
            keywords.append({row.KeywordOrder, id});
        if (row.Recorded)
            mRecorded.append(id);
        if (row.ScpiHeader)
            mScpi.append(id);
    }
    std::stable_sort(keywords.begin(), keywords.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, id] : keywords) {
        mKeywords.append(QString::fromLatin1(mRows[id].Keyword));
        mKeywordChannels.append(id);
    }
}

std::shared_ptr<const ChannelCatalogue> ChannelCatalogue::Standard() {
    // Immutable once made, so every session may share it.
    static const std::shared_ptr<const ChannelCatalogue> standard(new ChannelCatalogue(StandardRows()));
    return standard;
}

std::shared_ptr<const ChannelCatalogue> ChannelCatalogue::With(ChannelInfo row) const {
    QList<ChannelInfo> rows = mRows;
    if (row.Keyword && row.KeywordOrder <= 0)
        row.KeywordOrder = int(mKeywords.size());
    rows.append(std::move(row));
    return std::shared_ptr<const ChannelCatalogue>(new ChannelCatalogue(std::move(rows)));
}

QString ChannelCatalogue::DisplayName(const ChannelInfo& row) {
    return QCoreApplication::translate("ReadingsChannel", row.Name);
}

int ChannelCatalogue::ChannelOfKeyword(const QString& keyword) const {
    for (qsizetype i = 0; i < mKeywords.size(); ++i) {
        if (mKeywords[i].compare(keyword, Qt::CaseInsensitive) == 0)
            return mKeywordChannels[i];
    }
    return -1;
}

int ChannelCatalogue::ChannelOfSetting(InstrumentSetting::Id id) const {
    for (int c = 0; c < Count(); ++c) {
        if (mRows[c].Type == ChannelInfo::Kind::Setting && mRows[c].Setting == id)
            return c;
    }
    return -1;
}

QString ChannelCatalogue::DisplaySymbol(ReadingsChannel::Unit unit) {
    switch (unit) {
    case Unit::Microseconds:
        return QStringLiteral("\u00B5s");
    case Unit::Edges:
        return QString();
    default:
        return ReadingsChannel::Symbol(unit);
    }
}

QString ChannelCatalogue::AsciiSymbol(ReadingsChannel::Unit unit) {
    return ReadingsChannel::Symbol(unit);
}

QString ChannelCatalogue::PayloadUnit(ReadingsChannel::Unit unit) {
    return unit == Unit::Edges ? QStringLiteral("count") : ReadingsChannel::Symbol(unit);
}

QString ChannelCatalogue::FormulaUnits(ReadingsChannel::Unit unit) {
    switch (unit) {
    case Unit::Volts:
        return QStringLiteral("volts");
    case Unit::Amps:
        return QStringLiteral("amps");
    case Unit::Watts:
        return QStringLiteral("watts");
    case Unit::Hertz:
        return QStringLiteral("hertz");
    case Unit::Microseconds:
        return QStringLiteral("\u00B5seconds");
    case Unit::Percent:
        return QStringLiteral("percent");
    case Unit::Edges:
        return QStringLiteral("edges");
    case Unit::State:
        break;
    }
    return QString();
}
