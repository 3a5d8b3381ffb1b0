#include "session/DeviceWatcher.h"

#include "session/DeviceEventSource.h"
#include "session/UdevEventSource.h"
#include "support/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <algorithm>

DeviceWatcher::DeviceWatcher(std::unique_ptr<DeviceEventSource> source, const QStringList& paths,
                             QObject* parent)
    : QObject(parent), mSource(std::move(source)), mPaths(paths) {
    if (mSource) {
        mNotifier = new QSocketNotifier(mSource->Descriptor(), QSocketNotifier::Read, this);
        connect(mNotifier, &QSocketNotifier::activated, this, &DeviceWatcher::Notifier_Activated);
    }

    mLastPresentPaths = mPresentPaths();
    bool allFoldersWatched = true;
    for (const QString& path : mPaths) {
        // A link or node is made and removed in its folder: the folder's changes tell of it.
        const QString folder = QFileInfo(path).absolutePath();
        if (!mFolderWatcher.directories().contains(folder) && !mFolderWatcher.addPath(folder))
            allFoldersWatched = false;
    }
    connect(&mFolderWatcher, &QFileSystemWatcher::directoryChanged, this,
            &DeviceWatcher::FolderWatcher_DirectoryChanged);

    mPollTimer.setInterval(kPollInterval);
    connect(&mPollTimer, &QTimer::timeout, this, &DeviceWatcher::PollTimer_Action);
    // A folder that does not exist yet cannot be watched; the poll looks at its paths instead.
    if (!allFoldersWatched)
        StartPolling();
}

DeviceWatcher::~DeviceWatcher() = default;

std::unique_ptr<DeviceWatcher> DeviceWatcher::ForSystem(const QStringList& paths) {
    std::unique_ptr<DeviceEventSource> source = UdevEventSource::Create();
    const bool announced = source != nullptr;
    auto watcher = std::make_unique<DeviceWatcher>(std::move(source), paths);
    if (!announced)
        watcher->StartPolling();
    return watcher;
}

void DeviceWatcher::SetPollReaders(Reader portSnapshot, Reader terminalNames) {
    mPortSnapshot = std::move(portSnapshot);
    mTerminalNames = std::move(terminalNames);
}

QStringList DeviceWatcher::SystemTerminalNames() {
    return QDir(QStringLiteral("/sys/class/tty"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void DeviceWatcher::StartPolling() {
    if (mPollTimer.isActive())
        return;
    mLastTerminalNames = mTerminalNames ? mTerminalNames() : SystemTerminalNames();
    mPollsSinceListing = 0;
    mLastPorts = mCurrentPorts();
    mLastPresentPaths = mPresentPaths();
    mPollTimer.start();
}

QStringList DeviceWatcher::PortSnapshot(const QList<QSerialPortInfo>& ports) {
    QStringList snapshot;
    for (const QSerialPortInfo& port : ports)
        snapshot.append(port.systemLocation() + QLatin1Char('\n') + port.serialNumber());
    return snapshot;
}

bool DeviceWatcher::PortsDiffer(const QStringList& before, const QStringList& after) {
    QStringList a = before;
    QStringList b = after;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a != b;
}

void DeviceWatcher::Notifier_Activated() {
    bool changed = false;
    QStringList removed;
    for (int i = 0; i < kMaximumEventsPerWake; ++i) {
        QString action;
        QString node;
        const DeviceEventSource::Result result = mSource->Receive(&action, &node);
        if (result == DeviceEventSource::Result::Nothing)
            break;
        if (result == DeviceEventSource::Result::Ended) {
            // A descriptor at its end stays readable: listening on would spin.
            mNotifier->setEnabled(false);
            mNotifier->deleteLater();
            mNotifier = nullptr;
            Logging::Log(QStringLiteral("Device Announcements Ended, Looking Once A Second"));
            StartPolling();
            break;
        }
        // Only arrivals and departures change the list; other news (a changed attribute, a driver
        // bound) does not. An empty action means news was lost.
        if (action.isEmpty() || action == QLatin1String("add") || action == QLatin1String("remove"))
            changed = true;
        if (action == QLatin1String("remove") && !node.isEmpty())
            removed.append(node);
    }
    for (const QString& node : std::as_const(removed))
        emit DeviceRemoved(this, node);
    if (changed)
        emit DevicesChanged(this);
}

void DeviceWatcher::FolderWatcher_DirectoryChanged() {
    // Busy folders such as /tmp change for many other reasons.
    const QSet<QString> present = mPresentPaths();
    if (present == mLastPresentPaths)
        return;
    mReportPaths(present);
    emit DevicesChanged(this);
}

void DeviceWatcher::mReportPaths(const QSet<QString>& present) {
    for (const QString& path : std::as_const(mLastPresentPaths)) {
        if (!present.contains(path))
            emit DeviceRemoved(this, path);
    }
    mLastPresentPaths = present;
}

void DeviceWatcher::PollTimer_Action() {
    // A full listing costs about a thousand system calls on a usual computer, once a second for
    // the whole run; the terminals' names cost one read of a folder. The full listing also comes
    // now and then, for a port that went and came back under its name between two polls.
    const QStringList names = mTerminalNames ? mTerminalNames() : SystemTerminalNames();
    bool changed = false;
    if (names != mLastTerminalNames || ++mPollsSinceListing >= kPollsPerFullListing) {
        mLastTerminalNames = names;
        mPollsSinceListing = 0;
        const QStringList ports = mCurrentPorts();
        changed = PortsDiffer(mLastPorts, ports);
        mLastPorts = ports;
    }
    const QSet<QString> present = mPresentPaths();
    changed = changed || present != mLastPresentPaths;
    mReportPaths(present);
    if (changed)
        emit DevicesChanged(this);
}

QSet<QString> DeviceWatcher::mPresentPaths() const {
    QSet<QString> present;
    for (const QString& path : mPaths) {
        if (QFileInfo::exists(path))
            present.insert(path);
    }
    return present;
}

QStringList DeviceWatcher::mCurrentPorts() const {
    if (mPortSnapshot)
        return mPortSnapshot();
    return PortSnapshot(QSerialPortInfo::availablePorts());
}
