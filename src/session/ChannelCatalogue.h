#pragma once

#include "session/InstrumentSetting.h"
#include "session/ReadingsChannel.h"
#include "support/NullableSingle.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class Wrenbox;
struct SettingLimits;

// One quantity the program reads or sets, described once: everything that shows, records,
// publishes, serves or computes with it asks this row instead of keeping a list of its own.
struct ChannelInfo {
    // A reading the instrument measures; a state the session decides (shown as a number: 1 or 0,
    // or the regulation mode); a setting the session holds.
    enum class Kind { Reading, State, Setting };

    Kind Type = Kind::Reading;
    // Stable name: the key in published payloads.
    const char* Key = "";
    // For people, in the context "ReadingsChannel" of the translations; also the CSV header's.
    const char* Name = "";
    ReadingsChannel::Unit Unit = ReadingsChannel::Unit::State;
    // As the window shows it.
    int Decimals = 3;
    // The name formulas read it by, or none; formulas list their names by KeywordOrder.
    const char* Keyword = nullptr;
    int KeywordOrder = 0;
    // What a formula takes when the reading is absent, and the range it clamps the reading to.
    float FormulaMinimum = 0;
    float FormulaMaximum = 0;
    float FormulaDefault = 0;
    // The remote-control header of its MEASure/READ/FETCh queries, or none; the value is
    // multiplied by ScpiScale (to SI units) and a count is answered as a whole number.
    const char* ScpiHeader = nullptr;
    double ScpiScale = 1.0;
    // A column of the CSV recording (in catalogue order).
    bool Recorded = false;
    // In the published readings: a reading as its value and unit, a state as true or false.
    bool Published = false;
    // The setting it shows, for Kind::Setting, and what may be set: its range, step, decimals and
    // default (the session's settings are made from these).
    InstrumentSetting::Id Setting = InstrumentSetting::Count;
    const SettingLimits* Limits = nullptr;
    // How the session reads a quantity it does not know by itself from the instrument; the
    // program's own rows leave it empty.
    std::function<NullableSingle(const Wrenbox&)> Read;

    bool IsWhole() const;
};

// Every quantity of one instrument, in a fixed order: the snapshot holds one value per row (see
// ReadingsSnapshot), the CSV its recorded rows in that order, FETCh:ALL? its SCPI rows in that
// order. Immutable once made; sessions share one.
class ChannelCatalogue {
public:
    // The program's own quantities; ids below BuiltInCount are the same in every catalogue.
    enum Id : int {
        VoltmeterInput,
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
        OutputOn,
        RegulationMode,
        OutputVoltageSet,
        OutputCurrentNow,
        MaxVoltageSet,
        MaxCurrentSet,
        VoltmeterOffsetSet,
        ThresholdSet,
        OutputCurrentSet,
        // The external input as the supply's rules take it (never below 5 V).
        ExternalVoltageForRules,
        OverThreshold,
        OverCurrent,
        ExternalPowerConnected,
        BuiltInCount
    };
    // How many rows a snapshot has room for.
    static constexpr int kCapacity = 40;

    static constexpr float kConstantVoltage = ReadingsChannel::kConstantVoltage;
    static constexpr float kConstantCurrent = ReadingsChannel::kConstantCurrent;

    // The program's catalogue, made once.
    static std::shared_ptr<const ChannelCatalogue> Standard();
    // This catalogue with one more row after the others (for a quantity that only some builds know).
    std::shared_ptr<const ChannelCatalogue> With(ChannelInfo row) const;

    int Count() const { return int(mRows.size()); }
    const ChannelInfo& Row(int id) const { return mRows[id]; }
    const QList<ChannelInfo>& Rows() const { return mRows; }
    // The translated display name.
    static QString DisplayName(const ChannelInfo& row);

    // Formula names, in the order formulas list them.
    QStringList Keywords() const { return mKeywords; }
    // The row a formula name reads (letter case aside), or -1.
    int ChannelOfKeyword(const QString& keyword) const;
    // The rows of the CSV recording and of FETCh:ALL?, in order.
    const QList<int>& RecordedChannels() const { return mRecorded; }
    const QList<int>& ScpiChannels() const { return mScpi; }
    // The row of a setting.
    int ChannelOfSetting(InstrumentSetting::Id id) const;

    // Unit texts: for windows (µs), in ASCII for files and payloads ("us"), and as formulas
    // describe their inputs ("volts").
    static QString DisplaySymbol(ReadingsChannel::Unit unit);
    static QString AsciiSymbol(ReadingsChannel::Unit unit);
    static QString PayloadUnit(ReadingsChannel::Unit unit);
    static QString FormulaUnits(ReadingsChannel::Unit unit);

private:
    explicit ChannelCatalogue(QList<ChannelInfo> rows);
    QList<ChannelInfo> mRows;
    QStringList mKeywords;
    QList<int> mKeywordChannels;
    QList<int> mRecorded;
    QList<int> mScpi;
};
