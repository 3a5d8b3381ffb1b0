/*
 * Unit tests for a JSON-file-backed preferences store (PreferencesManager) and for the shared
 * Preferences front end that logging consults. Each test gets its own folder under one temporary
 * directory and builds stores on a Preferences.json there, then checks both the in-memory results
 * and the bytes on disk. The checks cover typed values written and read back, getters that fall
 * back to their default on a type mismatch, keys that ignore letter case, nested transactions,
 * damaged or unreadable files moved aside as ".bad" copies, folders that cannot be written, and
 * the exact layout of the written JSON. The shared store is pointed at a common scratch file
 * before every test, so a test that re-points it does not affect the next one.
 */
#include "support/AppSupport.h"
#include "support/Logging.h"
#include "support/Preferences.h"
#include "support/PreferencesManager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

// Lets RgbaColor go inside a QVariant, so it can fill the QVariant data columns and be read back
// with value<RgbaColor>().
Q_DECLARE_METATYPE(RgbaColor)

namespace {

// A file that cannot be opened, including one that does not exist, reads as an empty byte array,
// so comparing against an empty expected content also passes when the file is absent.
QByteArray mRead(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Creates any missing parent folders first, so the blocker file and the paths inside folders can
// be written without setting up each level.
void mWrite(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Text that is not valid JSON, or whose top level is not an object, gives an empty object.
QJsonObject mFileObject(const QString& path) {
    return QJsonDocument::fromJson(mRead(path)).object();
}

// The member's value as compact JSON text.
QByteArray mMemberJson(const QString& path, const QString& key) {
    // The value goes through QJsonDocument again, so the result shows Qt's compact formatting
    // rather than the file's own bytes: a stored 3.0 shows as 3 and 1e-7 as 1e-07. A missing key
    // gives the marker text, which never equals any expected JSON.
    const QJsonObject object = mFileObject(path);
    if (!object.contains(key))
        return "<absent>";
    QJsonObject single;
    single.insert(QStringLiteral("v"), object.value(key));
    const QByteArray text = QJsonDocument(single).toJson(QJsonDocument::Compact);
    // Worked example: {"v":false} is 11 bytes, so mid(5, 5) keeps exactly false.
    return text.mid(5, text.size() - 6); // strip {"v": and }
}

} // namespace

// Each slot builds fresh PreferencesManager objects on the path in mFile. Re-opening the same path
// plays the part of the program's next run.
class TestPreferences : public QObject {
    Q_OBJECT

private:
    // Root for every test's folder, the shared scratch file and the log destination; the whole
    // tree is removed when the object is destroyed.
    QTemporaryDir mTemp;
    // Per-test file path, set again by init() before each test function and each data row.
    QString mFile;

private slots:
    void initTestCase() {
        QVERIFY(mTemp.isValid());
        // As the program does at start-up: logging asks the shared store whether it is on.
        Preferences::ConnectLogging();
        // Logs go under the temporary folder; several tests read today's log file there to find
        // lines written during the test.
        Logging::SetDestination(mTemp.filePath("Logs"));
    }

    void init() {
        // The folder name joins the function name and the data tag, with spaces turned into
        // underscores, so every row gets its own folder. For example, row "boolean true" of
        // typedValues gives "typedValues-boolean_true". A test with no data gives a name ending in
        // "-".
        const QString folder = mTemp.filePath(
            QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QVERIFY(QDir().mkpath(folder));
        mFile = QDir(folder).filePath("Preferences.json");
        // Re-points the shared store to a common scratch file before every test, so a test that
        // pointed it at its own mFile cannot leak that choice into the next one.
        Preferences::UseFile(mTemp.filePath("shared/Preferences.json"));
    }

    // A store on a missing file returns the given defaults and creates no file until the first
    // write.
    void missingFile() {
        PreferencesManager store(mFile);
        QCOMPARE(store.BooleanValue("Enable Logging", true), true);
        QCOMPARE(store.IntegerValue("x", 7), qint64(7));
        QVERIFY(!store.DictionaryValue("Stored Calculations").has_value());
        // Reading alone must not create the file.
        QVERIFY(!QFile::exists(mFile));
        store.SetBooleanValue("Enable Logging", false);
        // The first setter call writes the file, which shows that setters write at once when no
        // transaction is open.
        QVERIFY(QFile::exists(mFile));
        QCOMPARE(mMemberJson(mFile, "Enable Logging"), QByteArray("false"));
    }

    // Each row names a setter, the value to store, and the compact JSON expected for that member
    // once QJsonDocument has formatted it again.
    void typedValues_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("json");

        QTest::newRow("boolean true") << "Boolean" << QVariant(true) << QByteArray("true");
        QTest::newRow("boolean false") << "Boolean" << QVariant(false) << QByteArray("false");
        QTest::newRow("integer") << "Integer" << QVariant(qlonglong(42)) << QByteArray("42");
        QTest::newRow("negative integer") << "Integer" << QVariant(qlonglong(-7)) << QByteArray("-7");
        // The file must hold the exact digits, and IntegerValue must return the exact value.
        QTest::newRow("64-bit integer")
            << "Integer" << QVariant(qlonglong(9007199254740993LL)) << QByteArray("9007199254740993");
        QTest::newRow("double") << "Double" << QVariant(2.5) << QByteArray("2.5");
        // The compact text shows 3 because of the re-formatting in mMemberJson. The file itself
        // keeps the value as a double; wholeDoubleReadsBackAsDouble checks the raw bytes.
        QTest::newRow("whole double stays double") << "Double" << QVariant(3.0) << QByteArray("3");
        QTest::newRow("small double") << "Double" << QVariant(1e-7) << QByteArray("1e-07");
        QTest::newRow("string") << "String" << QVariant(QStringLiteral("Grüße \"x\"\n\ttab"))
                                << QByteArray("\"Grüße \\\"x\\\"\\n\\ttab\"");
        QTest::newRow("empty string") << "String" << QVariant(QString("")) << QByteArray("\"\"");
        // A colour is stored as a string of its four components in order, each as two upper-case
        // hexadecimal digits. {255,0,0,0} gives FF000000, and {0x12,0xAB,0xCD,0x80} gives
        // 12ABCD80.
        QTest::newRow("red colour") << "Color" << QVariant::fromValue(RgbaColor{255, 0, 0, 0})
                                    << QByteArray("\"FF000000\"");
        QTest::newRow("translucent colour")
            << "Color" << QVariant::fromValue(RgbaColor{0x12, 0xAB, 0xCD, 0x80})
            << QByteArray("\"12ABCD80\"");
        // Bytes are stored as upper-case hexadecimal, two digits per byte. 00, ff, 10 and a space
        // give "00FF1020", and an empty array gives an empty string.
        QTest::newRow("bytes") << "Binary" << QVariant(QByteArray("\x00\xff\x10 ", 4))
                               << QByteArray("\"00FF1020\"");
        QTest::newRow("no bytes") << "Binary" << QVariant(QByteArray("")) << QByteArray("\"\"");
        // Points, rectangles and sizes are stored as objects with named members. Those names
        // appear in alphabetical order here because QJsonObject sorts its keys.
        QTest::newRow("point") << "Point" << QVariant(QPointF(10, -2.5))
                               << QByteArray("{\"Left\":10,\"Top\":-2.5}");
        QTest::newRow("rect") << "Rect" << QVariant(QRectF(1, 2, 300.5, 40))
                              << QByteArray("{\"Height\":40,\"Left\":1,\"Top\":2,\"Width\":300.5}");
        QTest::newRow("size") << "Size" << QVariant(QSizeF(350, 92))
                              << QByteArray("{\"Height\":92,\"Width\":350}");
        // Nested maps are kept as nested JSON objects.
        QTest::newRow("dictionary") << "Dictionary"
                                    << QVariant(QVariantMap{{"a", 1}, {"b", QVariantMap{{"c", "d"}}}})
                                    << QByteArray("{\"a\":1,\"b\":{\"c\":\"d\"}}");
        QTest::newRow("variant list")
            << "Variant" << QVariant(QVariantList{1, "two", true}) << QByteArray("[1,\"two\",true]");
        // A null variant must be written as JSON null, not dropped.
        QTest::newRow("variant null") << "Variant" << QVariant::fromValue(nullptr) << QByteArray("null");
    }
    // Writes one value with the matching setter, checks the member's JSON, then reads it back
    // through a second store on the same file.
    void typedValues() {
        QFETCH(QString, type);
        QFETCH(QVariant, value);
        QFETCH(QByteArray, json);
        // The key carries the type name, so "Key Boolean" and the rest never collide.
        const QString key = "Key " + type;

        PreferencesManager store(mFile);
        if (type == "Boolean")
            store.SetBooleanValue(key, value.toBool());
        else if (type == "Integer")
            store.SetIntegerValue(key, value.toLongLong());
        else if (type == "Double")
            store.SetDoubleValue(key, value.toDouble());
        else if (type == "String")
            store.SetStringValue(key, value.toString());
        else if (type == "Color")
            store.SetColorValue(key, value.value<RgbaColor>());
        else if (type == "Binary")
            store.SetBinaryValue(key, value.toByteArray());
        else if (type == "Point")
            store.SetPointValue(key, value.toPointF());
        else if (type == "Rect")
            store.SetRectValue(key, value.toRectF());
        else if (type == "Size")
            store.SetSizeValue(key, value.toSizeF());
        else if (type == "Dictionary")
            store.SetDictionaryValue(key, value.toMap());
        else
            store.SetVariantValue(key, value);

        // The whole file must still parse as one JSON object after the write.
        QCOMPARE(mMemberJson(mFile, key), json);
        QVERIFY(QJsonDocument::fromJson(mRead(mFile)).isObject());

        // A second run reads the same value back from the file.
        const PreferencesManager again(mFile);
        // Every default passed below differs from the stored value, so a getter that quietly fell
        // back to its default would fail the comparison. For a boolean, the default is the
        // opposite of the stored value.
        if (type == "Boolean") {
            QCOMPARE(again.BooleanValue(key, !value.toBool()), value.toBool());
        } else if (type == "Integer") {
            QCOMPARE(again.IntegerValue(key, 0), value.toLongLong());
        } else if (type == "Double") {
            QCOMPARE(again.DoubleValue(key, -1), value.toDouble());
        } else if (type == "String") {
            QCOMPARE(again.StringValue(key, "default"), value.toString());
        } else if (type == "Color") {
            QCOMPARE(again.ColorValue(key, RgbaColor{1, 2, 3, 4}), value.value<RgbaColor>());
        } else if (type == "Binary") {
            QCOMPARE(again.BinaryValue(key, "default"), value.toByteArray());
        } else if (type == "Point") {
            QCOMPARE(again.PointValue(key, QPointF(-1, -1)), value.toPointF());
        } else if (type == "Rect") {
            QCOMPARE(again.RectValue(key, QRectF()), value.toRectF());
        } else if (type == "Size") {
            QCOMPARE(again.SizeValue(key, QSizeF()), value.toSizeF());
        } else if (type == "Dictionary") {
            QCOMPARE(again.DictionaryValue(key, QVariantMap()), value.toMap());
        } else {
            const QVariant read = again.VariantValue(key, "default");
            // A null variant is checked only by its type id; other variants are compared as lists.
            if (value.typeId() == QMetaType::Nullptr)
                QCOMPARE(read.typeId(), int(QMetaType::Nullptr));
            else
                QCOMPARE(read.toList(), value.toList());
        }
    }

    // Text comes back exactly as it was set, whatever its characters (regressions: characters
    // outside the Basic Multilingual Plane came back as "??", a leading U+FEFF was dropped).
    void textRoundTrip_data() {
        // Several rows hold lone or reversed surrogates, which are not valid UTF-16 pairs, so text
        // that goes through UTF-8 and back unchecked would not match.
        QTest::addColumn<QString>("text");
        QTest::newRow("outside the BMP") << QStringLiteral("\U0001F321 C");
        QTest::newRow("only outside the BMP") << QStringLiteral("\U0001F600\U0001D11E");
        QTest::newRow("U+FEFF first") << QStringLiteral("\uFEFFC");
        QTest::newRow("U+FEFF alone") << QStringLiteral("\uFEFF");
        QTest::newRow("U+FEFF after an escape") << QStringLiteral("\u0001\uFEFF\n\uFEFF");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83C)) + QStringLiteral(" C");
        QTest::newRow("lone low surrogate") << QStringLiteral("C ") + QChar(0xDF21);
        QTest::newRow("surrogates reversed") << QString(QChar(0xDF21)) + QChar(0xD83C);
    }
    void textRoundTrip() {
        QFETCH(QString, text);
        PreferencesManager store(mFile);
        store.SetStringValue(QStringLiteral("Units"), text);
        // The same text is also used as a key, so keys must survive the trip to disk as well as
        // values.
        store.SetStringValue(text, QStringLiteral("key"));
        const PreferencesManager again(mFile);
        QCOMPARE(again.StringValue(QStringLiteral("Units"), QString()), text);
        QCOMPARE(again.StringValue(text, QString()), QStringLiteral("key"));
        // The fresh store and the writing store must hold identical maps, not just the two values
        // looked up above.
        QCOMPARE(again.Values(), store.Values());
    }

