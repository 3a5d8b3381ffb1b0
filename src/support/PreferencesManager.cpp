#include "support/PreferencesManager.h"

#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QSaveFile>

#include <cmath>
#include <limits>

namespace {

const QString kLeft = QStringLiteral("Left");
const QString kTop = QStringLiteral("Top");
const QString kWidth = QStringLiteral("Width");
const QString kHeight = QStringLiteral("Height");

bool mIsHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool mIsHex(QStringView text) {
    for (QChar c : text) {
        if (!mIsHexDigit(c))
            return false;
    }
    return true;
}

bool mIsInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return true;
    case QMetaType::ULongLong:
        return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max());
    default:
        return false;
    }
}

bool mIsFloatingPoint(const QVariant& value) {
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// A numeric member of a Point, Rect or Size object, whether written as integer or not.
std::optional<double> mNumberMember(const QVariantMap& object, const QString& name) {
    auto it = object.constFind(name);
    if (it == object.constEnd()) {
        for (it = object.constBegin(); it != object.constEnd(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0)
                break;
        }
    }
    if (it == object.constEnd() || !(mIsInteger(it.value()) || mIsFloatingPoint(it.value())))
        return std::nullopt;
    return it.value().toDouble();
}

void mAppendString(QByteArray& out, const QString& text) {
    out.append('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"':
            out.append("\\\"");
            break;
        case u'\\':
            out.append("\\\\");
            break;
        case u'\b':
            out.append("\\b");
            break;
        case u'\f':
            out.append("\\f");
            break;
        case u'\n':
            out.append("\\n");
            break;
        case u'\r':
            out.append("\\r");
            break;
        case u'\t':
            out.append("\\t");
            break;
        default:
            if (u < 0x20)
                out.append(QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')).toLatin1());
            else
                out.append(QString(c).toUtf8());
        }
    }
    out.append('"');
}

void mAppendValue(QByteArray& out, const QVariant& value, int depth);

void mAppendIndent(QByteArray& out, int depth) {
    out.append(QByteArray(depth * 4, ' '));
}

void mAppendObject(QByteArray& out, const QVariantMap& object, int depth) {
    if (object.isEmpty()) {
        out.append("{}");
        return;
    }
    out.append("{\n");
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        mAppendIndent(out, depth + 1);
        mAppendString(out, it.key());
        out.append(": ");
        mAppendValue(out, it.value(), depth + 1);
        out.append(std::next(it) == object.constEnd() ? "\n" : ",\n");
    }
    mAppendIndent(out, depth);
    out.append('}');
}

void mAppendArray(QByteArray& out, const QVariantList& array, int depth) {
    if (array.isEmpty()) {
        out.append("[]");
        return;
    }
    out.append("[\n");
    for (qsizetype i = 0; i < array.size(); ++i) {
        mAppendIndent(out, depth + 1);
        mAppendValue(out, array.at(i), depth + 1);
        out.append(i + 1 == array.size() ? "\n" : ",\n");
    }
    mAppendIndent(out, depth);
    out.append(']');
}

void mAppendValue(QByteArray& out, const QVariant& value, int depth) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out.append("null");
        return;
    case QMetaType::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        out.append(QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        out.append(QByteArray::number(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) {
            out.append("null");
            return;
        }
        QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        // A bare "3" would read back as an integer, and a double getter would then ignore it.
        if (!text.contains('.') && !text.contains('e') && !text.contains('E'))
            text.append(".0");
        out.append(text);
        return;
    }
    case QMetaType::QString:
        mAppendString(out, value.toString());
        return;
    case QMetaType::QVariantMap:
        mAppendObject(out, value.toMap(), depth);
        return;
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        mAppendObject(out, map, depth);
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        mAppendArray(out, value.toList(), depth);
        return;
    default: {
        // Anything else goes the way Qt maps it to JSON; that always ends in one of the types above.
        const QVariant plain = QJsonValue::fromVariant(value).toVariant();
        if (plain.typeId() == value.typeId())
            out.append("null");
        else
            mAppendValue(out, plain, depth);
    }
    }
}

// Reads JSON text that Qt has already accepted, keeping what Qt's reader forgets: whether a number
// was written with a fraction or exponent. Qt turns 3.0 into an integer, and the double getter
// would then refuse a value its own setter wrote.
class NumberKindReader {
public:
    explicit NumberKindReader(const QByteArray& text) : mText(text) {}

