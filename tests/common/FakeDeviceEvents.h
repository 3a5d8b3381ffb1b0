#pragma once

#include "session/DeviceEventSource.h"

#include <QString>

#include <memory>

// Device announcements made by a test, since tests cannot plug devices: each Announce travels
// through a real pipe to the source handed out by TakeSource, as the device manager's would
// through its socket.
class FakeDeviceEvents {
public:
    FakeDeviceEvents();
    ~FakeDeviceEvents();
    FakeDeviceEvents(const FakeDeviceEvents&) = delete;
    FakeDeviceEvents& operator=(const FakeDeviceEvents&) = delete;

    bool IsValid() const { return mWriteEnd >= 0; }
    // The reading side, for a DeviceWatcher; only one is handed out.
    std::unique_ptr<DeviceEventSource> TakeSource();
    // One announcement, such as ("add", "/dev/ttyACM0"); an empty action stands for lost news.
    void Announce(const QString& action, const QString& deviceNode);
    // No more announcements: the source reports its end.
    void End();

private:
    int mReadEnd = -1;
    int mWriteEnd = -1;
};
