// Typed numbers: the numeric entry field's parse (NumberPattern::ParseTyped) over any text, in
// several locales. A number it accepts is finite and was typed without the locale's grouping
// separator, and whatever the field then shows for it (its own formatting, which never groups)
// must read back as nearly the same number, or leaving the field would refuse the field's own text.
#include "FuzzSupport.h"
#include "support/NumberPattern.h"

#include <QLocale>
#include <QString>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const QList<QLocale>& Locales() {
    static const QList<QLocale> locales = {
        QLocale::c(),
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),      // grouping with a narrow no-break space
        QLocale(QLocale::German, QLocale::Switzerland), // grouping with an apostrophe
        QLocale(QLocale::English, QLocale::India),      // grouping in twos above the thousands
        QLocale(QLocale::Arabic, QLocale::Egypt),       // Arabic-Indic digits
        QLocale(QLocale::Persian, QLocale::Iran),       // Persian digits and separators
    };
    return locales;
}

// The field's value is a 32-bit number within its limits; the patterns are those it formats with.
void CheckShownTextReadsBack(double typed, const QLocale& locale) {
    const float value = std::isfinite(float(typed)) ? float(typed) : (typed > 0 ? FLT_MAX : -FLT_MAX);
    static const QString patterns[] = {QStringLiteral("0"), QStringLiteral("0.00"), QStringLiteral("0.000")};
    for (const QString& pattern : patterns) {
        const QString shown = NumberPattern::Format(double(value), pattern, locale);
        const std::optional<double> back = NumberPattern::ParseTyped(shown, locale);
        const QString detail = QStringLiteral("locale %1, pattern %2, value %3, shown \"%4\"")
                                   .arg(locale.name(), pattern, QString::number(value, 'g', 9), shown);
        FuzzSupport::Check(back.has_value(), "the field's own text does not parse", detail);
        const int places = NumberPattern::DecimalPlaces(pattern);
        const double tolerance =
            std::max(0.5 * std::pow(10.0, -places) * 1.000001, std::fabs(double(value)) * 1e-12);
        FuzzSupport::Check(std::fabs(*back - double(value)) <= tolerance,
                           "the field's own text reads back as another number",
                           detail + QStringLiteral(", read back %1").arg(*back, 0, 'g', 17));
    }
}

void ParseEverywhere(const QString& text) {
    for (const QLocale& locale : Locales()) {
        const std::optional<double> number = NumberPattern::ParseTyped(text, locale);
        if (!number)
            continue;
        FuzzSupport::Check(std::isfinite(*number), "a typed number is not finite",
                           locale.name() + QStringLiteral(": ") + text);
        const QString group = locale.groupSeparator();
        // White space and direction marks around the number are not part of it, even where the locale
        // groups with a space.
        FuzzSupport::Check(group.isEmpty() || !NumberPattern::TypedNumberText(text).contains(group),
                           "a grouping separator was accepted", locale.name() + QStringLiteral(": ") + text);
        CheckShownTextReadsBack(*number, locale);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::InitProcess(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256)
        return 0; // a field's text; longer inputs add nothing but time
    const char* bytes = reinterpret_cast<const char*>(data);
    ParseEverywhere(QString::fromUtf8(bytes, qsizetype(size)));
    // As UTF-16 units, so that any character, lone surrogates included, can reach the parse.
    QString units(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(units.data(), data, size_t(units.size()) * sizeof(QChar));
    ParseEverywhere(units);
    return 0;
}
