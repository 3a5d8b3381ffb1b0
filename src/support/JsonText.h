#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <optional>

// The preferences file's JSON: written expanded, one member per line, and read back with each
// number's kind as written (3.0 stays a double, 3 an integer), which Qt's own reader forgets.
class JsonText {
public:
    // Whole-number doubles keep a fraction so that they read back as doubles; NaN and infinities,
    // which JSON cannot hold, are written as null.
    static QByteArray Expanded(const QVariantMap& values);
    // The value of a JSON text, or nothing when it is not a JSON object. A UTF-8 byte-order mark
    // is accepted.
    static std::optional<QVariantMap> ParseObject(const QByteArray& text);
};
