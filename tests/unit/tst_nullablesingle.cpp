#include "support/NullableSingle.h"

#include <QJsonValue>
#include <QTest>

class TestNullableSingle : public QObject {
    Q_OBJECT
private slots:
    void fromVariant_data() {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<bool>("present");
        QTest::addColumn<float>("value");
        QTest::newRow("null") << QVariant::fromValue(nullptr) << false << 0.0f;
        QTest::newRow("invalid") << QVariant() << false << 0.0f;
        QTest::newRow("text 1.5") << QVariant(QStringLiteral("1.5")) << false << 0.0f;
        QTest::newRow("boolean") << QVariant(true) << false << 0.0f;
        QTest::newRow("double 1.5") << QVariant(1.5) << true << 1.5f;
        QTest::newRow("int64 3") << QVariant(qint64(3)) << true << 3.0f;
        QTest::newRow("int32 -7") << QVariant(int(-7)) << true << -7.0f;
        QTest::newRow("float 0.25") << QVariant(0.25f) << true << 0.25f;
        QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}}) << false << 0.0f;
        QTest::newRow("json number") << QVariant(QJsonValue(2.5)) << true << 2.5f;
        QTest::newRow("json null") << QVariant(QJsonValue(QJsonValue::Null)) << false << 0.0f;
        QTest::newRow("json boolean") << QVariant(QJsonValue(true)) << false << 0.0f;
        QTest::newRow("json text") << QVariant(QJsonValue(QStringLiteral("1.5"))) << false << 0.0f;
        QTest::newRow("int64 beyond 32-bit float precision")
            << QVariant(qint64(16777217)) << true << 16777216.0f;
    }
    void fromVariant() {
        QFETCH(QVariant, input);
        QFETCH(bool, present);
        QFETCH(float, value);
        const NullableSingle n = NullableSingle::FromVariant(input);
        QCOMPARE(n.HasValue(), present);
        if (present)
            QCOMPARE(n.SingleValue(), value);
    }

    void variantRoundTrip() {
        const QVariant v = NullableSingle::ToVariant(NullableSingle());
        QVERIFY(v.isNull());
        QVERIFY(NullableSingle::FromVariant(v).IsNull());
        QCOMPARE(NullableSingle::FromVariant(NullableSingle::ToVariant(1.25f)).SingleValue(), 1.25f);
        QVERIFY(NullableSingle::ToJson(NullableSingle()).isNull());
        QCOMPARE(NullableSingle::FromJson(NullableSingle::ToJson(3.5f)).SingleValue(), 3.5f);
    }

    void compare() {
        const NullableSingle two(2.0f);
        QCOMPARE(two.Compare(NullableSingle()), 1);
        QCOMPARE(two.Compare(2.0), 0);
        QCOMPARE(two.Compare(double(2.0f)), 0);
        QCOMPARE(two.Compare(double(qint64(2))), 0);
        QCOMPARE(two.Compare(NullableSingle(3.0f)), -1);
        QCOMPARE(two.Compare(1.5), 1);
        QCOMPARE(NullableSingle(std::numeric_limits<float>::quiet_NaN()).Compare(1.0), 0);
        QVERIFY(NullableSingle() == NullableSingle());
        QVERIFY(!(two == NullableSingle()));
    }

    void arithmetic() {
        const NullableSingle n(4.0f);
        QCOMPARE(10.0f - n, 6.0f);
        QCOMPARE(n - 10.0f, -6.0f);
        QCOMPARE(1.0f / n, 0.25f);
        QCOMPARE(n / 8.0f, 0.5f);
        QCOMPARE(n * 2.0f, 8.0f);
        QCOMPARE(2.0f + n, 6.0f);
        // Division in double precision: 1/3 rounds once, to the nearest float.
        QCOMPARE(NullableSingle(1.0f) / 3.0f, float(1.0 / 3.0));
    }

    void integerValue_data() {
        QTest::addColumn<float>("input");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("2.6") << 2.6f << qint64(3);
        QTest::newRow("-2.6") << -2.6f << qint64(-3);
        QTest::newRow("2.4") << 2.4f << qint64(2);
    }
    void integerValue() {
        QFETCH(float, input);
        QFETCH(qint64, expected);
        QCOMPARE(NullableSingle(input).IntegerValue(), expected);
    }

    void toString() {
        const NullableSingle n(1234.5f);
        QCOMPARE(n.ToString(QStringLiteral("0.00")), QStringLiteral("1234.50"));
        QCOMPARE(n.ToString(QLocale(QLocale::German), QStringLiteral("#,##0.0")), QStringLiteral("1.234,5"));
        QCOMPARE(n.ToString(QLocale::c()), QStringLiteral("1234.5"));
    }

    void absentIsAnError() { QVERIFY_THROWS_EXCEPTION(std::logic_error, NullableSingle().SingleValue()); }
};

QTEST_APPLESS_MAIN(TestNullableSingle)
#include "tst_nullablesingle.moc"
