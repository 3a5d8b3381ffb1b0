#include "support/NumberPattern.h"

#include <QTest>

class TestNumberPattern : public QObject {
    Q_OBJECT
private slots:
    void format_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("instrument two decimals") << 1.7 << "0.00" << "C" << "1.70";
        QTest::newRow("instrument rounds") << 1.005 << "0.00" << "C" << "1.00";
        QTest::newRow("german decimals") << 3.14159 << "0.000" << "de_DE" << "3,142";
        QTest::newRow("grouped whole") << 1234567.4 << "#,##0" << "en_US" << "1,234,567";
        QTest::newRow("grouped german") << 1234567.0 << "#,##0" << "de_DE" << "1.234.567";
        QTest::newRow("whole rounds") << 2.5 << "0" << "C" << "3";
        QTest::newRow("count pattern") << 1024.0 << "0," << "en_US" << "1,024";
        QTest::newRow("optional fraction") << 2.5 << "0.0#" << "C" << "2.5";
        QTest::newRow("no minus zero") << -0.001 << "0.00" << "C" << "0.00";
        QTest::newRow("negative") << -12.345 << "0.0" << "C" << "-12.3";
        QTest::newRow("optional integer zero") << 0.0 << "#,###" << "en_US" << "0";
    }
    void format() {
        QFETCH(double, value);
        QFETCH(QString, pattern);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(NumberPattern::Format(value, pattern, QLocale(locale)), expected);
    }
    void decimalPlaces() {
        QCOMPARE(NumberPattern::DecimalPlaces("#,##0"), 0);
        QCOMPARE(NumberPattern::DecimalPlaces("0.000"), 3);
        QCOMPARE(NumberPattern::DecimalPlaces(".0000000000"), 10);
    }
};

QTEST_APPLESS_MAIN(TestNumberPattern)
#include "tst_numberpattern.moc"
