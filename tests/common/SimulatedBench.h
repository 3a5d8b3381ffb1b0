#pragma once

#include "TestLog.h"
#include "link/VendorDevice.h"
#include "sim/SimulatorOptions.h"

#include <QList>
#include <QStringList>

#include <memory>
#include <vector>

class SimulatorThread;

// What a test against simulated instruments starts from and ends with: a clean protocol state,
// logging into a temporary folder, and the simulators it started on real pseudo-terminals, listed
// as discovery would list them. Destroying it stops every simulator.
class SimulatedBench {
public:
    SimulatedBench();
    ~SimulatedBench();
    SimulatedBench(const SimulatedBench&) = delete;
    SimulatedBench& operator=(const SimulatedBench&) = delete;

    bool IsValid() const { return mLog.IsValid(); }

    // Starts a simulator and lists it as "<product> #<serial>" at its pseudo-terminal.
    SimulatorThread* AddSimulator(const SimulatorOptions& options = {});
    // The listed instruments; a test may take one away (unplugged) or add another by hand.
    QList<VendorDevice>& Devices() { return mDevices; }

    // The messages logged so far, without their timestamps.
    QStringList LogLines() const { return mLog.Messages(); }

    // No system bus for the rest of the test run: the keep-awake request fails the same way on
    // every machine, and a test never keeps a real computer awake.
    static void AvoidSystemBus();

private:
    TestLog mLog;
    std::vector<std::unique_ptr<SimulatorThread>> mSimulators;
    QList<VendorDevice> mDevices;
};