    // U+FEFF inside a string read from a file is text, not a byte-order mark: keys that differ only
    // by it stay apart.
    void byteOrderMarkInsideStrings() {
        // The file opens with a byte-order mark before '{'. The same mark also sits inside the
        // second key and inside strings "a" and "b", next to escapes. "c" is an escaped surrogate
        // pair that must join into one character.
        mWrite(mFile, "\xEF\xBB\xBF{\"k\": 1, \"\xEF\xBB\xBFk\": 2, \"a\": \"\\n\xEF\xBB\xBF\","
                      " \"b\": \"\\u0041\xEF\xBB\xBF"
                      "B\", \"c\": \"\\ud83c\\udf21\"}");
        const PreferencesManager store(mFile);
        // Five members: the mark at the start of the file is skipped, but "k" and the key with a
        // leading mark stay separate even though keys ignore letter case.
        QCOMPARE(store.Values().size(), 5);
        QCOMPARE(store.IntegerValue(QStringLiteral("k"), 0), qint64(1));
        QCOMPARE(store.IntegerValue(QStringLiteral("\uFEFFk"), 0), qint64(2));
        QCOMPARE(store.StringValue(QStringLiteral("a"), QString()), QStringLiteral("\n\uFEFF"));
        QCOMPARE(store.StringValue(QStringLiteral("b"), QString()), QStringLiteral("A\uFEFFB"));
        QCOMPARE(store.StringValue(QStringLiteral("c"), QString()), QStringLiteral("\U0001F321"));
    }

