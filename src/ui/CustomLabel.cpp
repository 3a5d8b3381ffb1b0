#include "ui/CustomLabel.h"

#include "support/NumberPattern.h"

#include <QFont>
#include <QShowEvent>

#include <cmath>

CustomLabel::CustomLabel(QWidget* parent) : QLabel(parent) {
    mFormatString = mBuildFormatString(mDecimalPlaces);
    FormatNow();
}

void CustomLabel::SetCurrentValue(const NullableSingle& value) {
    mCurrentValue = value;
    FormatNow();
}

QString CustomLabel::CurrentValueString() const {
    if (mCurrentValue.IsNull())
        return QString();
    return FormatReading(mCurrentValue.SingleValue(), mDecimalPlaces, QLocale());
}

void CustomLabel::SetDecimalPlaces(qint64 places) {
    if (places == mDecimalPlaces)
        return;
    mDecimalPlaces = places;
    mFormatString = mBuildFormatString(places);
    FormatNow();
}

void CustomLabel::FormatNow() {
    if (mCurrentValue.IsNull()) {
        setText(QStringLiteral("---"));
        return;
    }
    if (!mUnits.isEmpty())
        setText(CurrentValueString() + mUnits);
    else
        setText(CurrentValueString());
}

void CustomLabel::EnsureOpen() {
    if (mOpened)
        return;
    mOpened = true;
    QFont monospaced = font();
    monospaced.setFamily(QStringLiteral("Monaco"));
    monospaced.setStyleHint(QFont::Monospace);
    setFont(monospaced);
}

QString CustomLabel::FormatReading(float value, qint64 places, const QLocale& locale) {
    const QString pattern = mBuildFormatString(places);
    // Rounding here, halves away from zero, keeps the formatter's own rounding rule out of the
    // picture and turns a tiny negative value into a plain zero.
    const float scaled = value * float(std::pow(10.0, double(places)));
    const double rounded = std::round(double(scaled));
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.0e18)
        return NumberPattern::Format(double(value), pattern, locale);
    const float y = float(double(qint64(rounded)) / std::pow(10.0, double(places)));
    return NumberPattern::Format(double(y), pattern, locale);
}

void CustomLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    EnsureOpen();
}

QString CustomLabel::mBuildFormatString(qint64 places) {
    if (places < 1)
        return QStringLiteral("#,##0");
    return QStringLiteral("0.") + QString(qsizetype(places), QLatin1Char('0'));
}
