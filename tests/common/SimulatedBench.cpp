#include "SimulatedBench.h"

#include "sim/SimulatorThread.h"
#include "support/Preferences.h"

#include <QtGlobal>

SimulatedBench::SimulatedBench() = default;

SimulatedBench::~SimulatedBench() {
    for (auto& sim : mSimulators)
        sim->Stop();
    if (mOwnPreferences)
        Preferences::Reset();
}

SimulatorThread* SimulatedBench::StartSimulator(const SimulatorOptions& options) {
    auto sim = std::make_unique<SimulatorThread>(options);
    if (sim->Start().isEmpty())
        qFatal("simulator did not start: %s", qPrintable(sim->ErrorString()));
    mSimulators.push_back(std::move(sim));
    return mSimulators.back().get();
}

SimulatorThread* SimulatedBench::AddSimulator(const SimulatorOptions& options) {
    SimulatorThread* sim = StartSimulator(options);
    mDevices.append(DeviceOf(sim));
    return sim;
}

SimulatorThread* SimulatedBench::AddSimulator(const QString& serial) {
    SimulatorOptions options;
    options.Serial = serial;
    return AddSimulator(options);
}

VendorDevice SimulatedBench::DeviceOf(const SimulatorThread* sim) {
    const SimulatorOptions& o = sim->Options();
    return VendorDevice(o.Product + " #" + o.Serial, sim->SlavePath(), o.Serial);
}

void SimulatedBench::Unplug(SimulatorThread* sim) {
    mDevices.removeAll(DeviceOf(sim));
    sim->Hangup();
}

void SimulatedBench::UseOwnPreferences() {
    Preferences::UseFile(FilePath("Preferences.json"));
    mOwnPreferences = true;
}

void SimulatedBench::AvoidSystemBus() {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wrenbox-test-system-bus");
}
