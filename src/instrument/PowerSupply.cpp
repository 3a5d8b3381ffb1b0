#include "instrument/PowerSupply.h"

#include "instrument/SettingLimits.h"
#include "support/Logging.h"
#include "support/NumberPattern.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The ramp adds the step in double precision, so it is the exact decimal, not the field's float.
constexpr double kCurrentStep = 0.05;
// The output collapses below this while the current limit is holding it down.
constexpr double kOverCurrentVoltage = 0.6;

QString InstrumentNumber(double value) {
    return NumberPattern::Format(value, QStringLiteral("0.00"));
}

} // namespace

PowerSupply::PowerSupply(QObject* parent) : QObject(parent) {}

void PowerSupply::On(float outputVoltage) {
    mIsOn = true;
    mIsOnAcknowledged = false;
    SetOutputVoltage(outputVoltage);
    mChangeOutputCurrentInSteps(true);
    emit SendCommand(this, QStringLiteral("P1"), QString());
}

void PowerSupply::Off() {
    mIsOn = false;
    mIsOnAcknowledged = false;
    emit SendCommand(this, QStringLiteral("P0"), QString());
}

void PowerSupply::OutputOnAcknowledged() {
    if (mIsOn)
        mIsOnAcknowledged = true;
}

void PowerSupply::SetOutputVoltage(float volts) {
    // A NaN would reach the instrument as text.
    if (std::isnan(volts)) {
        Logging::Log(QStringLiteral("OutputVoltage Is Not A Number, Skip Command: V"));
        return;
    }
    // The session has kept the value within its limits and under the maximum.
    mOutputVoltage = volts;
    emit SendCommand(this, QStringLiteral("V"), InstrumentNumber(mOutputVoltage));
}

void PowerSupply::SetOutputCurrent(float amperes) {
    if (std::isnan(amperes)) {
        Logging::Log(QStringLiteral("OutputCurrent Is Not A Number, Skip Command: I"));
        return;
    }
    mOutputCurrentTarget = amperes;
    mChangeOutputCurrentInSteps(false);
}

float PowerSupply::NextRampCurrent(float current, float target) {
    if (current < target) {
        const double next = double(current) + kCurrentStep;
        return next >= double(target) ? target : float(next);
    }
    if (target < current) {
        const double next = double(current) - kCurrentStep;
        return next <= double(target) ? target : float(next);
    }
    return current;
}

void PowerSupply::mChangeOutputCurrentInSteps(bool force) {
    if (mOutputCurrent == mOutputCurrentTarget && !force)
        return;
    mOutputCurrent = NextRampCurrent(mOutputCurrent, mOutputCurrentTarget);
    // The whole text is the command so that each step is its own queue entry, not a replacement.
    emit SendCommand(this, QStringLiteral("I") + InstrumentNumber(mOutputCurrent), QString());
    QTimer::singleShot(kRampStepInterval, this, [this] { mChangeOutputCurrentInSteps(false); });
}

void PowerSupply::SetMaxVoltage(float volts) {
    if (std::isnan(volts)) {
        Logging::Log(QStringLiteral("MaxVoltage Is Not A Number, Ignored"));
        return;
    }
    mMaxVoltage = volts;
}

void PowerSupply::SetMaxCurrent(float amperes) {
    if (std::isnan(amperes)) {
        Logging::Log(QStringLiteral("MaxCurrent Is Not A Number, Ignored"));
        return;
    }
    mMaxCurrent = amperes;
}

void PowerSupply::SetValues(float actualVoltage, float actualCurrent, float externalVoltage,
                            bool isOverThreshold, bool isExternalPowerConnected) {
    mActualVoltage = NullableSingle(actualVoltage);
    mActualCurrent = NullableSingle(actualCurrent);
    // Readings in range can still overflow their product; a power that is not finite is absent.
    const float power = actualVoltage * actualCurrent;
    mActualPower = std::isfinite(power) ? NullableSingle(power) : NullableSingle();
    mExternalVoltage = NullableSingle(externalVoltage);
    mIsOverThreshold = isOverThreshold;
    mIsExternalPowerConnected = isExternalPowerConnected;
    mCheckCurrentSafetyLevel(actualVoltage);
    emit DataChanged(this, mActualVoltage, mActualCurrent, mActualPower, mExternalVoltage, mIsOverThreshold,
                     mIsExternalPowerConnected);
}

void PowerSupply::mCheckCurrentSafetyLevel(float actualVoltage) {
    const bool overCurrent = mIsOn && mIsOnAcknowledged && double(actualVoltage) < kOverCurrentVoltage;
    if (overCurrent != mIsOverCurrent) {
        mIsOverCurrent = overCurrent;
        emit CurrentSafetyLevelChanged(this, mIsOverCurrent);
    }
}

void PowerSupply::ResetAllValues() {
    mActualVoltage = NullableSingle();
    mActualCurrent = NullableSingle();
    mActualPower = NullableSingle();
    mExternalVoltage = NullableSingle();
    mIsExternalPowerConnected = false;
    mIsOn = false;
    mIsOnAcknowledged = false;
    mIsOverCurrent = false;
    mIsOverThreshold = false;
    emit DataChanged(this, mActualVoltage, mActualCurrent, mActualPower, mExternalVoltage, mIsOverThreshold,
                     mIsExternalPowerConnected);
}