    // A double is written with a decimal point even when it is whole, so the reader can tell it
    // apart from an integer when the file is opened again.
    void wholeDoubleReadsBackAsDouble() {
        PreferencesManager store(mFile);
        store.SetDoubleValue("d", 3.0);
        // The file is written expanded, with ": " between key and value, so the raw text can be
        // searched.
        QVERIFY(mRead(mFile).contains("\"d\": 3.0"));
        QCOMPARE(PreferencesManager(mFile).DoubleValue("d", -1), 3.0);
        // IntegerValue refuses a value written as 3.0 and returns the default, just as DoubleValue
        // refuses a plain 3 in getterTypeRules.
        QCOMPARE(PreferencesManager(mFile).IntegerValue("d", -1), qint64(-1));
        // Regression (fuzzing): negative zero was written as 0.0 and came back positive.
        store.SetDoubleValue("z", -0.0);
        QVERIFY(mRead(mFile).contains("\"z\": -0.0"));
        // The sign of negative zero must survive writing and reading; comparing with == could not
        // see it, so std::signbit is used.
        QVERIFY(std::signbit(PreferencesManager(mFile).DoubleValue("z", 1)));
    }

    // Each row is a whole file, a getter, a default and the expected result. The rows show that
    // getters do not convert between JSON types and fall back to the default on any mismatch.
    void getterTypeRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QVariant>("defaultValue");
        QTest::addColumn<QVariant>("expected");

