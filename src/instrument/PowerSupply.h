#pragma once

#include "instrument/SettingLimits.h"
#include "support/NullableSingle.h"

#include <QObject>
#include <QString>

// The programmable DC output: the user's settings become commands (the output current as a ramp of
// 0.05 A steps), the "*M" readings are stored, and two safety conditions are watched. It sends the
// values it is given: the session keeps them within their limits and under their maxima.
class PowerSupply : public QObject {
    Q_OBJECT
public:
    explicit PowerSupply(QObject* parent = nullptr);

    // Delay between two steps of a current ramp, in milliseconds.
    static constexpr int kRampStepInterval = 50;

    // One ramp step of 0.05 A from current towards target, in double precision, kept as 32 bits.
    static float NextRampCurrent(float current, float target);

    void On(float outputVoltage);
    void Off();
    // The instrument answered the output-on command: from now on a collapsed output voltage is an
    // over-current, not the output still rising.
    void OutputOnAcknowledged();

    float OutputVoltage() const { return mOutputVoltage; }
    void SetOutputVoltage(float volts);
    // The ramp position, i.e. the current last sent, not where the ramp is heading.
    float OutputCurrent() const { return mOutputCurrent; }
    // Heads the ramp to `amperes`, which the session has put on the ramp's grid under the maximum.
    void SetOutputCurrent(float amperes);
    float OutputCurrentTarget() const { return mOutputCurrentTarget; }
    // The maxima in force, as the session set them.
    float MaxVoltage() const { return mMaxVoltage; }
    void SetMaxVoltage(float volts);
    float MaxCurrent() const { return mMaxCurrent; }
    void SetMaxCurrent(float amperes);

    NullableSingle ActualVoltage() const { return mActualVoltage; }
    NullableSingle ActualCurrent() const { return mActualCurrent; }
    NullableSingle ActualPower() const { return mActualPower; }
    NullableSingle ExternalVoltage() const { return mExternalVoltage; }
    bool IsOn() const { return mIsOn; }
    bool IsExternalPowerConnected() const { return mIsExternalPowerConnected; }
    bool IsOverThreshold() const { return mIsOverThreshold; }
    bool IsOverCurrent() const { return mIsOverCurrent; }

    void SetValues(float actualVoltage, float actualCurrent, float externalVoltage, bool isOverThreshold,
                   bool isExternalPowerConnected);
    void ResetAllValues();

signals:
    void SendCommand(PowerSupply* sender, const QString& command, const QString& value);
    void DataChanged(PowerSupply* sender, const NullableSingle& actualVoltage,
                     const NullableSingle& actualCurrent, const NullableSingle& actualPower,
                     const NullableSingle& externalVoltage, bool isOverThreshold,
                     bool isExternalPowerConnected);
    void CurrentSafetyLevelChanged(PowerSupply* sender, bool isOverCurrent);

private:
    void mChangeOutputCurrentInSteps(bool force);
    void mCheckCurrentSafetyLevel(float actualVoltage);

    NullableSingle mActualVoltage;
    NullableSingle mActualCurrent;
    NullableSingle mActualPower;
    NullableSingle mExternalVoltage;
    bool mIsExternalPowerConnected = false;
    bool mIsOn = false;
    bool mIsOnAcknowledged = false;
    bool mIsOverCurrent = false;
    bool mIsOverThreshold = false;
    float mMaxCurrent = SettingLimits::MaxCurrent.Default;
    float mMaxVoltage = SettingLimits::MaxVoltage.Default;
    float mOutputCurrent = SettingLimits::OutputCurrent.Default;
    float mOutputCurrentTarget = SettingLimits::OutputCurrent.Default;
    float mOutputVoltage = SettingLimits::OutputVoltage.Default;
};