    QVariant Value() {
        mSkipSpace();
        const char c = mPeek();
        if (c == '{')
            return mObject();
        if (c == '[')
            return mArray();
        if (c == '"')
            return mString();
        if (c == 't') {
            mPos += 4;
            return true;
        }
        if (c == 'f') {
            mPos += 5;
            return false;
        }
        if (c == 'n') {
            mPos += 4;
            return QVariant::fromValue(nullptr);
        }
        return mNumber();
    }

private:
    char mPeek() const { return mPos < mText.size() ? mText.at(mPos) : '\0'; }

    void mSkipSpace() {
        while (mPos < mText.size() && (mText.at(mPos) == ' ' || mText.at(mPos) == '\t' ||
                                       mText.at(mPos) == '\n' || mText.at(mPos) == '\r'))
            ++mPos;
    }

    QVariantMap mObject() {
        QVariantMap object;
        ++mPos; // {
        mSkipSpace();
        if (mPeek() == '}') {
            ++mPos;
            return object;
        }
        for (;;) {
            mSkipSpace();
            const QString key = mString();
            mSkipSpace();
            ++mPos; // :
            object.insert(key, Value());
            mSkipSpace();
            if (mText.at(mPos++) == '}')
                return object;
        }
    }

    QVariantList mArray() {
        QVariantList array;
        ++mPos; // [
        mSkipSpace();
        if (mPeek() == ']') {
            ++mPos;
            return array;
        }
        for (;;) {
            array.append(Value());
            mSkipSpace();
            if (mText.at(mPos++) == ']')
                return array;
        }
    }

    uint mHex4() {
        const uint code = mText.mid(mPos, 4).toUInt(nullptr, 16);
        mPos += 4;
        return code;
    }

    QString mString() {
        ++mPos; // opening quote
        QByteArray raw;
        QString out;
        const auto flush = [&] {
            out += QString::fromUtf8(raw);
            raw.clear();
        };
        while (mPos < mText.size()) {
            const char c = mText.at(mPos++);
            if (c == '"')
                break;
            if (c != '\\') {
                raw.append(c);
                continue;
            }
            const char e = mText.at(mPos++);
            switch (e) {
            case 'b':
                raw.append('\b');
                break;
            case 'f':
                raw.append('\f');
                break;
            case 'n':
                raw.append('\n');
                break;
            case 'r':
                raw.append('\r');
                break;
            case 't':
                raw.append('\t');
                break;
            case 'u': {
                flush();
                out += QChar(char16_t(mHex4()));
                break;
            }
            default:
                raw.append(e);
                break; // " \ /
            }
        }
        flush();
        return out;
    }

    QVariant mNumber() {
        const qsizetype start = mPos;
        bool fraction = false;
        while (mPos < mText.size()) {
            const char c = mText.at(mPos);
            if (c == '.' || c == 'e' || c == 'E')
                fraction = true;
            else if (!(c == '-' || c == '+' || (c >= '0' && c <= '9')))
                break;
            ++mPos;
        }
        const QByteArray number = mText.mid(start, mPos - start);
        if (!fraction) {
            bool ok = false;
            const qlonglong whole = number.toLongLong(&ok);
            if (ok)
                return whole;
        }
        return number.toDouble();
    }

    const QByteArray& mText;
    qsizetype mPos = 0;
};

} // namespace

PreferencesManager::PreferencesManager(const QString& filePath) : mFile(filePath) {
    QFile file(filePath);
    if (!file.exists())
        return;
    // An existing file that cannot be opened is treated as missing, and moved aside rather than
    // overwritten by the first write.
    if (!file.open(QIODevice::ReadOnly)) {
        mUnreadableFile = true;
        return;
    }
    const QByteArray text = file.readAll();
    file.close();
    mLoad(text);
}

PreferencesManager PreferencesManager::FromJsonText(const QString& text) {
    PreferencesManager manager;
    manager.mLoad(text.toUtf8());
    manager.mUnreadableContent.reset();
    return manager;
}

void PreferencesManager::mLoad(const QByteArray& text) {
    mValues.clear();
    if (text.isEmpty())
        return;
    if (const std::optional<QVariantMap> values = ParseJsonObject(text))
        mValues = *values;
    else
        mUnreadableContent = text;
}

std::optional<QVariantMap> PreferencesManager::ParseJsonObject(const QByteArray& text) {
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return NumberKindReader(body).Value().toMap();
}

QByteArray PreferencesManager::JsonText(const QVariantMap& values) {
    QByteArray out;
    mAppendObject(out, values, 0);
    out.append('\n');
    return out;
}

