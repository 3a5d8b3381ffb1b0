#pragma once

#include "support/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Shared by the fuzz targets: how a broken invariant is reported, a strict comparison of the
// values the preferences reader produces, and the process set-up every target needs.
namespace FuzzSupport {

// A broken invariant is a finding: print it and abort, which libFuzzer reports with the input.
[[noreturn]] inline void Fail(const char* what, const QString& detail = QString()) {
    std::fprintf(stderr, "\n*** Invariant broken: %s\n%s\n", what, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

inline void Check(bool condition, const char* what, const QString& detail = QString()) {
    if (!condition)
        Fail(what, detail);
}

// Same type and same value, exactly: numbers to the bit, text to the UTF-16 unit.
inline bool SameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return true;
    case QMetaType::Bool:
        return a.toBool() == b.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
        return a.toLongLong() == b.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return a.toULongLong() == b.toULongLong();
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QString:
        return a.toString() == b.toString();
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto i = x.constBegin(), j = y.constBegin(); i != x.constEnd(); ++i, ++j) {
            if (i.key() != j.key() || !SameValue(i.value(), j.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!SameValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// A short, printable description of a value for a finding's report.
inline QString Describe(const QVariant& value, int depth = 0) {
    if (depth > 4)
        return QStringLiteral("...");
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd() && parts.size() < 20; ++it)
            parts << QStringLiteral("%1: %2").arg(Describe(it.key()), Describe(it.value(), depth + 1));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QMetaType::QVariantList: {
        QStringList parts;
        const QVariantList list = value.toList();
        for (qsizetype i = 0; i < list.size() && i < 20; ++i)
            parts << Describe(list.at(i), depth + 1);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QString: {
        QString shown;
        for (QChar c : value.toString()) {
            if (c.unicode() < 0x20 || c.unicode() > 0x7e)
                shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                shown += c;
        }
        return QLatin1Char('"') + shown + QLatin1Char('"');
    }
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17) + QStringLiteral(" (double)");
    default:
        return value.toString() + QStringLiteral(" (") + QString::fromLatin1(value.typeName()) +
               QLatin1Char(')');
    }
}

// A scratch folder for the life of the process, and logging off: the fuzzed code still builds
// every log line, but nothing is written for each of millions of inputs.
inline QString ScratchFolder() {
    static QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("wrenbox-fuzz-XXXXXX")));
    return folder.path();
}

inline void InitProcess(bool withApplication) {
    static int argc = 1;
    static char name[] = "wrenbox-fuzz";
    static char* argv[] = {name, nullptr};
    if (withApplication && !QCoreApplication::instance())
        new QCoreApplication(argc, argv);
    Preferences::UseFile(QDir(ScratchFolder()).filePath(QStringLiteral("Shared Preferences.json")));
    Preferences::ConnectLogging();
    Preferences::SetEnableLogging(false);
}

} // namespace FuzzSupport
