#include "instrument/Voltmeter.h"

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
    mVoltagePlusOffset = mVoltage.HasValue() ? NullableSingle(mVoltage + mOffsetVoltage) : NullableSingle();
    if (mVoltagePlusOffset.HasValue()) {
        if (mMaxVoltage.IsNull() || mMaxVoltage.Compare(mVoltagePlusOffset) < 0)
            mMaxVoltage = mVoltagePlusOffset;
        if (mMinVoltage.IsNull() || mMinVoltage.Compare(mVoltagePlusOffset) > 0)
            mMinVoltage = mVoltagePlusOffset;
    }
    emit DataChanged(this, mVoltage, mVoltagePlusOffset, mMaxVoltage, mMinVoltage);
}

void Voltmeter::ResetMaxMinValues() {
    if (mVoltage.HasValue()) {
        const NullableSingle corrected(mVoltage + mOffsetVoltage);
        mMaxVoltage = corrected;
        mMinVoltage = corrected;
    } else {
        mMaxVoltage = NullableSingle();
        mMinVoltage = NullableSingle();
    }
}

void Voltmeter::ResetAllValues() {
    mVoltage = NullableSingle();
    mVoltagePlusOffset = NullableSingle();
    mMaxVoltage = NullableSingle();
    mMinVoltage = NullableSingle();
    mOffsetVoltage = 0.0f;
    emit DataChanged(this, mVoltage, mVoltagePlusOffset, mMaxVoltage, mMinVoltage);
}