void PreferencesManager::BeginTransaction() {
    if (mTransactionLevel == 0)
        mSavedValues = mValues;
    ++mTransactionLevel;
}

void PreferencesManager::Commit() {
    // An unpaired Commit would leave the level negative and silence every later write.
    if (mTransactionLevel <= 0)
        return;
    if (--mTransactionLevel == 0) {
        mSavedValues.reset();
        Write();
    }
}

void PreferencesManager::Rollback() {
    if (mTransactionLevel <= 0)
        return;
    if (--mTransactionLevel == 0) {
        if (mSavedValues)
            mValues = *mSavedValues;
        mSavedValues.reset();
    }
}

void PreferencesManager::Write() {
    if (mFile.isEmpty())
        return;
    const QFileInfo info(mFile);
    // A folder removed while the program runs is made again rather than losing every change.
    QDir().mkpath(info.absolutePath());

    QString keptAs;
    QString movedTo;
    if (mUnreadableFile) {
        const QString aside = mFile + QStringLiteral(".bad");
        if (QFileInfo::exists(mFile)) {
            // Leave the file in place until it is safe; an older copy that is a folder stays too.
            const QFileInfo older(aside);
            if (older.exists() && (older.isDir() || !QFile::remove(aside)))
                return;
            if (!QDir().rename(mFile, aside))
                return;
            movedTo = aside;
        }
        mUnreadableFile = false;
    }
    if (mUnreadableContent) {
        keptAs = mFile + QStringLiteral(".bad");
        QSaveFile bad(keptAs);
        if (!bad.open(QIODevice::WriteOnly) || bad.write(*mUnreadableContent) != mUnreadableContent->size() ||
            !bad.commit())
            return; // leave the unreadable file in place until its content is safe
        mUnreadableContent.reset();
    }

    QSaveFile file(mFile);
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray text = JsonText(mValues);
        if (file.write(text) == text.size())
            file.commit();
        else
            file.cancelWriting();
    }

    if (!movedTo.isEmpty())
        Logging::Log(QStringLiteral("Preferences file \"%1\" could not be read; it was moved to \"%2\"")
                         .arg(QDir::toNativeSeparators(mFile), QDir::toNativeSeparators(movedTo)));
    if (!keptAs.isEmpty())
        Logging::Log(
            QStringLiteral("Preferences file \"%1\" was not a JSON object; its content was kept in \"%2\"")
                .arg(QDir::toNativeSeparators(mFile), QDir::toNativeSeparators(keptAs)));
}

QString PreferencesManager::mStoredKey(const QString& key) const {
    if (mValues.contains(key))
        return key;
    for (auto it = mValues.constBegin(); it != mValues.constEnd(); ++it) {
        if (it.key().compare(key, Qt::CaseInsensitive) == 0)
            return it.key();
    }
    return key;
}

QVariant PreferencesManager::mValue(const QString& key) const {
    return mValues.value(mStoredKey(key));
}

bool PreferencesManager::HasKey(const QString& key) const {
    return mValues.contains(mStoredKey(key));
}

void PreferencesManager::mSet(const QString& key, const QVariant& value) {
    BeginTransaction();
    mValues.insert(mStoredKey(key), value);
    Commit();
}

QByteArray PreferencesManager::BinaryValue(const QString& key, const QByteArray& defaultValue) const {
    const QVariant value = mValue(key);
    if (value.typeId() != QMetaType::QString)
        return defaultValue;
    const QString text = value.toString();
    if (text.size() % 2 != 0 || !mIsHex(text))
        return defaultValue;
    return QByteArray::fromHex(text.toLatin1());
}

void PreferencesManager::SetBinaryValue(const QString& key, const QByteArray& value) {
    mSet(key, QString::fromLatin1(value.toHex().toUpper()));
}

