#pragma once

#include "support/NullableSingle.h"

#include <QObject>

// The voltmeter reading with the user's offset applied, and the extremes of the corrected value
// since the last reset. It never talks to the instrument.
class Voltmeter : public QObject {
    Q_OBJECT
public:
    explicit Voltmeter(QObject* parent = nullptr);

    NullableSingle Voltage() const { return mVoltage; }
    void SetVoltage(const NullableSingle& voltage);
    float OffsetVoltage() const { return mOffsetVoltage; }
    void SetOffsetVoltage(float offset);

    NullableSingle VoltagePlusOffset() const { return mVoltagePlusOffset; }
    NullableSingle MaxVoltage() const { return mMaxVoltage; }
    NullableSingle MinVoltage() const { return mMinVoltage; }

    void ResetMaxMinValues();
    void ResetAllValues();

signals:
    void DataChanged(Voltmeter* sender, const NullableSingle& voltage,
                     const NullableSingle& voltagePlusOffset, const NullableSingle& maxVoltage,
                     const NullableSingle& minVoltage);

private:
    void mRecalculate();

    NullableSingle mVoltage;
    float mOffsetVoltage = 0.0f;
    NullableSingle mVoltagePlusOffset;
    NullableSingle mMaxVoltage;
    NullableSingle mMinVoltage;
};
