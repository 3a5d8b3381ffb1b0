#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <exception>
#include <functional>

class LogMessage;

// Process-wide diagnostic log: one file per UTC day in the destination folder, every line on disk
// before Log returns. Gated by the "Enable Logging" preference, read on every call through a reader
// that the program hands in at start-up (Preferences::ConnectLogging), so that logging knows
// nothing of the preferences store.
class Logging {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using EnabledReader = std::function<bool()>;
    using BudgetReader = std::function<qint64()>;

    // The most the log folder may hold before Cleanup removes whole day files, oldest first.
    static constexpr qint64 kDefaultFolderBudget = qint64(2) * 1024 * 1024 * 1024;
    // Lines that cannot be written are kept up to these bounds; beyond them the oldest are dropped.
    static constexpr qint64 kMaxPendingLines = 10000;
    static constexpr qint64 kMaxPendingBytes = qint64(4) * 1024 * 1024;

    // Records one line; never throws (a line that cannot be written stays pending).
    static void Log(const QString& message);
    // Records an unhandled error with its type name, the place it was thrown and the frames of
    // that throw (StackWalk records them as it is thrown). Called with an error that stands in for
    // the one being handled (inside a catch), the frames of this thread's latest throw; for an
    // error never thrown, the frames of the caller.
    static void Log(const std::exception& error, const QString& caughtIn, const QString& detail);

    // Writes all pending lines; throws std::runtime_error when a file cannot be written.
    static void Flush();
    // Deletes day files older than 30 days, then, while the folder holds more than its budget,
    // whole day files oldest first, never today's; links are never followed. Logs one line naming
    // what the budget removed. Throws when no destination is set. Log calls it by itself when the
    // first line of a new UTC day is logged.
    static void Cleanup();
    // Sets the folder of the day files, creating it; anything else in its place is moved aside
    // (AppSupport::CheckIsFolder). Throws when it cannot be created.
    static void SetDestination(const QString& folder);
    static QString Destination();
    // Start-up: the destination from `folder` (which may throw), then Flush and Cleanup. When the
    // folder cannot be had, logging is off for the rest of the run (what was pending is dropped)
    // and the reason is said once on stderr and returned; empty when logging runs. Never throws.
    static QString Start(const std::function<QString()>& folder);
    static bool IsOffForTheRun();
    // Records a line without asking whether logging is on; it is written with the next line that
    // is. For code that runs while the preferences store opens, which that question would wait for.
    static void Defer(const QString& message);

    // The clock and zone of the timestamps; an empty clock or an invalid zone restore the system's.
    static void SetClock(Clock clock);
    static void SetTimeZone(const QTimeZone& zone);
    // Whether logging is on, asked on every Log and Flush; empty (the default): always on.
    static void SetEnabledReader(EnabledReader reader);
    // The folder budget in bytes, asked by Cleanup; empty or not positive: kDefaultFolderBudget.
    static void SetFolderBudgetReader(BudgetReader reader);
    static qint64 FolderBudget();

    // Forgets the destination and every pending line (tests start from a clean module).
    static void Reset();
    // Lines recorded but not yet written, across all days.
    static qsizetype PendingCount();

    // The day file of an instant: its UTC date as YYYY-MM-DD.log.
    static QString DayFileName(const QDateTime& instant);
    static QString RepeatSummary(qint64 count);
    // The line written when writing resumes after count pending lines were dropped.
    static QString DroppedSummary(qint64 count);
    // The line Cleanup writes after removing day files to keep the folder within its budget.
    static QString FolderBudgetSummary(qint64 budget, qint64 folderSize, const QStringList& removed,
                                       qint64 removedSize);
    // The error form's text from its parts; frames innermost first.
    static QString ErrorText(const QString& typeName, const QString& message, QStringList frames,
                             const QString& caughtIn, const QString& detail);
    // Demangled names of the calling thread's stack frames, innermost first, starting with the
    // caller of this function.
    static QStringList StackFrames();
    static QString TypeName(const std::exception& error);
};
