/*
 * Fills a keyword input's units, limits, default, display pattern and whole-number flag from the
 * catalogue row of the channel its keyword names, then limits and formats values on request. Every
 * text form goes through the one pattern built from the channel's decimals.
 */
#include "calc/CalculationValue.h"

#include "session/ChannelCatalogue.h"
#include "support/NumberPattern.h"

CalculationValue::CalculationValue(const QString& type, const ChannelCatalogue* catalogue) : mType(type) {
    // The standard catalogue is fetched only when none is given; holding its shared pointer keeps
    // it alive while the reference below is in use.
    const std::shared_ptr<const ChannelCatalogue> standard =
        catalogue ? nullptr : ChannelCatalogue::Standard();
    const ChannelCatalogue& channels = catalogue ? *catalogue : *standard;
    const int channel = channels.ChannelOfKeyword(type);
    // An unknown keyword keeps zero limits, a zero default, empty units and an empty pattern.
    if (channel < 0)
        return;
    const ChannelInfo& row = channels.Row(channel);
    mUnits = ChannelCatalogue::FormulaUnits(row.Unit);
    mMinValue = row.FormulaMinimum;
    mMaxValue = row.FormulaMaximum;
    mDefaultValue = row.FormulaDefault;
    // Two decimals give the pattern "0.00"; zero decimals give "0".
    mFormatString = row.Decimals > 0 ? QStringLiteral("0.") + QString(row.Decimals, QLatin1Char('0'))
                                     : QStringLiteral("0");
    mWhole = row.IsWhole();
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
