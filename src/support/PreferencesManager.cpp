#include "support/PreferencesManager.h"

#include "support/JsonText.h"
#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <array>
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

// The numeric members of a stored Point, Rect or Size object, in the order named; nothing when the
// value is not an object or lacks one of them.
template <std::size_t N>
std::optional<std::array<double, N>> mNumberMembers(const QVariant& value,
                                                    const std::array<QString, N>& names) {
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap object = value.toMap();
    std::array<double, N> numbers{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::optional<double> number = mNumberMember(object, names[i]);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    return numbers;
}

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
    return JsonText::ParseObject(text);
}

QByteArray PreferencesManager::JsonText(const QVariantMap& values) {
    return JsonText::Expanded(values);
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
    const auto n = mNumberMembers<2>(mValue(key), {kLeft, kTop});
    return n ? QPointF((*n)[0], (*n)[1]) : defaultValue;
}

void PreferencesManager::SetPointValue(const QString& key, const QPointF& value) {
    const QVariantMap object{{kLeft, value.x()}, {kTop, value.y()}};
    mSet(key, object);
}

QRectF PreferencesManager::RectValue(const QString& key, const QRectF& defaultValue) const {
    const auto n = mNumberMembers<4>(mValue(key), {kLeft, kTop, kWidth, kHeight});
    return n ? QRectF((*n)[0], (*n)[1], (*n)[2], (*n)[3]) : defaultValue;
}

void PreferencesManager::SetRectValue(const QString& key, const QRectF& value) {
    const QVariantMap object{
        {kLeft, value.x()}, {kTop, value.y()}, {kWidth, value.width()}, {kHeight, value.height()}};
    mSet(key, object);
}

QSizeF PreferencesManager::SizeValue(const QString& key, const QSizeF& defaultValue) const {
    const auto n = mNumberMembers<2>(mValue(key), {kWidth, kHeight});
    return n ? QSizeF((*n)[0], (*n)[1]) : defaultValue;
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
