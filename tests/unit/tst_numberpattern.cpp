#include "support/NumberPattern.h"

#include <QTest>

#include <cmath>

class TestNumberPattern : public QObject {
    Q_OBJECT
private slots:
    void format_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("instrument two decimals") << 1.7 << "0.00"
                                                 << "C"
                                                 << "1.70";
        QTest::newRow("instrument rounds") << 1.005 << "0.00"
                                           << "C"
                                           << "1.00";
        QTest::newRow("german decimals") << 3.14159 << "0.000"
                                         << "de_DE"
                                         << "3,142";
        QTest::newRow("grouped whole") << 1234567.4 << "#,##0"
                                       << "en_US"
                                       << "1,234,567";
        QTest::newRow("grouped german") << 1234567.0 << "#,##0"
                                        << "de_DE"
                                        << "1.234.567";
        QTest::newRow("whole rounds") << 2.5 << "0"
                                      << "C"
                                      << "3";
        QTest::newRow("count pattern") << 1024.0 << "0,"
                                       << "en_US"
                                       << "1,024";
        QTest::newRow("optional fraction") << 2.5 << "0.0#"
                                           << "C"
                                           << "2.5";
        QTest::newRow("no minus zero") << -0.001 << "0.00"
                                       << "C"
                                       << "0.00";
        QTest::newRow("negative") << -12.345 << "0.0"
                                  << "C"
                                  << "-12.3";
        QTest::newRow("optional integer zero") << 0.0 << "#,###"
                                               << "en_US"
                                               << "0";
    }
    void format() {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(NumberPattern::Format(value, pattern, QLocale(locale)), expected);
    }
    // The numeric entry field's parse; a blank "value" column means the text is refused.
    void parseTyped_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("value");
        QTest::newRow("English decimal point") << "2.5"
                                               << "en_US"
                                               << "2.5";
        QTest::newRow("English grouping refused") << "1,000"
                                                  << "en_US"
                                                  << "";
        QTest::newRow("English comma is no decimal") << "2,5"
                                                     << "en_US"
                                                     << "";
        QTest::newRow("German decimal comma") << "2,5"
                                              << "de_DE"
                                              << "2.5";
        QTest::newRow("German grouping refused") << "1.000,5"
                                                 << "de_DE"
                                                 << "";
        QTest::newRow("surrounding blanks") << "  4.25\t"
                                            << "C"
                                            << "4.25";
        QTest::newRow("exponent") << "1e3"
                                  << "C"
                                  << "1000";
        QTest::newRow("beyond 32 bits is still a number") << "1e39"
                                                          << "C"
                                                          << "1e+39";
        QTest::newRow("empty") << ""
                               << "C"
                               << "";
        QTest::newRow("nan") << "nan"
                             << "C"
                             << "";
        QTest::newRow("inf") << "inf"
                             << "C"
                             << "";
        QTest::newRow("negative infinity") << "-inf"
                                           << "en_US"
                                           << "";
        QTest::newRow("overflow") << "1e400"
                                  << "C"
                                  << "";
        QTest::newRow("unit") << "5V"
                              << "C"
                              << "";
        // Regressions (fuzzing): the text Format gives a negative number in these locales starts
        // with a direction mark that Qt's own reader refuses.
        QTest::newRow("Hebrew negative as shown") << "\u200E-0.50"
                                                  << "he_IL"
                                                  << "-0.5";
        QTest::newRow("Arabic negative as shown") << "\u061C-\u0663"
                                                  << "ar_EG"
                                                  << "-3";
        QTest::newRow("Persian negative as shown") << "\u200E\u2212\u06F3"
                                                   << "fa_IR"
                                                   << "-3";
        QTest::newRow("Pashto negative as shown") << "\u200E-\u200E\u06F3"
                                                  << "ps_AF"
                                                  << "-3";
        QTest::newRow("Kurdish negative as shown") << "\u200F-\u0663"
                                                   << "ckb_IQ"
                                                   << "-3";
        QTest::newRow("Hebrew negative typed") << "-0.5"
                                               << "he_IL"
                                               << "-0.5";
        QTest::newRow("only direction marks") << "\u200E\u200F"
                                              << "he_IL"
                                              << "";
    }
    void parseTyped() {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(QString, value);
        const std::optional<double> parsed = NumberPattern::ParseTyped(text, QLocale(locale));
        QCOMPARE(parsed.has_value(), !value.isEmpty());
        if (parsed)
            QCOMPARE(*parsed, value.toDouble());
    }

    // Wherever a number is typed, a grouping separator makes the text refused, never read as a
    // thousand times what was meant; the locale's decimal separator is still taken.
    void groupingSeparatorsAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("value");
        // The texts that were read as something else.
        QTest::newRow("de_DE: a point typed as the decimal point") << "0.020"
                                                                   << "de_DE"
                                                                   << "";
        QTest::newRow("de_DE: one volt with three decimals") << "1.000"
                                                             << "de_DE"
                                                             << "";
        QTest::newRow("en_US: a comma typed as the decimal comma") << "1,000"
                                                                   << "en_US"
                                                                   << "";
        QTest::newRow("en_US: grouped exponent") << "1,500e38"
                                                 << "en_US"
                                                 << "";
        QTest::newRow("fr_FR: plain space") << "1 000"
                                            << "fr_FR"
                                            << "";
        QTest::newRow("fr_FR: no-break space") << "1\u00A0000"
                                               << "fr_FR"
                                               << "";
        QTest::newRow("de_CH: typewriter apostrophe") << "1'000"
                                                      << "de_CH"
                                                      << "";
        QTest::newRow("en_IN: lakh grouping") << "1,00,000"
                                              << "en_IN"
                                              << "";
        // The locale's own grouping separator, wherever it stands, in locales that group with a
        // point, a comma, a space or an apostrophe.
        for (const char* name : {"C", "en_US", "en_GB", "de_DE", "de_AT", "de_CH", "fr_FR", "fr_CH", "it_IT",
                                 "es_ES", "pt_BR", "nl_NL", "ru_RU", "pl_PL", "sv_SE", "en_IN", "ja_JP"}) {
            const QLocale l{QString::fromLatin1(name)};
            const QString g = l.groupSeparator();
            const QString point = l.decimalPoint();
            const QString texts[] = {"1" + g + "000", "0" + g + "020", "1" + g + "500e38",
                                     "-12" + g + "345" + point + "5", "1" + g + "000" + g + "000"};
            for (const QString& text : texts)
                QTest::newRow(qPrintable(QLatin1String(name) + ": " + text))
                    << text << QString::fromLatin1(name) << "";
            QTest::newRow(qPrintable(QLatin1String(name) + ": decimal separator"))
                << "-1" + point + "25" << QString::fromLatin1(name) << "-1.25";
            QTest::newRow(qPrintable(QLatin1String(name) + ": plain thousand"))
                << "1000" << QString::fromLatin1(name) << "1000";
        }
    }
    void groupingSeparatorsAreRefused() {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(QString, value);
        const std::optional<double> parsed = NumberPattern::ParseTyped(text, QLocale(locale));
        QVERIFY2(parsed.has_value() == !value.isEmpty(),
                 qPrintable(parsed ? QString::number(*parsed, 'g', 17) : QStringLiteral("refused")));
        if (parsed)
            QCOMPARE(*parsed, value.toDouble());
    }

    // What an entry field shows for its value (no grouping, whatever the decimals) reads back as
    // that value, in every locale Qt knows, in each locale's own script.
    void shownTextReadsBack_data() {
        QTest::addColumn<QLocale>("locale");
        const QList<QLocale> all =
            QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
        for (const QLocale& l : all)
            QTest::newRow(qPrintable(l.bcp47Name())) << l;
    }
    void shownTextReadsBack() {
        QFETCH(QLocale, locale);
        for (double value : {-1000000.0, -1234.25, -3.0, -0.25, 0.0, 2.75, 1234567.0}) {
            for (const QString& pattern :
                 {QStringLiteral("0"), QStringLiteral("0.00"), QStringLiteral("0.000")}) {
                const QString shown = NumberPattern::Format(value, pattern, locale);
                const std::optional<double> back = NumberPattern::ParseTyped(shown, locale);
                QVERIFY2(back.has_value(), qPrintable(shown));
                QCOMPARE(*back, pattern == QLatin1String("0") ? std::round(value) : value);
            }
        }
    }

    void decimalPlaces() {
        QCOMPARE(NumberPattern::DecimalPlaces("#,##0"), 0);
        QCOMPARE(NumberPattern::DecimalPlaces("0.000"), 3);
        QCOMPARE(NumberPattern::DecimalPlaces(".0000000000"), 10);
    }
};

QTEST_APPLESS_MAIN(TestNumberPattern)
#include "tst_numberpattern.moc"
