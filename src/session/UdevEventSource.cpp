#include "session/UdevEventSource.h"

#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <libudev.h>
#endif

std::unique_ptr<DeviceEventSource> UdevEventSource::Create() {
#ifdef Q_OS_LINUX
    // Without the device manager running, its announcements never come (containers, some
    // minimal systems); the caller then looks for itself.
    if (!QFileInfo::exists(QStringLiteral("/run/udev/control")))
        return nullptr;
    std::unique_ptr<UdevEventSource> source(new UdevEventSource);
    source->mUdev = udev_new();
    if (!source->mUdev)
        return nullptr;
    source->mMonitor = udev_monitor_new_from_netlink(source->mUdev, "udev");
    if (!source->mMonitor ||
        udev_monitor_filter_add_match_subsystem_devtype(source->mMonitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(source->mMonitor) < 0 || udev_monitor_get_fd(source->mMonitor) < 0)
        return nullptr;
    return source;
#else
    return nullptr;
#endif
}

UdevEventSource::~UdevEventSource() {
#ifdef Q_OS_LINUX
    if (mMonitor)
        udev_monitor_unref(mMonitor);
    if (mUdev)
        udev_unref(mUdev);
#endif
}

int UdevEventSource::Descriptor() const {
#ifdef Q_OS_LINUX
    return udev_monitor_get_fd(mMonitor);
#else
    return -1;
#endif
}

DeviceEventSource::Result UdevEventSource::Receive(QString* action, QString* deviceNode) {
#ifdef Q_OS_LINUX
    errno = 0;
    struct udev_device* device = udev_monitor_receive_device(mMonitor);
    if (!device) {
        // The socket does not block: no message, or one from a sender that is not the device
        // manager, which the library drops.
        if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return Result::Nothing;
        // The socket's buffer overflowed: announcements were lost, so anything may have changed.
        if (errno == ENOBUFS) {
            action->clear();
            deviceNode->clear();
            return Result::Event;
        }
        return Result::Ended;
    }
    *action = QString::fromUtf8(udev_device_get_action(device));
    *deviceNode = QString::fromUtf8(udev_device_get_devnode(device));
    udev_device_unref(device);
    return Result::Event;
#else
    Q_UNUSED(action);
    Q_UNUSED(deviceNode);
    return Result::Ended;
#endif
}
