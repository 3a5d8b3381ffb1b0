#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

class PreferencesManager;

// The application's settings, process-wide, over one PreferencesManager on "Preferences.json" in
// the application-support folder. Safe to call from any thread.
class Preferences {
public:
    static const QString kEnableLoggingKey;
    static const QString kReverseScrollDirectionKey;
    static const QString kStoredCalculationsKey;
    static const QString kReconnectAutomaticallyKey;

    // Creates the shared store on first use.
    static void Init();

    static bool EnableLogging();
    static void SetEnableLogging(bool value);
    static void SetReverseScrollDirection(bool value);
    // Whether a lost instrument is connected again by itself when it comes back; on by default.
    static bool ReconnectAutomatically();
    static void SetReconnectAutomatically(bool value);
    // The stored calculations keyed by instrument serial number; nothing when none are stored.
    static std::optional<QVariantMap> StoredCalculations();
    static void SetStoredCalculations(const QVariantMap& value);

    // Points the shared store at another file (tests); the old store is dropped.
    static void UseFile(const QString& filePath);
    // Drops the shared store; the next use opens the default file again.
    static void Reset();
    static QString FilePath();
    // "Preferences.json" in the application-support folder.
    static QString DefaultFilePath();
};
