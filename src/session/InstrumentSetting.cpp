#include "session/InstrumentSetting.h"

#include "instrument/SettingLimits.h"
#include "support/NumberPattern.h"

#include <algorithm>
#include <cmath>

InstrumentSetting::InstrumentSetting(Id id, float minimum, float maximum, float step, int decimalPlaces,
                                     float defaultValue, QObject* parent)
    : QObject(parent), mId(id), mMinimum(minimum), mMaximum(maximum), mStep(step),
      mDecimalPlaces(decimalPlaces), mDefault(defaultValue), mValue(defaultValue),
      mManualValue(defaultValue) {}

float InstrumentSetting::Limited(float value) const {
    if (std::isnan(value))
        return value;
    return std::max(std::min(value, mMaximum), mMinimum);
}

float InstrumentSetting::OnStep(float value) const {
    return NumberPattern::OnStep(value, mStep);
}

bool InstrumentSetting::Allows(float value) const {
    return value >= mMinimum && value <= mMaximum;
}

double InstrumentSetting::AtDecimals(double value) const {
    if (!std::isfinite(value))
        return value;
    const double scale = std::pow(10.0, mDecimalPlaces);
    return std::round(value * scale) / scale;
}

float InstrumentSetting::ForInstrument(float value) const {
    if (mId == OutputCurrent && !std::isnan(value))
        return OutputCurrentTargetFor(value, mMaximum);
    return value;
}

float InstrumentSetting::OutputCurrentTargetFor(float requested, float maxCurrent) {
    // The ramp adds its step in double precision, so the grid is the exact decimal, not a float.
    constexpr double kCurrentStep = 0.05;
    constexpr double kMinimum = SettingLimits::OutputCurrent.Minimum;
    constexpr double kLimit = SettingLimits::OutputCurrent.Maximum;
    double v = requested;
    bool limited = false;
    if (double(requested) > kLimit) {
        v = kLimit;
        limited = true;
    }
    if (v > double(maxCurrent)) {
        v = maxCurrent;
        limited = true;
    }
    if (v < kMinimum) {
        v = kMinimum;
        limited = true;
    }
    // A limit is used as it is; only a free choice goes onto the grid.
    if (!limited)
        v = std::floor(v / kCurrentStep + 0.5) / 20.0;
    // Rounding up to the grid must not carry the current past a maximum that lies between two
    // grid steps (a request for 1.23 A under a 1.23 A maximum would otherwise give 1.25 A).
    if (float(v) > maxCurrent)
        return maxCurrent;
    return float(v);
}

void InstrumentSetting::mSetValue(float value) {
    if (value == mValue)
        return;
    mValue = value;
    emit ValueChanged(this, value);
}

void InstrumentSetting::mSetMaximum(float maximum) {
    if (maximum == mMaximum)
        return;
    mMaximum = maximum;
    emit MaximumChanged(this, maximum);
}

void InstrumentSetting::mSetDriver(Driver driver, const QString& holder) {
    const QString newHolder = driver == Driver::Remote ? holder : QString();
    if (driver == mDriver && newHolder == mHolder)
        return;
    mDriver = driver;
    mHolder = newHolder;
    emit DriverChanged(this, driver);
}