        // Neither the string "false" nor the number 0 counts as a boolean, so the default true
        // comes back.
        QTest::newRow("boolean stored as string")
            << QByteArray(R"({"k": "false"})") << "Boolean" << QVariant(true) << QVariant(true);
        QTest::newRow("boolean stored as number")
            << QByteArray(R"({"k": 0})") << "Boolean" << QVariant(true) << QVariant(true);
        QTest::newRow("boolean null")
            << QByteArray(R"({"k": null})") << "Boolean" << QVariant(true) << QVariant(true);
        // An integer must be written without a fraction: 2.5 gives the default 9, while 3 gives 3.
        QTest::newRow("integer from 2.5")
            << QByteArray(R"({"k": 2.5})") << "Integer" << QVariant(qlonglong(9)) << QVariant(qlonglong(9));
        QTest::newRow("integer from 3")
            << QByteArray(R"({"k": 3})") << "Integer" << QVariant(qlonglong(9)) << QVariant(qlonglong(3));
        QTest::newRow("integer from string")
            << QByteArray(R"({"k": "3"})") << "Integer" << QVariant(qlonglong(9)) << QVariant(qlonglong(9));
        // Reading a double needs a fraction or an exponent: 3 gives the default 0.5, while 3.0 and
        // 1e3 are accepted.
        QTest::newRow("double from 3")
            << QByteArray(R"({"k": 3})") << "Double" << QVariant(0.5) << QVariant(0.5);
        QTest::newRow("double from 3.0")
            << QByteArray(R"({"k": 3.0})") << "Double" << QVariant(0.5) << QVariant(3.0);
        QTest::newRow("double from exponent")
            << QByteArray(R"({"k": 1e3})") << "Double" << QVariant(0.5) << QVariant(1000.0);
        QTest::newRow("string from number")
            << QByteArray(R"({"k": 1})") << "String" << QVariant("d") << QVariant("d");
        // Colour parsing accepts lower-case digits and needs at least eight hexadecimal digits.
        // Six digits, non-hexadecimal letters or a number in place of a string give the default.
        QTest::newRow("colour lower case")
            << QByteArray(R"({"k": "ff000000"})") << "Color" << QVariant::fromValue(RgbaColor{1, 1, 1, 1})
            << QVariant::fromValue(RgbaColor{255, 0, 0, 0});
        QTest::newRow("colour too short")
            << QByteArray(R"({"k": "FF0000"})") << "Color" << QVariant::fromValue(RgbaColor{1, 1, 1, 1})
            << QVariant::fromValue(RgbaColor{1, 1, 1, 1});
        // Only the first eight characters are read, so the text after them is ignored: 00FF0040
        // gives green 255 and the last component 0x40.
        QTest::newRow("colour with more characters")
            << QByteArray(R"({"k": "00FF0040 and more"})") << "Color"
            << QVariant::fromValue(RgbaColor{1, 1, 1, 1}) << QVariant::fromValue(RgbaColor{0, 255, 0, 0x40});
        QTest::newRow("colour not hexadecimal")
            << QByteArray(R"({"k": "GG000000"})") << "Color" << QVariant::fromValue(RgbaColor{1, 1, 1, 1})
            << QVariant::fromValue(RgbaColor{1, 1, 1, 1});
        QTest::newRow("colour as number")
            << QByteArray(R"({"k": 12345678})") << "Color" << QVariant::fromValue(RgbaColor{1, 1, 1, 1})
            << QVariant::fromValue(RgbaColor{1, 1, 1, 1});
        // Binary needs an even count of hexadecimal digits in either letter case: "0aff" gives two
        // bytes, while "0af" and "zz" give the default.
        QTest::newRow("bytes lower case") << QByteArray(R"({"k": "0aff"})") << "Binary"
                                          << QVariant(QByteArray("d")) << QVariant(QByteArray("\x0a\xff"));
        QTest::newRow("bytes odd length") << QByteArray(R"({"k": "0af"})") << "Binary"
                                          << QVariant(QByteArray("d")) << QVariant(QByteArray("d"));
        QTest::newRow("bytes not hexadecimal") << QByteArray(R"({"k": "zz"})") << "Binary"
                                               << QVariant(QByteArray("d")) << QVariant(QByteArray("d"));
        // A point needs both members, and both must be numbers; a member given as a string, or an
        // array in place of the object, gives the default.
        QTest::newRow("point with integers") << QByteArray(R"({"k": {"Left": 3, "Top": 4}})") << "Point"
                                             << QVariant(QPointF(-1, -1)) << QVariant(QPointF(3, 4));
        QTest::newRow("point lacking a member") << QByteArray(R"({"k": {"Left": 3}})") << "Point"
                                                << QVariant(QPointF(-1, -1)) << QVariant(QPointF(-1, -1));
        QTest::newRow("point with a string member")
            << QByteArray(R"({"k": {"Left": "3", "Top": 4}})") << "Point" << QVariant(QPointF(-1, -1))
            << QVariant(QPointF(-1, -1));
        QTest::newRow("point as array") << QByteArray(R"({"k": [3, 4]})") << "Point"
                                        << QVariant(QPointF(-1, -1)) << QVariant(QPointF(-1, -1));
        // A rectangle missing one of its four members gives the default.
        QTest::newRow("rect lacking height")
            << QByteArray(R"({"k": {"Left": 1, "Top": 2, "Width": 3}})") << "Rect"
            << QVariant(QRectF(0, 0, 1, 1)) << QVariant(QRectF(0, 0, 1, 1));
        QTest::newRow("size") << QByteArray(R"({"k": {"Width": 3.5, "Height": 4}})") << "Size"
                              << QVariant(QSizeF(1, 1)) << QVariant(QSizeF(3.5, 4));
        // Only a JSON object is read as a dictionary; an array or null gives the default.
        QTest::newRow("dictionary from array")
            << QByteArray(R"({"k": [1]})") << "Dictionary" << QVariant(QVariantMap{{"d", 1}})
            << QVariant(QVariantMap{{"d", 1}});
        QTest::newRow("dictionary null")
            << QByteArray(R"({"k": null})") << "Dictionary" << QVariant(QVariantMap{{"d", 1}})
            << QVariant(QVariantMap{{"d", 1}});
        // VariantValue treats a stored null as present and returns it; only an absent key gives
        // the default.
        QTest::newRow("variant null is present")
            << QByteArray(R"({"k": null})") << "Variant" << QVariant("d") << QVariant::fromValue(nullptr);
        QTest::newRow("variant absent")
            << QByteArray(R"({"other": 1})") << "Variant" << QVariant("d") << QVariant("d");
        // The lower-case key "k" finds the member stored as "K".
        QTest::newRow("key letter case ignored")
            << QByteArray(R"({"K": true})") << "Boolean" << QVariant(false) << QVariant(true);
    }
    // Writes the row's bytes as the file, opens a store on it and calls the named getter with the
    // row's default.
    void getterTypeRules() {
        QFETCH(QByteArray, file);
        QFETCH(QString, getter);
        QFETCH(QVariant, defaultValue);
        QFETCH(QVariant, expected);
        mWrite(mFile, file);
        const PreferencesManager store(mFile);
        QVariant actual;
        if (getter == "Boolean")
            actual = store.BooleanValue("k", defaultValue.toBool());
        else if (getter == "Integer")
            actual = QVariant(qlonglong(store.IntegerValue("k", defaultValue.toLongLong())));
        else if (getter == "Double")
            actual = store.DoubleValue("k", defaultValue.toDouble());
        else if (getter == "String")
            actual = store.StringValue("k", defaultValue.toString());
        else if (getter == "Color")
            actual = QVariant::fromValue(store.ColorValue("k", defaultValue.value<RgbaColor>()));
        else if (getter == "Binary")
            actual = store.BinaryValue("k", defaultValue.toByteArray());
        else if (getter == "Point")
            actual = store.PointValue("k", defaultValue.toPointF());
        else if (getter == "Rect")
            actual = store.RectValue("k", defaultValue.toRectF());
        else if (getter == "Size")
            actual = store.SizeValue("k", defaultValue.toSizeF());
        else if (getter == "Dictionary")
            actual = store.DictionaryValue("k", defaultValue.toMap());
        else
            actual = store.VariantValue("k", defaultValue);

        // Colours are compared component by component through value<RgbaColor>(), and a null
        // result by its type id.
        if (getter == "Color")
            QCOMPARE(actual.value<RgbaColor>(), expected.value<RgbaColor>());
        else if (expected.typeId() == QMetaType::Nullptr)
            QCOMPARE(actual.typeId(), int(QMetaType::Nullptr));
        else
            QCOMPARE(actual, expected);
        // Reading never writes, and a wrong type stays in the file.
        QCOMPARE(mRead(mFile), file);
    }

    // Keys that differ only in letter case name one entry: the second setter replaces the value
    // and ClearValue removes it under any spelling.
    void keysIgnoreLetterCase() {
        PreferencesManager store(mFile);
        store.SetBooleanValue("Enable Logging", true);
        store.SetBooleanValue("ENABLE LOGGING", false);
        QCOMPARE(store.Values().size(), 1);
        QCOMPARE(store.BooleanValue("enable logging", true), false);
        // mMemberJson looks keys up with exact case, so this shows that the file keeps the
        // spelling first used, while the value changes to false.
        QCOMPARE(mMemberJson(mFile, "Enable Logging"), QByteArray("false"));
        store.ClearValue("eNaBlE lOgGiNg");
        QVERIFY(store.Values().isEmpty());
    }

    // Transactions nest with a level count. Commit only lowers the level, and the file is written
    // once, when the level falls back to zero.
    void transactionWritesOnceAtOuterCommit() {
        PreferencesManager store(mFile);
        store.BeginTransaction();
        store.SetIntegerValue("a", 1);
        store.BeginTransaction();
        store.SetIntegerValue("b", 2);
        store.Commit();
        // An inner Commit leaves the level at 1, so the file is still not written.
        QVERIFY(!QFile::exists(mFile));
        QCOMPARE(store.TransactionLevel(), qint64(1));
        store.SetIntegerValue("c", 3);
        QVERIFY(!QFile::exists(mFile));
        store.Commit();
        QCOMPARE(store.TransactionLevel(), qint64(0));
        const QJsonObject written = mFileObject(mFile);
        // QJsonObject sorts its keys, so this checks which keys were written, not the order they
        // were set in.
        QCOMPARE(written.keys(), (QStringList{"a", "b", "c"}));
    }

    // Rollback at the outer level puts the in-memory values back as they were at BeginTransaction,
    // undoing sets and clears alike. The file was never touched during the transaction.
    void rollbackRestoresMemoryAndLeavesTheFile() {
        PreferencesManager store(mFile);
        store.SetStringValue("kept", "yes");
        const QByteArray before = mRead(mFile);
        store.BeginTransaction();
        store.SetStringValue("kept", "no");
        store.SetIntegerValue("new", 5);
        store.ClearValue("kept");
        // Rolls back a new key, a changed value and a cleared value all at once.
        store.Rollback();
        QCOMPARE(store.StringValue("kept", "gone"), QString("yes"));
        QCOMPARE(store.IntegerValue("new", -1), qint64(-1));
        // The file's bytes match what was written before the transaction began.
        QCOMPARE(mRead(mFile), before);
        QCOMPARE(store.TransactionLevel(), qint64(0));
    }

    // A Rollback at an inner level only lowers the level: "b" keeps its value, and the outer
    // Commit writes both keys.
    void innerRollbackChangesNothing() {
        PreferencesManager store(mFile);
        store.BeginTransaction();
        store.SetIntegerValue("a", 1);
        store.BeginTransaction();
        store.SetIntegerValue("b", 2);
        store.Rollback();
        QCOMPARE(store.IntegerValue("b", -1), qint64(2));
        store.Commit();
        QCOMPARE(mFileObject(mFile).keys(), (QStringList{"a", "b"}));
    }

    // Commit and Rollback with no open transaction change nothing; the level stays at zero rather
    // than going negative, and the next set writes at once.
    void unpairedCommitOrRollbackIsIgnored() {
        PreferencesManager store(mFile);
        store.Commit();
        store.Rollback();
        QCOMPARE(store.TransactionLevel(), qint64(0));
        store.SetBooleanValue("x", true);
        QCOMPARE(mMemberJson(mFile, "x"), QByteArray("true"));
    }

    // Clearing a key that is absent writes nothing, while clearing a key that exists writes the
    // file without it.
    void clearValue() {
        PreferencesManager store(mFile);
        store.ClearValue("absent");
        QVERIFY(!QFile::exists(mFile)); // nothing written for an absent key
        store.SetIntegerValue("a", 1);
        store.SetIntegerValue("b", 2);
        store.ClearValue("a");
        QCOMPARE(mFileObject(mFile).keys(), QStringList{"b"});
        // After ClearAllValues the file still holds a valid, empty JSON object rather than being
        // deleted.
        store.ClearAllValues();
        QVERIFY(mFileObject(mFile).isEmpty());
        QVERIFY(QJsonDocument::fromJson(mRead(mFile)).isObject());
        QFile::remove(mFile);
        store.ClearAllValues(); // always writes
        QVERIFY(QFile::exists(mFile));
    }

    // DictionaryValue returns a value that the caller can change, even in nested maps, without
    // changing the store. A change takes effect only through SetDictionaryValue.
    void dictionaryValueIsACopy() {
        PreferencesManager store(mFile);
        store.SetDictionaryValue("d", QVariantMap{{"a", 1}, {"inner", QVariantMap{{"x", 1}}}});
        QVariantMap copy = store.DictionaryValue("d", QVariantMap());
        copy.insert("b", 2);
        QVariantMap inner = copy.value("inner").toMap();
        inner.insert("y", 2);
        copy.insert("inner", inner);
        // The store still has only its original top-level and nested keys after the copy was
        // changed.
        QCOMPARE(store.DictionaryValue("d", QVariantMap()).keys(), (QStringList{"a", "inner"}));
        QCOMPARE(store.DictionaryValue("d", QVariantMap()).value("inner").toMap().keys(), QStringList{"x"});
        store.SetDictionaryValue("d", copy);
        QCOMPARE(PreferencesManager(mFile).DictionaryValue("d", QVariantMap()), copy);
    }

    // FromJsonText builds a store that is backed by no file.
    void fromJsonText() {
        PreferencesManager store = PreferencesManager::FromJsonText(R"({"Enable Logging": false, "n": 2})");
        QCOMPARE(store.BooleanValue("Enable Logging", true), false);
        QCOMPARE(store.IntegerValue("n", 0), qint64(2));
        store.SetIntegerValue("n", 3); // no file behind it: only memory changes
        QCOMPARE(store.IntegerValue("n", 0), qint64(3));
        // Text whose top level is not an object, or empty text, gives an empty store rather than a
        // failure.
        QVERIFY(PreferencesManager::FromJsonText("[1]").Values().isEmpty());
        QVERIFY(PreferencesManager::FromJsonText("").Values().isEmpty());
    }

    // keptAsBad says whether the first write should copy the damaged content to the ".bad" file.
    // An empty file counts as missing, while a file of only white space counts as damaged.
    void damagedFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("keptAsBad");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("Enable Logging = yes\n") << true;
        QTest::newRow("array at top") << QByteArray("[true, false]") << true;
        QTest::newRow("cut short") << QByteArray("{\n    \"Enable Logging\": fal") << true;
        QTest::newRow("string at top") << QByteArray("\"text\"") << true;
        QTest::newRow("only white space") << QByteArray("  \n") << true;
        // Builds 100000 nested objects around the number 1, followed by as many closing braces.
        // The expected result is that reading rejects it as damaged.
        QByteArray deep;
        for (int i = 0; i < 100000; ++i)
            deep += "{\"a\":";
        deep += "1" + QByteArray(100000, '}');
        QTest::newRow("nested 100000 deep") << deep << true;
    }
    // A damaged file reads as empty, and opening it changes nothing on disk. The first write saves
    // the damaged content as ".bad", replacing an older copy, logs it once and then writes the new
    // file.
    void damagedFile() {
        QFETCH(QByteArray, content);
        QFETCH(bool, keptAsBad);
        const QString bad = mFile + ".bad";
        mWrite(mFile, content);
        mWrite(bad, "an older damaged file");
        // Today's log file is measured before the store is opened, so only the lines written by
        // this test are searched.
        const QString dayFile =
            QDir(Logging::Destination()).filePath(Logging::DayFileName(QDateTime::currentDateTimeUtc()));
        const qint64 logSizeBefore = QFileInfo(dayFile).size();

        PreferencesManager store(mFile);
        QCOMPARE(store.BooleanValue("Enable Logging", true), true);
        QVERIFY(store.Values().isEmpty());
        // The damaged bytes stay in place until a value is written.
        QCOMPARE(mRead(mFile), content); // opening alone changes nothing

        store.SetBooleanValue("Reverse Scroll Direction", true);
        QCOMPARE(mFileObject(mFile), QJsonObject({{"Reverse Scroll Direction", true}}));
        // An empty file is not kept, so the older ".bad" copy stays as it was in that row.
        QCOMPARE(mRead(bad), keptAsBad ? content : QByteArray("an older damaged file"));
        const QByteArray newLog = mRead(dayFile).mid(logSizeBefore);
        // The log line names the ".bad" copy only when a copy was made.
        QCOMPARE(newLog.contains("Preferences.json.bad"), keptAsBad);

        // Kept once: later writes leave the copy alone and log nothing more about it.
        store.SetBooleanValue("Reverse Scroll Direction", false);
        QCOMPARE(mRead(bad), keptAsBad ? content : QByteArray("an older damaged file"));
        QCOMPARE(mRead(dayFile).mid(logSizeBefore).count("Preferences.json.bad"), keptAsBad ? 1 : 0);
    }

    // A file that exists but cannot be read (here a folder in its place, which even root cannot
    // read as a file) counts as missing, and the first write moves it aside instead of replacing it.
    void unreadableFileIsMovedAside() {
        // A folder at the file's path, with a file inside it, stands in for a file that exists but
        // cannot be read.
        QVERIFY(QDir().mkpath(mFile));
        mWrite(mFile + "/inside.txt", "kept");
        const QString dayFile =
            QDir(Logging::Destination()).filePath(Logging::DayFileName(QDateTime::currentDateTimeUtc()));
        const qint64 logSizeBefore = QFileInfo(dayFile).size();

        PreferencesManager store(mFile);
        QVERIFY(store.Values().isEmpty());
        QCOMPARE(store.BooleanValue("Enable Logging", true), true);
        QVERIFY(QFileInfo(mFile).isDir()); // opening alone changes nothing

        store.SetBooleanValue("Enable Logging", false);
        QCOMPARE(mFileObject(mFile), QJsonObject({{"Enable Logging", false}}));
        // The folder is renamed to ".bad" as a whole, keeping its contents.
        QCOMPARE(mRead(mFile + ".bad/inside.txt"), QByteArray("kept"));
        store.SetBooleanValue("Enable Logging", true);
        // The second write leaves the renamed folder alone, so "could not be read" is logged
        // exactly once.
        QCOMPARE(mRead(dayFile).mid(logSizeBefore).count("could not be read"), 1);
        QCOMPARE(mRead(mFile + ".bad/inside.txt"), QByteArray("kept"));
    }

    // An older ".bad" folder blocks the move, so the unreadable folder stays, no file is written
    // and the value is held in memory.
    void unreadableFileStaysWhenItCannotBeMoved() {
        // An older copy that is a folder is never removed, so the unreadable item stays as well.
        QVERIFY(QDir().mkpath(mFile));
        QVERIFY(QDir().mkpath(mFile + ".bad"));
        PreferencesManager store(mFile);
        store.SetIntegerValue("n", 1);
        QVERIFY(QFileInfo(mFile).isDir());
        QVERIFY(QFileInfo(mFile + ".bad").isDir());
        QCOMPARE(store.IntegerValue("n", 0), qint64(1));
    }

    void unwritableFolderKeepsValuesInMemory() {
        // A plain file where the folder should be: nothing can be written below it, even by root.
        const QString blocker = QFileInfo(mFile).absolutePath() + "/blocker";
        // A plain file named "blocker" takes the place of a folder, so no path below it can be
        // created.
        mWrite(blocker, "x");
        const QString path = blocker + "/Preferences.json";
        PreferencesManager store(path);
        store.SetBooleanValue("Enable Logging", false);
        store.SetStringValue("s", "kept");
        QCOMPARE(store.BooleanValue("Enable Logging", true), false);
        QCOMPARE(store.StringValue("s", ""), QString("kept"));
        // Values set on a store that cannot write are still returned from memory, and no file
        // appears.
        QVERIFY(!QFile::exists(path));
    }

    // After five writes in a row, the folder holds only Preferences.json, counting hidden files
    // too, and the file holds the last value, 4.
    void writesLeaveNoTemporaryFiles() {
        PreferencesManager store(mFile);
        for (int i = 0; i < 5; ++i)
            store.SetIntegerValue("i", i);
        QCOMPARE(QDir(QFileInfo(mFile).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Preferences.json"});
        QCOMPARE(PreferencesManager(mFile).IntegerValue("i", -1), qint64(4));
    }

    // Removing the whole folder between writes does not stop the next write: the folder is created
    // again.
    void deletedFolderIsMadeAgain() {
        PreferencesManager store(mFile);
        store.SetIntegerValue("i", 1);
        QVERIFY(QDir(QFileInfo(mFile).absolutePath()).removeRecursively());
        store.SetIntegerValue("i", 2);
        QCOMPARE(PreferencesManager(mFile).IntegerValue("i", -1), qint64(2));
    }

    // The Preferences front end reads and writes named keys in the shared store. On a missing
    // file, logging and reconnecting default to on and stored calculations are absent.
    void applicationKeys() {
        Preferences::UseFile(mFile);
        QCOMPARE(Preferences::EnableLogging(), true);
        QCOMPARE(Preferences::ReconnectAutomatically(), true);
        QVERIFY(!Preferences::StoredCalculations().has_value());
        // Reading the defaults creates no file.
        QVERIFY(!QFile::exists(mFile));

        Preferences::SetEnableLogging(false);
        QCOMPARE(mMemberJson(mFile, "Enable Logging"), QByteArray("false"));
        Preferences::SetReverseScrollDirection(true);
        QCOMPARE(mMemberJson(mFile, "Reverse Scroll Direction"), QByteArray("true"));
        Preferences::SetReconnectAutomatically(false);
        QCOMPARE(mMemberJson(mFile, "Reconnect Automatically"), QByteArray("false"));

        // The next run of the program.
        Preferences::UseFile(mFile);
        // Calling UseFile again on the same path reloads the values that were written, as the next
        // run of the program would.
        QCOMPARE(Preferences::EnableLogging(), false);
        QCOMPARE(Preferences::ReconnectAutomatically(), false);
        Preferences::SetEnableLogging(true);
        // FilePath reports the path given to UseFile.
        QCOMPARE(Preferences::FilePath(), mFile);
    }

    // "Enable Logging" stored as a string is the wrong type, so the front end falls back to its
    // default of true.
    void enableLoggingOfWrongType() {
        mWrite(mFile, R"({"Enable Logging": "false"})");
        Preferences::UseFile(mFile);
        QCOMPARE(Preferences::EnableLogging(), true);
    }

    // A nested map of calculations must come back equal and keep each value's type: a whole-number
    // double stays Double, a qlonglong stays LongLong, and booleans and nulls keep their types.
    // Empty inner maps are kept too.
    void storedCalculationsRoundTrip() {
        const QVariantMap threshold{{"Formula", "voltage * 0.5"},
                                    {"Units", "V"},
                                    {"Minimum", 0.0},
                                    {"Maximum", 12.5},
                                    {"Send", true},
                                    {"Steps", qlonglong(3)},
                                    {"Note", QVariant::fromValue(nullptr)}};
        const QVariantMap calculations{
            {"WB12345",
             QVariantMap{{"Threshold", threshold}, {"Output Voltage", QVariantMap{{"Formula", ""}}}}},
            {"WB99", QVariantMap{}}};
        Preferences::UseFile(mFile);
        Preferences::SetStoredCalculations(calculations);

        Preferences::UseFile(mFile);
        const std::optional<QVariantMap> read = Preferences::StoredCalculations();
        QVERIFY(read.has_value());
        QCOMPARE(*read, calculations);
        const QVariantMap readThreshold = read->value("WB12345").toMap().value("Threshold").toMap();
        // Minimum is 0.0, so this relies on whole doubles being written with a decimal point, as
        // checked in wholeDoubleReadsBackAsDouble.
        QCOMPARE(readThreshold.value("Minimum").typeId(), int(QMetaType::Double));
        QCOMPARE(readThreshold.value("Steps").typeId(), int(QMetaType::LongLong));
        QCOMPARE(readThreshold.value("Send").typeId(), int(QMetaType::Bool));
        QCOMPARE(readThreshold.value("Note").typeId(), int(QMetaType::Nullptr));
        QCOMPARE(readThreshold.value("Formula").toString(), QString("voltage * 0.5"));
    }

    // Reset points the shared store back at its default path, which is built from the writable
    // generic data location, a fixed folder name, the application folder name and
    // Preferences.json.
    void defaultFileFollowsStandardPaths() {
        Preferences::Reset();
        const QString expected =
            QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                .filePath("Brindle Wick/" + AppSupport::ApplicationFolderName() + "/Preferences.json");
        QCOMPARE(Preferences::FilePath(), expected);
        QCOMPARE(Preferences::DefaultFilePath(), expected);
        // The tests run with their own data folder, never the user's.
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"));
        // The expected path must lie inside XDG_DATA_HOME, so the default path used by tests is
        // set by the environment variable.
        QVERIFY(expected.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    }

    void damagedSharedFileWhileLogging() {
        // Writing the damaged file's copy logs a line, and logging reads "Enable Logging": the two
        // must not wait on each other.
        mWrite(mFile, "{ broken");
        // The shared file is damaged, so the next set on the shared store moves it aside and logs
        // that, while each log call asks that same store whether logging is on.
        Preferences::UseFile(mFile);
        const QString dayFile =
            QDir(Logging::Destination()).filePath(Logging::DayFileName(QDateTime::currentDateTimeUtc()));
        const qint64 logSizeBefore = QFileInfo(dayFile).size();
        Logging::Log("before");
        Preferences::SetEnableLogging(true);
        Logging::Log("after");
        const QByteArray newLog = mRead(dayFile).mid(logSizeBefore);
        // On failure QVERIFY2 prints the new log text. All three lines must appear: the line about
        // the ".bad" copy, and the lines logged before and after.
        QVERIFY2(newLog.contains("before") && newLog.contains("Preferences.json.bad") &&
                     newLog.contains("after"),
                 newLog.constData());
        // The damaged content was kept as ".bad" without change.
        QCOMPARE(mRead(mFile + ".bad"), QByteArray("{ broken"));
    }

    // JsonText writes the expanded form: four spaces per level, one member or item per line, and a
    // final newline.
    void jsonTextIsExpanded() {
        const QByteArray text = PreferencesManager::JsonText(
            QVariantMap{{"a", true}, {"b", QVariantMap{{"c", QVariantList{1, 2.5}}}}});
        QCOMPARE(text, QByteArray("{\n"
                                  "    \"a\": true,\n"
                                  "    \"b\": {\n"
                                  "        \"c\": [\n"
                                  "            1,\n"
                                  "            2.5\n"
                                  "        ]\n"
                                  "    }\n"
                                  "}\n"));
        // An empty map gives "{}" on one line, still followed by a newline.
        QCOMPARE(PreferencesManager::JsonText({}), QByteArray("{}\n"));
        // NaN, which JSON cannot hold, is written as null.
        QCOMPARE(PreferencesManager::JsonText({{"nan", std::numeric_limits<double>::quiet_NaN()}}),
                 QByteArray("{\n    \"nan\": null\n}\n"));
        QCOMPARE(PreferencesManager::JsonText({{"ctl", QString(QChar(1))}}),
                 QByteArray("{\n    \"ctl\": \"\\u0001\"\n}\n"));
        // A character outside the Basic Multilingual Plane is written as raw UTF-8 bytes, not as
        // an escaped surrogate pair.
        QCOMPARE(PreferencesManager::JsonText({{"t", QStringLiteral("\U0001F321 C")}}),
                 QByteArray("{\n    \"t\": \"\xF0\x9F\x8C\xA1 C\"\n}\n"));
        QCOMPARE(PreferencesManager::JsonText({{"t", QString(QChar(0xD83C))}}),
                 QByteArray("{\n    \"t\": \"\\ud83c\"\n}\n"));
    }
};

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
