#pragma once

#include <QJsonValue>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <optional>

// A 32-bit reading that may be absent. Absent is the absence of a value, not a flag beside one;
// values are immutable, so copying one is as good as sharing it.
class NullableSingle {
public:
    NullableSingle() = default; // absent
    NullableSingle(float value) : mValue(value) {} // plain assignment of a number

    static NullableSingle FromInteger(qint64 value) { return NullableSingle(float(value)); }
    static NullableSingle FromSingle(float value) { return NullableSingle(value); }
    static NullableSingle FromVariant(const QVariant& value);
    static NullableSingle FromJson(const QJsonValue& value);
    static QVariant ToVariant(const NullableSingle& n);
    static QJsonValue ToJson(const NullableSingle& n);

    bool IsNull() const { return !mValue.has_value(); }
    bool HasValue() const { return mValue.has_value(); }

    // Reading an absent value is a programming error; these throw std::logic_error then.
    float SingleValue() const;
    explicit operator float() const { return SingleValue(); }
    qint64 IntegerValue() const;
    QString ToString(const QLocale& locale) const;
    QString ToString(const QLocale& locale, const QString& pattern) const;
    QString ToString(const QString& pattern) const;

    // 1 when this is greater, -1 when smaller, 0 otherwise (a NaN compares as equal).
    // A present value is greater than an absent one.
    int Compare(double x) const;
    int Compare(const NullableSingle& other) const;

    // Same presence and, when present, the same number (two absent values are equal).
    bool operator==(const NullableSingle& other) const;

private:
    std::optional<float> mValue;
};

float operator+(const NullableSingle& n, float x);
float operator+(float x, const NullableSingle& n);
float operator-(const NullableSingle& n, float x);
float operator-(float x, const NullableSingle& n);
float operator*(const NullableSingle& n, float x);
float operator*(float x, const NullableSingle& n);
float operator/(const NullableSingle& n, float x); // in double precision, then rounded to 32 bits
float operator/(float x, const NullableSingle& n);

Q_DECLARE_METATYPE(NullableSingle)
