// The calculation runner with its window shown: the cost of one whole tick (three formulas run and
// sent, three keyword lists and the labels refreshed), then the program's share of one processor
// while it streams from a simulated instrument with the main window and the calculation window
// shown and three formulas driving the instrument. Goals: a tick under 1 ms, a share under 4 %.
//
// Usage: bench_calculationwindow [seconds of streaming]   (default 30)
// The simulator runs as its own process (wrenbox-sim next to this binary) so that its work is not
// counted; without it the in-process simulator is used and the figure includes it.

#include "BenchSimulator.h"
#include "instrument/Voltmeter.h"
#include "instrument/Wrenbox.h"
#include "session/CalculationRunner.h"
#include "session/InstrumentSession.h"
#include "support/Logging.h"
#include "support/Preferences.h"
#include "ui/CalculationWindow.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double ThreadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    QTemporaryDir folder;
    Logging::SetDestination(folder.path());
    Preferences::UseFile(folder.filePath("Preferences.json"));

    BenchSimulator simulator;
    const QString port = simulator.Port();
    const bool simulatorInProcess = simulator.InProcess();
    if (port.isEmpty()) {
        std::fprintf(stderr, "no simulated instrument\n");
        return 1;
    }

    const QList<VendorDevice> devices = {VendorDevice("Wrenbox Simulator #SIM0001", port)};
    InstrumentSession session([&devices] { return devices; });
    CalculationWindow calculations(session);
    MainWindow main(session);
    main.SetCalculationWindow(&calculations);
    main.show();

    QTimer waitForStream;
    waitForStream.setInterval(10);
    QObject::connect(&waitForStream, &QTimer::timeout, [&] {
        if (session.Readings()[ChannelCatalogue::VoltmeterInput].IsNull() ||
            main.currentSerialNumber().isEmpty())
            return;
        waitForStream.stop();

        main.showCalcWindow();
        auto* window = dynamic_cast<CalculationWindow*>(main.CalculationWindow());
        window->FormulaField(CalculationRunner::Threshold)->setText("frequency / 1000 + voltage / 10");
        window->FormulaField(CalculationRunner::OutputVoltage)
            ->setText("min(voltage * 2, pwrextvoltage - 1)");
        window->FormulaField(CalculationRunner::OutputCurrent)->setText("0.8 + pwrcurrent / 10");
        for (auto section : {CalculationRunner::Threshold, CalculationRunner::OutputVoltage,
                             CalculationRunner::OutputCurrent})
            window->EnabledCheckbox(section)->setChecked(true);
        main.PowerSupplyOn->setChecked(true);

        // One whole tick, timed one by one between the event loop's own work.
        CalculationRunner& runner = main.Session().Calculations();
        std::vector<double> micros;
        std::vector<double> cpuMicros;
        QTimer ticker;
        ticker.setInterval(2);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            QElapsedTimer t;
            const double cpu = ThreadCpuMicroseconds();
            t.start();
            runner.Tick();
            micros.push_back(t.nsecsElapsed() / 1000.0);
            cpuMicros.push_back(ThreadCpuMicroseconds() - cpu);
        });
        ticker.start();
        QElapsedTimer span;
        span.start();
        while (micros.size() < 2000 && span.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ticker.stop();
        // Wall time includes whatever else the machine did meanwhile; processor time is the tick's own.
        const auto report = [](const char* what, std::vector<double>& values) {
            std::sort(values.begin(), values.end());
            double sum = 0;
            for (double v : values)
                sum += v;
            std::printf("tick with the window shown, %s: %zu ticks, mean %.1f us, median %.1f us, "
                        "99th %.1f us (goal under 1000 us)\n",
                        what, values.size(), sum / double(values.size()), values[values.size() / 2],
                        values[values.size() * 99 / 100]);
        };
        report("wall time", micros);
        report("processor time", cpuMicros);
        std::fflush(stdout);

        const double cpuAtStart = BenchSimulator::ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QTimer::singleShot(seconds * 1000, &app, [&app, cpuAtStart, wall, simulatorInProcess] {
            const double elapsed = wall.elapsed() / 1000.0;
            const double cpu = BenchSimulator::ProcessCpuSeconds() - cpuAtStart;
            std::printf("streaming with both windows and three formulas sending: %.1f s%s\n", elapsed,
                        simulatorInProcess ? " (simulator in process: its work is included)" : "");
            std::printf("streaming with both windows and three formulas sending: cpu share %.2f %% of one "
                        "processor (goal under 4 %%)\n",
                        100.0 * cpu / elapsed);
            std::fflush(stdout);
            app.quit();
        });
    });
    waitForStream.start();

    const int status = app.exec();
    main.PowerSupplyOn->setChecked(false);
    return status;
}
