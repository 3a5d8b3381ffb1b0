#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class DeviceEventSource;
class QSerialPortInfo;
class QSocketNotifier;

// Tells when serial devices may have come or gone, so that the list of instruments can be taken
// again. Announcements of the system's device manager are taken as they come; where there are none
// (another system, or no device manager running) the serial ports are compared once a second.
// Paths given by the user count as devices too, present while they exist.
class DeviceWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollInterval = 1000;
    // A full listing of the serial ports is taken when the names of the system's terminals change,
    // and at least once in this many polls.
    static constexpr int kPollsPerFullListing = 10;
    // Announcements taken in one go before the event loop gets its turn again.
    static constexpr int kMaximumEventsPerWake = 64;

    // `source` announces serial devices (null for none); `paths` count as present while they exist.
    explicit DeviceWatcher(std::unique_ptr<DeviceEventSource> source, const QStringList& paths = {},
                           QObject* parent = nullptr);
    ~DeviceWatcher() override;

    // The device manager's announcements where they come, otherwise the poll.
    static std::unique_ptr<DeviceWatcher> ForSystem(const QStringList& paths);

    // Compares the serial ports once a second from now on.
    void StartPolling();
    // One poll now, as the timer would (tests).
    void PollNow() { PollTimer_Action(); }
    bool IsPolling() const { return mPollTimer.isActive(); }
    bool HasEventSource() const { return mNotifier != nullptr; }

    // The serial ports as the poll compares them: each one's location and serial number.
    static QStringList PortSnapshot(const QList<QSerialPortInfo>& ports);
    // True when two snapshots describe different sets of ports, whatever their order.
    static bool PortsDiffer(const QStringList& before, const QStringList& after);

    // What the poll reads (for tests): the port snapshot, which is costly (every terminal's files
    // in /sys), and the names of the system's terminals, which are cheap (one folder) and change
    // whenever a port comes or goes. By default the system's.
    using Reader = std::function<QStringList()>;
    void SetPollReaders(Reader portSnapshot, Reader terminalNames);
    static QStringList SystemTerminalNames();

signals:
    // A device is known to have gone, even if it is back by the time the list is taken: raised
    // before the DevicesChanged that follows.
    void DeviceRemoved(DeviceWatcher* sender, const QString& deviceNode);
    void DevicesChanged(DeviceWatcher* sender);

private:
    void Notifier_Activated();
    void FolderWatcher_DirectoryChanged();
    void PollTimer_Action();
    QSet<QString> mPresentPaths() const;
    void mReportPaths(const QSet<QString>& present);
    QStringList mCurrentPorts() const;

    std::unique_ptr<DeviceEventSource> mSource;
    QSocketNotifier* mNotifier = nullptr;
    QStringList mPaths;
    QSet<QString> mLastPresentPaths;
    QFileSystemWatcher mFolderWatcher;
    QTimer mPollTimer;
    QStringList mLastPorts;
    QStringList mLastTerminalNames;
    int mPollsSinceListing = 0;
    Reader mPortSnapshot;
    Reader mTerminalNames;
};
