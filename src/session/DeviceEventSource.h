#pragma once

#include <QString>

// Where news of devices coming and going arrives: a descriptor that becomes readable when there is
// some, and a way to take one piece at a time. The system's device manager is one; a test feeds
// its own through a pipe, since tests cannot plug devices.
class DeviceEventSource {
public:
    enum class Result { Event, Nothing, Ended };

    virtual ~DeviceEventSource() = default;

    virtual int Descriptor() const = 0;
    // Takes the next event without waiting: its action ("add", "remove", ...) and device node; an
    // empty action when events were lost. Nothing when none is ready; Ended when the source will
    // never deliver again.
    virtual Result Receive(QString* action, QString* deviceNode) = 0;
};
