#include "calc/CalculationValue.h"

#include "support/NumberPattern.h"

namespace {

struct KeywordEntry {
    const char* keyword;
    const char16_t* units;
    float minimum;
    float maximum;
    float defaultValue;
    const char* pattern;
};

// The defaults of the voltmeter and supply readings are 0, even where 0 lies below the minimum.
const KeywordEntry kKeywordTable[] = {
    {"voltage", u"volts", 0, 40, 0, "0.000"},
    {"voltmax", u"volts", 0, 40, 0, "0.000"},
    {"voltmin", u"volts", 0, 40, 0, "0.000"},
    {"pwrextvoltage", u"volts", 0, 22, 4, "0.000"},
    {"frequency", u"hertz", 1, 100000, 100, "0"},
    {"period", u"\u00B5seconds", 10, 1000000, 1000, "0"},
    {"pulsewidthhigh", u"\u00B5seconds", 5, 1000000, 1500, "0"},
    {"pulsewidthlow", u"\u00B5seconds", 5, 1000000, 1500, "0"},
    {"pulsecount", u"edges", 0, 2147483648.0f, 100, "0"},
    {"dutycycle", u"percent", 1, 99, 50, "0.0"},
    {"pwrvoltage", u"volts", 1, 20, 0, "0.000"},
    {"pwrcurrent", u"amps", 0, 2, 0, "0.000"},
};

} // namespace

CalculationValue::CalculationValue(const QString& type) : mType(type) {
    for (const KeywordEntry& entry : kKeywordTable) {
        if (type.compare(QLatin1String(entry.keyword), Qt::CaseInsensitive) == 0) {
            mUnits = QString::fromUtf16(entry.units);
            mMinValue = entry.minimum;
            mMaxValue = entry.maximum;
            mDefaultValue = entry.defaultValue;
            mFormatString = QLatin1String(entry.pattern);
            return;
        }
    }
}

float CalculationValue::OutputValue() const {
    const float value = mInputValue.HasValue() ? mInputValue.SingleValue() : mDefaultValue;
    if (value < mMinValue)
        return mMinValue;
    if (value > mMaxValue)
        return mMaxValue;
    return value;
}

QString CalculationValue::mFormat(float value, const QLocale& locale) const {
    return NumberPattern::Format(double(value), mFormatString, locale);
}

QString CalculationValue::InputValueString(const QLocale& locale) const {
    if (mInputValue.IsNull())
        return QStringLiteral("---");
    return mFormat(mInputValue.SingleValue(), locale);
}

QString CalculationValue::MinValueString(const QLocale& locale) const {
    return mFormat(mMinValue, locale);
}

QString CalculationValue::MaxValueString(const QLocale& locale) const {
    return mFormat(mMaxValue, locale);
}

QString CalculationValue::DefaultValueString(const QLocale& locale) const {
    return mFormat(mDefaultValue, locale);
}

QString CalculationValue::OutputValueString(const QLocale& locale) const {
    return mFormat(OutputValue(), locale);
}
