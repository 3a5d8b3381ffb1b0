#include "ui/CustomLabel.h"

#include "support/NumberPattern.h"
#include "ui/Accessible.h"
#include "ui/FontFit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QShowEvent>

#include <cmath>

CustomLabel::CustomLabel(QWidget* parent) : QLabel(parent) {
    // Filled with the window's own background, a readout is opaque: a new reading repaints the
    // readout alone, not the window beneath it as well.
    setAutoFillBackground(true);
    Accessible::InstallInterfaces();
    mFormatString = mBuildFormatString(mDecimalPlaces);
    FormatNow();
}

void CustomLabel::SetCurrentValue(const NullableSingle& value) {
    // The same reading in the same locale would give the same text: nothing is formatted, which
    // spares the streaming display an allocation per unchanged readout and update.
    if (mFormatted && value == mCurrentValue && QLocale() == mFormattedLocale)
        return;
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
    mFormatted = true;
    mFormattedLocale = QLocale();
    Accessible::NotifyValueChanged(this);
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

QString CustomLabel::FormatReading(float value, qint64 places, const QLocale& locale, bool grouping) {
    const QString pattern = places < 1 && !grouping ? QStringLiteral("0") : mBuildFormatString(places);
    // Rounding here, halves away from zero, keeps the formatter's own rounding rule out of the
    // picture and turns a tiny negative value into a plain zero.
    const float scaled = value * float(std::pow(10.0, double(places)));
    const double rounded = std::round(double(scaled));
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.0e18)
        return NumberPattern::Format(double(value), pattern, locale);
    const float y = float(double(qint64(rounded)) / std::pow(10.0, double(places)));
    return NumberPattern::Format(double(y), pattern, locale);
}

void CustomLabel::SetWarning(const QString& warning) {
    if (warning == mWarning)
        return;
    if (mWarning.isEmpty())
        mToolTipBeforeWarning = toolTip();
    mWarning = warning;
    setToolTip(warning.isEmpty() ? mToolTipBeforeWarning : warning);
    Accessible::NotifyValueChanged(this);
}

CustomLabel::Shown CustomLabel::ShownText() const {
    const QString full = text();
    const double room = contentsRect().width() - 2 * margin();
    if (mCurrentValue.IsNull() || room <= 0 || FitsRoom(full, font(), room))
        return {full, font()};
    const float value = mCurrentValue.SingleValue();
    // Decimals go before the size does: a reading far beyond the instrument's range must never
    // look smaller, and so less alarming, than a reading just inside it.
    for (qint64 places = mDecimalPlaces - 1; places >= 0; --places) {
        // Grouping would give back some of the room won.
        const QString shorter = FormatReading(value, places, QLocale(), false) + mUnits;
        if (FitsRoom(shorter, font(), room))
            return {shorter, font()};
    }
    const QFont smallest = ScaledFont(font(), kSmallestScale);
    if (FitsRoom(full, smallest, room))
        return {full, ShrunkToFit(full, font(), room)};
    QString shorter = full;
    for (qint64 places = mDecimalPlaces - 1; places >= 0; --places) {
        shorter = FormatReading(value, places, QLocale()) + mUnits;
        if (FitsRoom(shorter, smallest, room))
            return {shorter, smallest};
    }
    return {shorter, ShrunkToFit(shorter, smallest, room)};
}

void CustomLabel::paintEvent(QPaintEvent* event) {
    const Shown shown = ShownText();
    if (shown.Text == text() && shown.Font == font()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(shown.Font);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect().adjusted(margin(), margin(), -margin(), -margin()), int(alignment()),
                     shown.Text);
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
