#include "SimulatedBench.h"

#include "instrument/CounterTimer.h"
#include "instrument/Wrenbox.h"
#include "sim/SimulatorThread.h"

#include <QtGlobal>

SimulatedBench::SimulatedBench() {
    Wrenbox::ResetSharedState();
    CounterTimer::ResetGoodFrequencyCount();
}

SimulatedBench::~SimulatedBench() {
    for (auto& sim : mSimulators)
        sim->Stop();
}

SimulatorThread* SimulatedBench::AddSimulator(const SimulatorOptions& options) {
    auto sim = std::make_unique<SimulatorThread>(options);
    const QString path = sim->Start();
    if (path.isEmpty())
        qFatal("simulator did not start: %s", qPrintable(sim->ErrorString()));
    mDevices.append(VendorDevice(options.Product + " #" + options.Serial, path));
    mSimulators.push_back(std::move(sim));
    return mSimulators.back().get();
}

void SimulatedBench::AvoidSystemBus() {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wrenbox-test-system-bus");
}
