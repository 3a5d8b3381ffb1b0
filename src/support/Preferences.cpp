#include "support/Preferences.h"

#include "support/AppSupport.h"
#include "support/PreferencesManager.h"

#include <QDir>
#include <QRecursiveMutex>

#include <memory>

const QString Preferences::kEnableLoggingKey = QStringLiteral("Enable Logging");
const QString Preferences::kReverseScrollDirectionKey = QStringLiteral("Reverse Scroll Direction");
const QString Preferences::kStoredCalculationsKey = QStringLiteral("Stored Calculations");
const QString Preferences::kReconnectAutomaticallyKey = QStringLiteral("Reconnect Automatically");

namespace {

const QString kFileName = QStringLiteral("Preferences.json");

struct PreferencesState {
    // Recursive: a write may log, and logging reads "Enable Logging" on the same thread.
    QRecursiveMutex mLock;
    std::unique_ptr<PreferencesManager> mManager;
    bool mInitializing = false;
};

PreferencesState& mState() {
    static PreferencesState state;
    return state;
}

// The shared store, or null while it is being created (a re-entrant call then sees defaults).
// The caller holds the lock.
PreferencesManager* mManager() {
    PreferencesState& state = mState();
    if (!state.mManager && !state.mInitializing) {
        state.mInitializing = true;
        const QString path = Preferences::DefaultFilePath();
        state.mManager = std::make_unique<PreferencesManager>(path);
        state.mInitializing = false;
    }
    return state.mManager.get();
}

} // namespace

QString Preferences::DefaultFilePath() {
    QString folder;
    try {
        folder = AppSupport::ApplicationSupport();
    } catch (...) {
        // Without a writable folder the settings live in memory; writes to this path just fail.
        folder = AppSupport::ApplicationSupportPath();
    }
    return QDir(folder).filePath(kFileName);
}

void Preferences::Init() {
    QMutexLocker locker(&mState().mLock);
    mManager();
}

bool Preferences::EnableLogging() {
    QMutexLocker locker(&mState().mLock);
    const PreferencesManager* manager = mManager();
    return manager ? manager->BooleanValue(kEnableLoggingKey, true) : true;
}

void Preferences::SetEnableLogging(bool value) {
    QMutexLocker locker(&mState().mLock);
    if (PreferencesManager* manager = mManager())
        manager->SetBooleanValue(kEnableLoggingKey, value);
}

void Preferences::SetReverseScrollDirection(bool value) {
    QMutexLocker locker(&mState().mLock);
    if (PreferencesManager* manager = mManager())
        manager->SetBooleanValue(kReverseScrollDirectionKey, value);
}

bool Preferences::ReconnectAutomatically() {
    QMutexLocker locker(&mState().mLock);
    const PreferencesManager* manager = mManager();
    return manager ? manager->BooleanValue(kReconnectAutomaticallyKey, true) : true;
}

void Preferences::SetReconnectAutomatically(bool value) {
    QMutexLocker locker(&mState().mLock);
    if (PreferencesManager* manager = mManager())
        manager->SetBooleanValue(kReconnectAutomaticallyKey, value);
}

std::optional<QVariantMap> Preferences::StoredCalculations() {
    QMutexLocker locker(&mState().mLock);
    const PreferencesManager* manager = mManager();
    return manager ? manager->DictionaryValue(kStoredCalculationsKey) : std::nullopt;
}

void Preferences::SetStoredCalculations(const QVariantMap& value) {
    QMutexLocker locker(&mState().mLock);
    if (PreferencesManager* manager = mManager())
        manager->SetDictionaryValue(kStoredCalculationsKey, value);
}

void Preferences::UseFile(const QString& filePath) {
    QMutexLocker locker(&mState().mLock);
    mState().mManager = std::make_unique<PreferencesManager>(filePath);
}

void Preferences::Reset() {
    QMutexLocker locker(&mState().mLock);
    mState().mManager.reset();
}

QString Preferences::FilePath() {
    QMutexLocker locker(&mState().mLock);
    const PreferencesManager* manager = mManager();
    return manager ? manager->FilePath() : QString();
}
