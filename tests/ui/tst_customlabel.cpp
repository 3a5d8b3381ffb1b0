#include "ui/CustomLabel.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QTest>

#include <limits>
#include <optional>

Q_DECLARE_METATYPE(std::optional<float>)

class TestCustomLabel : public QObject {
    Q_OBJECT
private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void newLabelShowsDashes() {
        CustomLabel label;
        QCOMPARE(label.text(), QStringLiteral("---"));
        QCOMPARE(label.DecimalPlaces(), 2);
        QVERIFY(label.CurrentValue().IsNull());
    }

    void text_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<std::optional<float>>("value");
        QTest::addColumn<qint64>("places");
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("text");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        using V = std::optional<float>;
        QTest::newRow("3 places with units") << english << V(1.23456f) << qint64(3) << "V"
                                             << "1.235V";
        QTest::newRow("grouped whole number") << english << V(12345.4f) << qint64(0) << ""
                                              << "12,345";
        QTest::newRow("German grouping") << german << V(12345.4f) << qint64(0) << ""
                                         << "12.345";
        QTest::newRow("German decimal comma") << german << V(1.5f) << qint64(1) << ""
                                              << "1,5";
        QTest::newRow("places never group") << english << V(12345.25f) << qint64(1) << ""
                                            << "12345.3";
        QTest::newRow("half rounds up") << english << V(2.5f) << qint64(0) << ""
                                        << "3";
        QTest::newRow("negative half rounds away") << english << V(-2.5f) << qint64(0) << ""
                                                   << "-3";
        QTest::newRow("0.125 with 2 places") << english << V(0.125f) << qint64(2) << ""
                                             << "0.13";
        QTest::newRow("tiny negative shows no sign") << english << V(-0.0004f) << qint64(3) << ""
                                                     << "0.000";
        QTest::newRow("negative value") << english << V(-1.2345f) << qint64(2) << "A"
                                        << "-1.23A";
        QTest::newRow("micro units") << english << V(250.0f) << qint64(1) << QStringLiteral("µs")
                                     << "250.0µs";
        QTest::newRow("absent value, no units") << english << V() << qint64(2) << "V"
                                                << "---";
        QTest::newRow("large frequency") << english << V(1500000.0f) << qint64(0) << "Hz"
                                         << "1,500,000Hz";
    }
    void text() {
        QFETCH(QLocale, locale);
        QFETCH(std::optional<float>, value);
        QFETCH(qint64, places);
        QFETCH(QString, units);
        QFETCH(QString, text);
        QLocale::setDefault(locale);
        CustomLabel label;
        label.SetDecimalPlaces(places);
        label.SetUnits(units);
        label.SetCurrentValue(value ? NullableSingle(*value) : NullableSingle());
        QCOMPARE(label.text(), text);
        if (value)
            QCOMPARE(label.CurrentValueString() + units, text);
    }

    void formatReadingIsAPlainFunction_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<qint64>("places");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.005 with 2 places") << 1.005f << qint64(2) << "1.01"; // 1.005f * 100 = 100.5
        QTest::newRow("0.0005 with 3 places") << 0.0005f << qint64(3) << "0.001";
        QTest::newRow("-0.4 with 0 places") << -0.4f << qint64(0) << "0";
        QTest::newRow("999.96 with 1 place") << 999.96f << qint64(1) << "1000.0";
    }
    void formatReadingIsAPlainFunction() {
        QFETCH(float, value);
        QFETCH(qint64, places);
        QFETCH(QString, text);
        QCOMPARE(CustomLabel::FormatReading(value, places, QLocale::c()), text);
    }

    void valuesBeyondTheRoundingRangeStillShow() {
        // Never produced by the instrument, but must not overflow the integer rounding.
        QVERIFY(!CustomLabel::FormatReading(1e30f, 0, QLocale::c()).isEmpty());
        QVERIFY(
            !CustomLabel::FormatReading(std::numeric_limits<float>::infinity(), 2, QLocale::c()).isEmpty());
        QVERIFY(
            !CustomLabel::FormatReading(std::numeric_limits<float>::quiet_NaN(), 2, QLocale::c()).isEmpty());
    }

    void unitsAloneDoNotRefresh() {
        CustomLabel label;
        label.SetCurrentValue(1.5f);
        QCOMPARE(label.text(), QStringLiteral("1.50"));
        label.SetUnits(QStringLiteral("V"));
        QCOMPARE(label.text(), QStringLiteral("1.50"));
        QCOMPARE(label.Units(), QStringLiteral("V"));
        label.SetCurrentValue(1.5f);
        QCOMPARE(label.text(), QStringLiteral("1.50V"));
    }

    void decimalPlacesRefreshOnlyWhenChanged() {
        CustomLabel label;
        label.SetCurrentValue(1.5f);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        label.SetDecimalPlaces(2); // unchanged: the text stays as it was
        QCOMPARE(label.text(), QStringLiteral("1.50"));
        label.SetDecimalPlaces(3);
        QCOMPARE(label.text(), QStringLiteral("1,500"));
    }

    void sameValueAssignedAgainRefreshes() {
        CustomLabel label;
        const NullableSingle reading(2.0f);
        label.SetCurrentValue(reading);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        label.SetCurrentValue(reading);
        QCOMPARE(label.text(), QStringLiteral("2,00"));
    }

    void nullShowsDashesWithoutUnits() {
        CustomLabel label;
        label.SetUnits(QStringLiteral("V"));
        label.SetCurrentValue(3.0f);
        QCOMPARE(label.text(), QStringLiteral("3.00V"));
        label.SetCurrentValue(NullableSingle());
        QCOMPARE(label.text(), QStringLiteral("---"));
        QVERIFY(label.CurrentValue().IsNull());
    }

    void openingSwitchesToMonospacedFont() {
        QWidget window;
        auto* label = new CustomLabel(&window);
        QFont designed = label->font();
        designed.setPointSizeF(20.0);
        label->setFont(designed);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(label->font().family(), QStringLiteral("Monaco"));
        QCOMPARE(label->font().styleHint(), QFont::Monospace);
        QCOMPARE(label->font().pointSizeF(), 20.0);
    }

    // A reading wider than its label loses no characters: decimals go first, at the label's own
    // size; only an integer part that alone does not fit shrinks the font. The sign and every
    // integer digit are always shown, whole, inside the label.
    void readingsThatDoNotFitAreNeverCut_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<double>("room"); // the label's width, as a share of the full text's
        QTest::addColumn<QString>("integer");
        QTest::addColumn<QString>("how");
        QTest::newRow("fits as it is") << 1.5f << 1.2 << "1"
                                       << "as is";
        QTest::newRow("-100 V, fewer decimals at full size") << -100.0f << 0.8 << "-100"
                                                             << "same size";
        QTest::newRow("1000 V, fewer decimals at full size") << 1000.0f << 0.85 << "1000"
                                                             << "same size";
        QTest::newRow("-100 V, decimals dropped") << -100.0f << 0.45 << "-100"
                                                  << "fewer decimals";
        QTest::newRow("a billion, smallest font and none left") << -1.0e9f << 0.2 << "-1,000,000,000"
                                                                << "no decimals";
    }
    void readingsThatDoNotFitAreNeverCut() {
        QFETCH(float, value);
        QFETCH(double, room);
        QFETCH(QString, integer);
        QFETCH(QString, how);
        CustomLabel label;
        QFont font = label.font();
        font.setPixelSize(24);
        label.setFont(font);
        label.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label.SetDecimalPlaces(3);
        label.SetUnits("V");
        label.SetCurrentValue(NullableSingle(value));
        const QString full = label.text();
        const int width = int(QFontMetricsF(font).horizontalAdvance(full) * room);
        label.resize(width, 30);
        const CustomLabel::Shown s = label.ShownText();
        QVERIFY2(s.Text.startsWith(integer), qPrintable(s.Text));
        QVERIFY(s.Text.endsWith("V"));
        QVERIFY(QFontMetricsF(s.Font).horizontalAdvance(s.Text) <= width);
        if (how == "as is") {
            QCOMPARE(s.Text, full);
            QCOMPARE(s.Font.pixelSize(), 24);
        } else if (how == "same size") {
            QVERIFY(s.Text.size() < full.size());
            QVERIFY(s.Text.contains('.'));
            QCOMPARE(s.Font.pixelSize(), 24);
        } else if (how == "fewer decimals") {
            QVERIFY(s.Text.size() < full.size());
            QVERIFY(s.Text.contains('.'));
        } else {
            QCOMPARE(s.Text, integer + "V");
        }
        // The label's own text and font stay as they are for everything that reads them.
        QCOMPARE(label.font().pixelSize(), 24);
        QCOMPARE(label.text(), full);
    }

    // The voltmeter's readout as the main window builds it: a reading far beyond the instrument's
    // 40 V looks at least as big as 31 V does, and shows its sign and integer digits whole.
    void dangerousReadingsNeverLookSmaller_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("integer");
        QTest::newRow("31 V") << 31.0f << "31";
        QTest::newRow("-31 V") << -31.0f << "-31";
        QTest::newRow("-40 V") << -40.0f << "-40";
        QTest::newRow("100 V") << 100.0f << "100";
        QTest::newRow("-100 V") << -100.0f << "-100";
        QTest::newRow("999.999 V") << 999.999f << "1000";
        QTest::newRow("-1000 V") << -1000.0f << "-1000";
        QTest::newRow("12345.678 V") << 12345.678f << "1234";
        QTest::newRow("-99999 V") << -99999.0f << "-99999";
    }
    void dangerousReadingsNeverLookSmaller() {
        QFETCH(float, value);
        QFETCH(QString, integer);
        CustomLabel label;
        QFont font = label.font();
        font.setPixelSize(20);
        label.setFont(font);
        label.setAlignment(Qt::AlignCenter);
        label.resize(85, 24);
        label.EnsureOpen();
        label.SetDecimalPlaces(3);
        label.SetUnits("V");
        label.SetCurrentValue(NullableSingle(31.0f));
        const CustomLabel::Shown atDanger = label.ShownText();
        QCOMPARE(atDanger.Text, QString("31.000V"));
        label.SetCurrentValue(NullableSingle(value));
        const CustomLabel::Shown s = label.ShownText();
        QCOMPARE(s.Font, atDanger.Font);
        QCOMPARE(s.Font, label.font());
        QVERIFY2(s.Text.startsWith(integer) && s.Text.endsWith("V"), qPrintable(s.Text));
        QVERIFY(QFontMetricsF(s.Font).horizontalAdvance(s.Text) <= label.contentsRect().width());
    }
};

QTEST_MAIN(TestCustomLabel)
#include "tst_customlabel.moc"
