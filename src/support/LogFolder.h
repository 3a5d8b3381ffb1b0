#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// The log folder as the log window sees it: which files its date pop-up offers and in
// what order, and copying a shown file's bytes. Reads only; never writes into the folder.
class LogFolder {
public:
    struct Entry {
        QString mName;     // the row of the pop-up
        QString mFileName; // the file it shows
        bool operator==(const Entry&) const = default;
    };

    // "Logs" in the application-support folder, whether or not it exists.
    static QString DefaultPath();
    // The pop-up's rows from file names: every name ending in ".log" (the last four characters
    // compared without regard to case), shown with every ".log" removed (again without regard to
    // case), newest first: sorted ascending without regard to case, then taken from last to first.
    static QList<Entry> PopupEntries(const QStringList& fileNames);
    // The rows for the files in a folder (links resolved); none when it does not exist.
    static QList<Entry> List(const QString& folder);

    // Copies the first `size` bytes of source to target, replacing target only once all are
    // written (an existing target stays as it was on failure). False with a reason otherwise.
    // `cancel`, when given, is looked at between pieces of a megabyte: once set, the copy stops and
    // the target stays as it was. Safe to run on any thread.
    static bool CopyBytes(const QString& source, qint64 size, const QString& target, QString* error,
                          const std::atomic<bool>* cancel = nullptr);
};
