#pragma once

#include "support/NullableSingle.h"

#include <QLocale>
#include <QString>

class ChannelCatalogue;

// One keyword input of a formula: the live reading, or the default while there is none, forced
// into the user's range. Units, limits, default and display pattern come from the channel the
// keyword reads.
class CalculationValue {
public:
    // The keyword is matched without regard to letter case and kept as written; it is looked up in
    // the program's channels, or in `catalogue` when given.
    explicit CalculationValue(const QString& type, const ChannelCatalogue* catalogue = nullptr);

    QString Type() const { return mType; }
    QString Units() const { return mUnits; }
    QString FormatString() const { return mFormatString; }
    // A count: formulas see it cut to a whole number.
    bool IsWhole() const { return mWhole; }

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
    bool mWhole = false;
};
