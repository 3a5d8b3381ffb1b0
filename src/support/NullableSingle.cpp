/*
 * Holds a float that may be absent and converts it to and from QVariant and QJsonValue: null,
 * invalid or non-numeric input becomes absent, and absent becomes null. Reading, formatting,
 * comparison and arithmetic all go through SingleValue, so each throws std::logic_error on an
 * absent value.
 */
#include "support/NullableSingle.h"

#include "support/NumberPattern.h"

#include <cmath>
#include <stdexcept>

NullableSingle NullableSingle::FromVariant(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return {};
    // Only these four type ids give a value; any other, such as a string of digits, gives absent.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return NullableSingle(value.toFloat());
    case QMetaType::QJsonValue:
        return FromJson(value.toJsonValue());
    default:
        return {};
    }
}

NullableSingle NullableSingle::FromJson(const QJsonValue& value) {
    // JSON numbers are doubles, narrowed here to float.
    if (value.isDouble())
        return NullableSingle(float(value.toDouble()));
    return {};
}

QVariant NullableSingle::ToVariant(const NullableSingle& n) {
    if (n.IsNull())
        return QVariant::fromValue(nullptr);
    return QVariant(*n.mValue);
}

QJsonValue NullableSingle::ToJson(const NullableSingle& n) {
    if (n.IsNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(double(*n.mValue));
}

float NullableSingle::SingleValue() const {
    if (!mValue)
        throw std::logic_error("NullableSingle: reading an absent value");
    return *mValue;
}

qint64 NullableSingle::IntegerValue() const {
    // Rounds half away from zero: 2.5 gives 3, -2.5 gives -3.
    return qint64(std::llround(double(SingleValue())));
}

QString NullableSingle::ToString(const QLocale& locale) const {
    // Seven significant digits, so 12345678 prints in exponent form.
    return locale.toString(SingleValue(), 'g', 7);
}

QString NullableSingle::ToString(const QLocale& locale, const QString& pattern) const {
    return NumberPattern::Format(double(SingleValue()), pattern, locale);
}

QString NullableSingle::ToString(const QString& pattern) const {
    return NumberPattern::Format(double(SingleValue()), pattern);
}

int NullableSingle::Compare(double x) const {
    // The float is widened, not x narrowed: 0.1f against 0.1 gives 1.
    const double v = SingleValue();
    if (v > x)
        return 1;
    if (v < x)
        return -1;
    return 0;
}

int NullableSingle::Compare(const NullableSingle& other) const {
    // Read first, so an absent left side throws even when other is absent.
    const float v = SingleValue();
    if (other.IsNull())
        return 1;
    if (v > *other.mValue)
        return 1;
    if (v < *other.mValue)
        return -1;
    return 0;
}

bool NullableSingle::operator==(const NullableSingle& other) const {
    // Two absent values are equal; NaN never equals itself.
    if (IsNull() || other.IsNull())
        return IsNull() == other.IsNull();
    return *mValue == *other.mValue;
}

float operator+(const NullableSingle& n, float x) { return n.SingleValue() + x; }
float operator+(float x, const NullableSingle& n) { return n.SingleValue() + x; }
float operator-(const NullableSingle& n, float x) { return n.SingleValue() - x; }
float operator-(float x, const NullableSingle& n) { return x - n.SingleValue(); }
float operator*(const NullableSingle& n, float x) { return n.SingleValue() * x; }
float operator*(float x, const NullableSingle& n) { return n.SingleValue() * x; }
float operator/(const NullableSingle& n, float x) { return float(double(n.SingleValue()) / double(x)); }
float operator/(float x, const NullableSingle& n) { return float(double(x) / double(n.SingleValue())); }
