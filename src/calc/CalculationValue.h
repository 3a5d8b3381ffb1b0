#pragma once

#include "support/NullableSingle.h"

#include <QLocale>
#include <QString>

// One keyword input of a formula: the live reading, or the default while there is none, forced
// into the user's range. Units, limits, default and display pattern come from the keyword table.
class CalculationValue {
public:
    // The keyword is matched without regard to letter case and kept as written.
    explicit CalculationValue(const QString& type);

    QString Type() const { return mType; }
    QString Units() const { return mUnits; }
    QString FormatString() const { return mFormatString; }

    // The limits and the default are independent: nothing keeps the minimum below the maximum.
    float MinValue() const { return mMinValue; }
    void SetMinValue(float value) { mMinValue = value; }
    float MaxValue() const { return mMaxValue; }
    void SetMaxValue(float value) { mMaxValue = value; }
    float DefaultValue() const { return mDefaultValue; }
    void SetDefaultValue(float value) { mDefaultValue = value; }

    // Absent means no reading.
    NullableSingle InputValue() const { return mInputValue; }
    void SetInputValue(const NullableSingle& reading) { mInputValue = reading; }

    // The reading (or the default) limited to the range; the minimum is tested first, and a NaN
    // passes through because neither test holds.
    float OutputValue() const;

    // Text forms with the value's pattern, in the given locale or the user's current one.
    QString InputValueString() const { return InputValueString(QLocale()); }
    QString InputValueString(const QLocale& locale) const;
    QString MinValueString() const { return MinValueString(QLocale()); }
    QString MinValueString(const QLocale& locale) const;
    QString MaxValueString() const { return MaxValueString(QLocale()); }
    QString MaxValueString(const QLocale& locale) const;
    QString DefaultValueString() const { return DefaultValueString(QLocale()); }
    QString DefaultValueString(const QLocale& locale) const;
    QString OutputValueString() const { return OutputValueString(QLocale()); }
    QString OutputValueString(const QLocale& locale) const;

private:
    QString mFormat(float value, const QLocale& locale) const;

    QString mType;
    QString mUnits;
    float mMinValue = 0;
    float mMaxValue = 0;
    float mDefaultValue = 0;
    NullableSingle mInputValue;
    QString mFormatString;
};
