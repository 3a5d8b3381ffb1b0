// The preferences reader and writer: any file content is read, written and read again, and the
// second reading holds exactly the values of the first (types, numbers to the bit, text to the
// UTF-16 unit); writing those values again gives the same bytes. Every getter answers for every
// key without throwing. Content that is not a JSON object reads as no values and is kept aside.
#include "FuzzSupport.h"
#include "support/PreferencesManager.h"

#include <QDir>
#include <QFile>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>

namespace {

QString FilePath() {
    static const QString path =
        QDir(FuzzSupport::ScratchFolder()).filePath(QStringLiteral("Preferences.json"));
    return path;
}

void WriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        FuzzSupport::Fail("the scratch file cannot be written", path);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        FuzzSupport::Fail("the preferences file cannot be read back", path);
    return file.readAll();
}

// Every getter on the key, with a default that cannot be mistaken for a stored value.
void AskEveryGetter(const PreferencesManager& store, const QString& key) {
    (void)store.BinaryValue(key, QByteArray("default"));
    (void)store.BooleanValue(key, true);
    (void)store.ColorValue(key, RgbaColor{1, 2, 3, 4});
    (void)store.DictionaryValue(key, QVariantMap{{QStringLiteral("default"), true}});
    (void)store.DictionaryValue(key);
    (void)store.DoubleValue(key, -1.5);
    (void)store.IntegerValue(key, -7);
    (void)store.PointValue(key, QPointF(-1, -2));
    (void)store.RectValue(key, QRectF(-1, -2, 3, 4));
    (void)store.SizeValue(key, QSizeF(3, 4));
    (void)store.StringValue(key, QStringLiteral("default"));
    (void)store.VariantValue(key, QStringLiteral("default"));
    (void)store.HasKey(key);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSupport::InitProcess(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = FilePath();
    QFile::remove(path + QStringLiteral(".bad"));
    WriteFile(path, content);

    const PreferencesManager first(path);
    const QVariantMap values = first.Values();
    // The store reads exactly what its own parser makes of the text, or nothing.
    const std::optional<QVariantMap> parsed = PreferencesManager::ParseJsonObject(content);
    FuzzSupport::Check(FuzzSupport::SameValue(values, parsed.value_or(QVariantMap())),
                       "the store holds other values than the text");
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        AskEveryGetter(first, it.key());
        AskEveryGetter(first, it.key().toUpper());
    }
    AskEveryGetter(first, QStringLiteral("Enable Logging"));
    AskEveryGetter(first, QStringLiteral("Stored Calculations"));

    PreferencesManager writer(path);
    writer.Write();
    const QByteArray written = ReadFile(path);
    if (!parsed && !content.isEmpty())
        FuzzSupport::Check(ReadFile(path + QStringLiteral(".bad")) == content,
                           "unreadable content was not kept aside");

    const PreferencesManager second(path);
    FuzzSupport::Check(FuzzSupport::SameValue(second.Values(), values),
                       "values changed in a write and a read",
                       FuzzSupport::Describe(values) + QStringLiteral("\nbecame\n") +
                           FuzzSupport::Describe(second.Values()) + QStringLiteral("\nwritten as\n") +
                           QString::fromUtf8(written.left(2000)));
    FuzzSupport::Check(PreferencesManager::JsonText(second.Values()) == written,
                       "writing the values read back gives other text");
    return 0;
}
