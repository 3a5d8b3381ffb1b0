#pragma once

#include <QString>

#include <exception>

// Process-wide diagnostic log: one file per UTC day in the destination folder, every line on disk
// before Log returns. Gated by the "Enable Logging" preference, read on every call.
class Logging {
public:
    // Records one line; never throws (a line that cannot be written stays pending).
    static void Log(const QString& message);
    // Records an unhandled error with its type name, location and stack frames.
    static void Log(const std::exception& error, const QString& caughtIn, const QString& detail);

    // Writes all pending lines; throws std::runtime_error when a file cannot be written.
    static void Flush();
    // Deletes day files older than 30 days; throws when no destination is set.
    static void Cleanup();
    // Sets the folder of the day files, creating it; throws when it cannot be created.
    static void SetDestination(const QString& folder);
    static QString Destination();
};