bool PreferencesManager::BooleanValue(const QString& key, bool defaultValue) const {
    const QVariant value = mValue(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : defaultValue;
}

void PreferencesManager::SetBooleanValue(const QString& key, bool value) {
    mSet(key, value);
}

RgbaColor PreferencesManager::ColorValue(const QString& key, const RgbaColor& defaultValue) const {
    const QVariant value = mValue(key);
    if (value.typeId() != QMetaType::QString)
        return defaultValue;
    const QString text = value.toString();
    if (text.size() < 8 || !mIsHex(QStringView(text).left(8)))
        return defaultValue;
    const auto byte = [&text](int index) {
        return quint8(QStringView(text).mid(index * 2, 2).toUInt(nullptr, 16));
    };
    return RgbaColor{byte(0), byte(1), byte(2), byte(3)};
}

void PreferencesManager::SetColorValue(const QString& key, const RgbaColor& value) {
    mSet(key, QString::asprintf("%02X%02X%02X%02X", value.Red, value.Green, value.Blue, value.Alpha));
}

QVariantMap PreferencesManager::DictionaryValue(const QString& key, const QVariantMap& defaultValue) const {
    return DictionaryValue(key).value_or(defaultValue);
}

std::optional<QVariantMap> PreferencesManager::DictionaryValue(const QString& key) const {
    const QVariant value = mValue(key);
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return std::nullopt;
}

void PreferencesManager::SetDictionaryValue(const QString& key, const QVariantMap& value) {
    mSet(key, value);
}

double PreferencesManager::DoubleValue(const QString& key, double defaultValue) const {
    const QVariant value = mValue(key);
    return mIsFloatingPoint(value) ? value.toDouble() : defaultValue;
}

void PreferencesManager::SetDoubleValue(const QString& key, double value) {
    mSet(key, value);
}

qint64 PreferencesManager::IntegerValue(const QString& key, qint64 defaultValue) const {
    const QVariant value = mValue(key);
    return mIsInteger(value) ? value.toLongLong() : defaultValue;
}

void PreferencesManager::SetIntegerValue(const QString& key, qint64 value) {
    mSet(key, QVariant(qlonglong(value)));
}

QPointF PreferencesManager::PointValue(const QString& key, const QPointF& defaultValue) const {
    const QVariant value = mValue(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return defaultValue;
    const QVariantMap object = value.toMap();
    const auto left = mNumberMember(object, kLeft);
    const auto top = mNumberMember(object, kTop);
    if (!left || !top)
        return defaultValue;
    return QPointF(*left, *top);
}

void PreferencesManager::SetPointValue(const QString& key, const QPointF& value) {
    const QVariantMap object{{kLeft, value.x()}, {kTop, value.y()}};
    mSet(key, object);
}

QRectF PreferencesManager::RectValue(const QString& key, const QRectF& defaultValue) const {
    const QVariant value = mValue(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return defaultValue;
    const QVariantMap object = value.toMap();
    const auto left = mNumberMember(object, kLeft);
    const auto top = mNumberMember(object, kTop);
    const auto width = mNumberMember(object, kWidth);
    const auto height = mNumberMember(object, kHeight);
    if (!left || !top || !width || !height)
        return defaultValue;
    return QRectF(*left, *top, *width, *height);
}

void PreferencesManager::SetRectValue(const QString& key, const QRectF& value) {
    const QVariantMap object{
        {kLeft, value.x()}, {kTop, value.y()}, {kWidth, value.width()}, {kHeight, value.height()}};
    mSet(key, object);
}

QSizeF PreferencesManager::SizeValue(const QString& key, const QSizeF& defaultValue) const {
    const QVariant value = mValue(key);
    if (value.typeId() != QMetaType::QVariantMap)
        return defaultValue;
    const QVariantMap object = value.toMap();
    const auto width = mNumberMember(object, kWidth);
    const auto height = mNumberMember(object, kHeight);
    if (!width || !height)
        return defaultValue;
    return QSizeF(*width, *height);
}

void PreferencesManager::SetSizeValue(const QString& key, const QSizeF& value) {
    const QVariantMap object{{kWidth, value.width()}, {kHeight, value.height()}};
    mSet(key, object);
}

QString PreferencesManager::StringValue(const QString& key, const QString& defaultValue) const {
    const QVariant value = mValue(key);
    return value.typeId() == QMetaType::QString ? value.toString() : defaultValue;
}

void PreferencesManager::SetStringValue(const QString& key, const QString& value) {
    mSet(key, value);
}

QVariant PreferencesManager::VariantValue(const QString& key, const QVariant& defaultValue) const {
    const QString stored = mStoredKey(key);
    const auto it = mValues.constFind(stored);
    return it == mValues.constEnd() ? defaultValue : it.value();
}

void PreferencesManager::SetVariantValue(const QString& key, const QVariant& value) {
    mSet(key, value);
}

void PreferencesManager::ClearValue(const QString& key) {
    const QString stored = mStoredKey(key);
    if (!mValues.contains(stored))
        return;
    BeginTransaction();
    mValues.remove(stored);
    Commit();
}

void PreferencesManager::ClearAllValues() {
    BeginTransaction();
    mValues.clear();
    Commit();
}
