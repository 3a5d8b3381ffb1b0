#include "instrument/PowerSupply.h"

#include "instrument/SettingLimits.h"
#include "support/Logging.h"
#include "support/NumberPattern.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kOutputVoltageMinimum = SettingLimits::OutputVoltage.Minimum;
constexpr double kOutputVoltageLimit = SettingLimits::OutputVoltage.Maximum;
constexpr double kMaxVoltageMinimum = SettingLimits::MaxVoltage.Minimum;
constexpr double kMaxVoltageLimit = SettingLimits::MaxVoltage.Maximum;
constexpr double kOutputCurrentMinimum = SettingLimits::OutputCurrent.Minimum;
constexpr double kOutputCurrentLimit = SettingLimits::OutputCurrent.Maximum;
constexpr double kMaxCurrentMinimum = SettingLimits::MaxCurrent.Minimum;
constexpr double kMaxCurrentLimit = SettingLimits::MaxCurrent.Maximum;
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
    // A NaN would slip through every limit below and reach the instrument as text.
    if (std::isnan(volts)) {
        Logging::Log(QStringLiteral("OutputVoltage Is Not A Number, Skip Command: V"));
        return;
    }
    double v = std::min({double(volts), double(mMaxVoltage), kOutputVoltageLimit});
    v = std::max(v, kOutputVoltageMinimum);
    mOutputVoltage = float(v);
    emit SendCommand(this, QStringLiteral("V"), InstrumentNumber(mOutputVoltage));
}

void PowerSupply::SetOutputCurrent(float amperes) {
    if (std::isnan(amperes)) {
        Logging::Log(QStringLiteral("OutputCurrent Is Not A Number, Skip Command: I"));
        return;
    }
    mOutputCurrentTarget = OutputCurrentTargetFor(amperes, mMaxCurrent);
    mChangeOutputCurrentInSteps(false);
}

float PowerSupply::OutputCurrentTargetFor(float requested, float maxCurrent) {
    double v = requested;
    bool limited = false;
    if (double(requested) > kOutputCurrentLimit) {
        v = kOutputCurrentLimit;
        limited = true;
    }
    if (v > double(maxCurrent)) {
        v = maxCurrent;
        limited = true;
    }
    if (v < kOutputCurrentMinimum) {
        v = kOutputCurrentMinimum;
        limited = true;
    }
    // A limit is used as it is; only a free choice goes onto the 0.05 A grid.
    if (!limited)
        v = std::floor(v / kCurrentStep + 0.5) / 20.0;
    // Rounding up to the grid must not carry the current past a maximum that lies between two
    // grid steps (a request for 1.23 A under a 1.23 A maximum would otherwise give 1.25 A).
    if (float(v) > maxCurrent)
        return maxCurrent;
    return float(v);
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
    mMaxVoltage = float(std::clamp(double(volts), kMaxVoltageMinimum, kMaxVoltageLimit));
}

void PowerSupply::SetMaxCurrent(float amperes) {
    if (std::isnan(amperes)) {
        Logging::Log(QStringLiteral("MaxCurrent Is Not A Number, Ignored"));
        return;
    }
    mMaxCurrent = float(std::clamp(double(amperes), kMaxCurrentMinimum, kMaxCurrentLimit));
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
