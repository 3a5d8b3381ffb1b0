#include "session/InstrumentSetting.h"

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

void InstrumentSetting::mSetDriver(Driver driver) {
    if (driver == mDriver)
        return;
    mDriver = driver;
    emit DriverChanged(this, driver);
}
