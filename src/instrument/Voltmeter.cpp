#include "instrument/Voltmeter.h"

#include <cmath>

namespace {

// The reading with the offset applied; a sum that is not finite is absent, like a reading that
// does not parse.
NullableSingle Corrected(const NullableSingle& voltage, float offset) {
    if (voltage.IsNull())
        return NullableSingle();
    const float sum = voltage + offset;
    return std::isfinite(sum) ? NullableSingle(sum) : NullableSingle();
}

} // namespace

Voltmeter::Voltmeter(QObject* parent) : QObject(parent) {}

void Voltmeter::SetVoltage(const NullableSingle& voltage) {
    mVoltage = voltage;
    mRecalculate();
}

void Voltmeter::SetOffsetVoltage(float offset) {
    mOffsetVoltage = offset;
    mRecalculate();
}

void Voltmeter::mRecalculate() {
    mVoltagePlusOffset = Corrected(mVoltage, mOffsetVoltage);
    if (mVoltagePlusOffset.HasValue()) {
        if (mMaxVoltage.IsNull() || mMaxVoltage.Compare(mVoltagePlusOffset) < 0)
            mMaxVoltage = mVoltagePlusOffset;
        if (mMinVoltage.IsNull() || mMinVoltage.Compare(mVoltagePlusOffset) > 0)
            mMinVoltage = mVoltagePlusOffset;
    }
    emit DataChanged(this, mVoltage, mVoltagePlusOffset, mMaxVoltage, mMinVoltage);
}

void Voltmeter::ResetMaxMinValues() {
    const NullableSingle corrected = Corrected(mVoltage, mOffsetVoltage);
    mMaxVoltage = corrected;
    mMinVoltage = corrected;
}

void Voltmeter::ResetAllValues() {
    mVoltage = NullableSingle();
    mVoltagePlusOffset = NullableSingle();
    mMaxVoltage = NullableSingle();
    mMinVoltage = NullableSingle();
    mOffsetVoltage = 0.0f;
    emit DataChanged(this, mVoltage, mVoltagePlusOffset, mMaxVoltage, mMinVoltage);
}
