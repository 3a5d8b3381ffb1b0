#pragma once

#include "support/RgbaColor.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// A key/value store kept in memory and written whole, atomically, to one JSON file after every
// change. Keys match without regard to letter case. Getters fall back to the caller's default when
// a key is absent, null or of the wrong type; setters write at once unless a transaction is open.
class PreferencesManager {
public:
    // Reads the file if it exists; a file that is not a JSON object counts as empty, and its
    // content is kept beside it as "<name>.bad" before the first write replaces it. A file that
    // cannot be read at all counts as missing and is renamed to "<name>.bad" by the first write.
    explicit PreferencesManager(const QString& filePath);
    // A store over JSON text, with no file behind it: writes do nothing.
    static PreferencesManager FromJsonText(const QString& text);

    void BeginTransaction();
    void Commit();
    void Rollback();
    void Write();

    QByteArray BinaryValue(const QString& key, const QByteArray& defaultValue) const;
    void SetBinaryValue(const QString& key, const QByteArray& value);
    bool BooleanValue(const QString& key, bool defaultValue) const;
    void SetBooleanValue(const QString& key, bool value);
    RgbaColor ColorValue(const QString& key, const RgbaColor& defaultValue) const;
    void SetColorValue(const QString& key, const RgbaColor& value);
    QVariantMap DictionaryValue(const QString& key, const QVariantMap& defaultValue) const;
    // The stored dictionary, or nothing when the key holds no dictionary.
    std::optional<QVariantMap> DictionaryValue(const QString& key) const;
    void SetDictionaryValue(const QString& key, const QVariantMap& value);
    double DoubleValue(const QString& key, double defaultValue) const;
    void SetDoubleValue(const QString& key, double value);
    qint64 IntegerValue(const QString& key, qint64 defaultValue) const;
    void SetIntegerValue(const QString& key, qint64 value);
    QPointF PointValue(const QString& key, const QPointF& defaultValue) const;
    void SetPointValue(const QString& key, const QPointF& value);
    QRectF RectValue(const QString& key, const QRectF& defaultValue) const;
    void SetRectValue(const QString& key, const QRectF& value);
    QSizeF SizeValue(const QString& key, const QSizeF& defaultValue) const;
    void SetSizeValue(const QString& key, const QSizeF& value);
    QString StringValue(const QString& key, const QString& defaultValue) const;
    void SetStringValue(const QString& key, const QString& value);
    QVariant VariantValue(const QString& key, const QVariant& defaultValue) const;
    void SetVariantValue(const QString& key, const QVariant& value);

    void ClearValue(const QString& key);
    void ClearAllValues();

    bool HasKey(const QString& key) const;
    QVariantMap Values() const { return mValues; }
    QString FilePath() const { return mFile; }
    qint64 TransactionLevel() const { return mTransactionLevel; }

    // The expanded JSON text Write puts in the file. Whole-number doubles keep a fraction so that
    // they read back as doubles.
    static QByteArray JsonText(const QVariantMap& values);
    // The value of a JSON text, or nothing when it is not a JSON object.
    static std::optional<QVariantMap> ParseJsonObject(const QByteArray& text);

private:
    PreferencesManager() = default;
    void mLoad(const QByteArray& text);
    // The key as stored when one matches without regard to case, else key itself.
    QString mStoredKey(const QString& key) const;
    QVariant mValue(const QString& key) const;
    void mSet(const QString& key, const QVariant& value);

    QString mFile;
    std::optional<QVariantMap> mSavedValues;
    qint64 mTransactionLevel = 0;
    QVariantMap mValues;
    // Content of a file that did not parse, kept until it has been saved beside the file.
    std::optional<QByteArray> mUnreadableContent;
    // The file existed but could not be opened; it is moved aside before the first write.
    bool mUnreadableFile = false;
};
