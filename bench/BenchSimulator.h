#pragma once

#include <QProcess>
#include <QString>

#include <memory>

class SimulatorThread;

// The simulated instrument a benchmark streams from: wrenbox-sim next to the benchmark, as its own
// process so that its work is not counted, or the in-process simulator when that is missing (its
// work is then included). Stops it when destroyed.
class BenchSimulator {
public:
    BenchSimulator();
    ~BenchSimulator();

    // The pseudo-terminal to open; empty when no simulator started.
    QString Port() const { return mPort; }
    bool InProcess() const { return mThread != nullptr; }

    // CPU time of the whole benchmark process so far.
    static double ProcessCpuSeconds();
    // Resident memory of the benchmark process now (0 when it cannot be read).
    static qint64 ResidentBytes();

private:
    QProcess mProcess;
    std::unique_ptr<SimulatorThread> mThread;
    QString mPort;
};
