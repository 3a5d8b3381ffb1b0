#pragma once

#include "session/DeviceEventSource.h"

#include <memory>

struct udev;
struct udev_monitor;

// Serial devices coming and going as the system's device manager announces them, once it has
// made their device nodes, over a netlink socket.
class UdevEventSource : public DeviceEventSource {
public:
    // Null where there is no device manager to listen to (another system, or none running).
    static std::unique_ptr<DeviceEventSource> Create();

    ~UdevEventSource() override;
    UdevEventSource(const UdevEventSource&) = delete;
    UdevEventSource& operator=(const UdevEventSource&) = delete;

    int Descriptor() const override;
    Result Receive(QString* action, QString* deviceNode) override;

private:
    UdevEventSource() = default;

    struct udev* mUdev = nullptr;
    struct udev_monitor* mMonitor = nullptr;
};
