#pragma once

#include "support/NullableSingle.h"

#include <QLabel>
#include <QLocale>
#include <QString>

// Read-only text showing one reading rounded to fixed decimals in the user's locale, followed by a
// unit suffix, or "---" when there is no reading.
class CustomLabel : public QLabel {
    Q_OBJECT
public:
    explicit CustomLabel(QWidget* parent = nullptr);

    const NullableSingle& CurrentValue() const { return mCurrentValue; }
    // Refreshes the text on every call, also when the value is the one already shown.
    void SetCurrentValue(const NullableSingle& value);
    // The rounded number without units; only meaningful while a value is present.
    QString CurrentValueString() const;

    qint64 DecimalPlaces() const { return mDecimalPlaces; }
    void SetDecimalPlaces(qint64 places);
    QString Units() const { return mUnits; }
    // Takes effect at the next FormatNow (in practice the next value).
    void SetUnits(const QString& units) {
        mUnits = units;
        mFormatted = false;
    }

    void FormatNow();

    // A warning that goes with the reading, so that it never rests on the text colour alone: in
    // words in the tool tip and in what a screen reader says (the window shows a "⚠" beside the
    // readout, which leaves the reading all its room). Empty for none.
    QString Warning() const { return mWarning; }
    void SetWarning(const QString& warning);
    static QString WarningSymbol() { return QStringLiteral("\u26A0"); }

    // Runs the open handling (monospaced font) now if the label has not opened yet; it otherwise
    // does so on its first showing.
    void EnsureOpen();

    // The number as a label with `places` decimals shows it: pre-rounded half away from zero, then
    // formatted with the pattern for `places` under `locale`; without grouping a whole number is
    // written as plain digits.
    static QString FormatReading(float value, qint64 places, const QLocale& locale, bool grouping = true);

    // What is drawn: a reading that does not fit is never cut. Decimals are dropped first, at the
    // label's own size; only a reading whose integer part alone does not fit gets a smaller font
    // (down to kSmallestScale of the label's own, with as many decimals as then fit, and smaller
    // still with none), so that the sign and every integer digit always show.
    struct Shown {
        QString Text;
        QFont Font;
    };
    Shown ShownText() const;
    static constexpr double kSmallestScale = 0.6;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QString mBuildFormatString(qint64 places);

    NullableSingle mCurrentValue;
    qint64 mDecimalPlaces = 2;
    QString mFormatString;
    QString mUnits;
    // The text shows mCurrentValue as formatted in mFormattedLocale.
    bool mFormatted = false;
    QLocale mFormattedLocale;
    bool mOpened = false;
    QString mWarning;
    QString mToolTipBeforeWarning;
};
