/*
 * Lists a folder's log files as rows of the log window's pop-up, and copies part of a log file to
 * another place. List gathers file names and passes them to PopupEntries, which filters and orders
 * them; CopyBytes reads in one-megabyte pieces into a QSaveFile and replaces the target only after
 * every requested byte is written.
 */
#include "support/LogFolder.h"

#include "support/AppSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

QString LogFolder::DefaultPath() {
    return QDir(AppSupport::ApplicationSupportPath()).filePath(QStringLiteral("Logs"));
}

QList<LogFolder::Entry> LogFolder::PopupEntries(const QStringList& fileNames) {
    static const QString kSuffix = QStringLiteral(".log");
    QList<Entry> entries;
    for (const QString& fileName : fileNames) {
        if (!fileName.endsWith(kSuffix, Qt::CaseInsensitive))
            continue;
        QString name = fileName;
        name.remove(kSuffix, Qt::CaseInsensitive);
        entries.append({name, fileName});
    }
    // Example: "a.log", "B.LOG" and "c.txt" give rows a then B ascending, so B then a after the
    // reversal; names equal but for case fall back to a case-sensitive order, which keeps the
    // result fixed.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int order = a.mName.compare(b.mName, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a.mName < b.mName;
    });
    std::reverse(entries.begin(), entries.end());
    return entries;
}

QList<LogFolder::Entry> LogFolder::List(const QString& folder) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return {};
    QStringList names;
    // Links count by what they lead to: a link to a file is listed, a broken link is not.
    const QFileInfoList items = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& item : items)
        names.append(item.fileName());
    return PopupEntries(names);
}

bool LogFolder::CopyBytes(const QString& source, qint64 size, const QString& target, QString* error,
                          const std::atomic<bool>* cancel) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(in.errorString());
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(out.errorString());
    constexpr qint64 kPiece = 1024 * 1024;
    QByteArray buffer(qsizetype(kPiece), Qt::Uninitialized);
    // Counts down from size, not from the file's length, so a longer file is copied only up to
    // size, and a shorter one ends in a read of zero bytes and fails.
    for (qint64 left = size; left > 0;) {
        if (cancel && cancel->load()) {
            // Cancelling the save file makes the commit-free return leave any existing target
            // untouched.
            out.cancelWriting();
            return fail(QStringLiteral("The copy was cancelled."));
        }
        const qint64 got = in.read(buffer.data(), std::min(kPiece, left));
        if (got <= 0) {
            out.cancelWriting();
            return fail(got < 0 ? in.errorString()
                                : QStringLiteral("The log file became shorter while it was copied."));
        }
        if (out.write(buffer.constData(), got) != got) {
            const QString reason = out.errorString();
            out.cancelWriting();
            return fail(reason);
        }
        left -= got;
    }
    // Only the commit puts the new bytes in place of the target.
    if (!out.commit())
        return fail(out.errorString());
    return true;
}
