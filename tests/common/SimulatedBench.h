#pragma once

#include "TestLog.h"
#include "link/VendorDevice.h"
#include "sim/SimulatorOptions.h"

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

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

    bool IsValid() const { return mLog.IsValid() && mFolder.isValid(); }

    // Starts a simulator and lists it as "<product> #<serial>" at its pseudo-terminal.
    SimulatorThread* AddSimulator(const SimulatorOptions& options = {});
    // The same for a simulator that differs from the default one by its serial number alone.
    SimulatorThread* AddSimulator(const QString& serial);
    // Starts a simulator without listing it, for one that is found some other way (at a link).
    SimulatorThread* StartSimulator(const SimulatorOptions& options = {});
    // The listed instruments; a test may take one away (unplugged) or add another by hand.
    QList<VendorDevice>& Devices() { return mDevices; }
    // How discovery lists a simulator: its product, its serial number and its pseudo-terminal.
    static VendorDevice DeviceOf(const SimulatorThread* sim);
    // The device goes as it does when its cable is pulled: no longer listed, and its port hangs up.
    void Unplug(SimulatorThread* sim);

    // A file in a temporary folder of the test's own.
    QString FilePath(const QString& name) const { return mFolder.filePath(name); }
    // Settings read from and written to a fresh file in that folder, until the bench goes.
    void UseOwnPreferences();

    // The messages logged so far, without their timestamps.
    QStringList LogLines() const { return mLog.Messages(); }

    // No system bus for the rest of the test run: the keep-awake request fails the same way on
    // every machine, and a test never keeps a real computer awake.
    static void AvoidSystemBus();

private:
    TestLog mLog;
    QTemporaryDir mFolder;
    bool mOwnPreferences = false;
    std::vector<std::unique_ptr<SimulatorThread>> mSimulators;
    QList<VendorDevice> mDevices;
};
