/*
 * Writes a QVariantMap as indented JSON and reads such text back without losing whether a number
 * was an integer or a double. Writing recurses through mAppendValue, which hands objects and
 * arrays to mAppendObject and mAppendArray with a depth for the four-space indent, and strings to
 * mAppendString. Reading first lets QJsonDocument accept or reject the text, then NumberKindReader
 * walks the same bytes again; it relies on that check, skipping literals by their length and
 * taking separators without testing them.
 */
#include "support/JsonText.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QStringDecoder>

#include <cmath>

namespace {

void mAppendEscaped(QByteArray& out, char16_t u) {
    out.append(QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0')).toLatin1());
}

void mAppendString(QByteArray& out, const QString& text) {
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isSurrogate()) {
            // A character outside the Basic Multilingual Plane is two UTF-16 units and must be
            // encoded as one; a unit without its partner has no UTF-8 form, but an escape keeps it.
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out.append(QStringView(text).mid(i, 2).toUtf8());
                ++i;
            } else {
                mAppendEscaped(out, u);
            }
            continue;
        }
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
                mAppendEscaped(out, u);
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

// Example: {"a": 1} at depth 0 becomes "{", a line "    \"a\": 1" and "}"; members come in the
// map's key order.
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
        // Signed and unsigned kinds are written apart, so an unsigned value above the largest
        // qlonglong keeps all its digits.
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
        // The shortest digits that read back to the same double: 0.1 gives "0.1", and 3.0 gives
        // "3", which becomes "3.0" below; "1e+20" already has an exponent and stays.
        QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        // Qt writes -0.0 as "0"; the sign is part of the value and must come back.
        if (d == 0 && std::signbit(d) && !text.startsWith('-'))
            text.prepend('-');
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
        // Copying into a QVariantMap writes the members in key order rather than hash order.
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
        // An unchanged type means Qt found no JSON form for the value; writing null also keeps the
        // recursion from repeating forever.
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
    // Holds only a reference, so the text must outlive the reader.
    explicit NumberKindReader(const QByteArray& text) : mText(text) {}

    // Dispatches on the first non-space character; true, null and false are skipped by their
    // lengths of 4, 4 and 5.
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
    // Past the end it gives '\0', which matches none of the cases in Value.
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
        // Each round reads key, colon and value, then takes the separator: a comma continues, a
        // closing brace ends the object.
        for (;;) {
            mSkipSpace();
            const QString key = mString();
            mSkipSpace();
            ++mPos; // :
            // With a repeated key the later value replaces the earlier one.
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

    // Plain bytes gather in raw and are decoded together, so a multi-byte UTF-8 character is never
    // split.
    QString mString() {
        ++mPos; // opening quote
        QByteArray raw;
        QString out;
        const auto flush = [&] {
            // QString::fromUtf8 would drop a U+FEFF that begins the piece, as if it were a
            // byte-order mark; inside a string it is text.
            QStringDecoder decode(QStringDecoder::Utf8,
                                  QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            out += decode(raw);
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
                // Flushing first keeps the decoded text in order; two escapes forming a surrogate
                // pair arrive as two units in a row and so form one character.
                flush();
                out += QChar(char16_t(mHex4()));
                break;
            }
            // An escaped quote, backslash or slash stands for itself.
            default:
                raw.append(e);
                break; // " \ /
            }
        }
        flush();
        return out;
    }

    // Example: "3" gives the integer 3, "3.0" and "1e2" give doubles, and an integer too large for
    // qlonglong falls back to a double.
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

QByteArray JsonText::Expanded(const QVariantMap& values) {
    QByteArray out;
    mAppendObject(out, values, 0);
    out.append('\n');
    return out;
}

std::optional<QVariantMap> JsonText::ParseObject(const QByteArray& text) {
    QByteArray body = text;
    // The byte-order mark is removed once, so both readers see the same bytes.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // Qt's reader decides what is valid JSON; ours only walks text it has accepted.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // body outlives the reader, which only refers to it; the document is known to be an object, so
    // toMap loses nothing.
    return NumberKindReader(body).Value().toMap();
}
