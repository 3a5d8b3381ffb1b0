// The main window streaming from a simulated instrument at the normal poll rates: how much of one
// processor the program takes and how many display updates it makes per second.
//
// Usage: bench_mainwindow_stream [seconds]   (default 30)
// The simulator runs as its own process (wrenbox-sim next to this binary) so that its work is not
// counted; without it the in-process simulator is used and the figure includes it.

#include "instrument/CounterTimer.h"
#include "instrument/Wrenbox.h"
#include "sim/SimulatorThread.h"
#include "support/Logging.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    QTemporaryDir logs;
    Logging::SetDestination(logs.path());

    QProcess simulatorProcess;
    std::unique_ptr<SimulatorThread> simulatorThread;
    QString port;
    bool simulatorInProcess = false;
    const QString simulatorPath = QCoreApplication::applicationDirPath() + "/wrenbox-sim";
    if (QFileInfo::exists(simulatorPath)) {
        simulatorProcess.start(simulatorPath, {});
        if (simulatorProcess.waitForStarted(5000) && simulatorProcess.waitForReadyRead(5000)) {
            const QString line = QString::fromUtf8(simulatorProcess.readLine()).trimmed();
            if (line.startsWith("PORT "))
                port = line.mid(5);
        }
    }
    if (port.isEmpty()) {
        simulatorThread = std::make_unique<SimulatorThread>();
        port = simulatorThread->Start();
        simulatorInProcess = true;
    }
    if (port.isEmpty()) {
        std::fprintf(stderr, "no simulated instrument\n");
        return 1;
    }

    const QList<VendorDevice> devices = {VendorDevice("Wrenbox Simulator #SIM0001", port)};
    MainWindow window([&devices] { return devices; });
    window.show();

    // Measure only while streaming, from the first reading on.
    QElapsedTimer wall;
    double cpuAtStart = 0;
    qint64 updatesAtStart = 0;
    QTimer waitForStream;
    waitForStream.setInterval(10);
    QObject::connect(&waitForStream, &QTimer::timeout, [&] {
        if (window.Serial1->Voltmeter()->Voltage().IsNull())
            return;
        waitForStream.stop();
        wall.start();
        cpuAtStart = ProcessCpuSeconds();
        updatesAtStart = window.DisplayUpdateCount();
        QTimer::singleShot(seconds * 1000, &app, [&] {
            const double elapsed = wall.elapsed() / 1000.0;
            const double cpu = ProcessCpuSeconds() - cpuAtStart;
            const double updates = double(window.DisplayUpdateCount() - updatesAtStart);
            std::printf("streamed for %.1f s%s\n", elapsed,
                        simulatorInProcess ? " (simulator in process: its work is included)" : "");
            std::printf("cpu share: %.2f %% of one processor\n", 100.0 * cpu / elapsed);
            std::printf("display updates per second: %.1f (at most 20)\n", updates / elapsed);
            window.hide();
            QCoreApplication::quit();
        });
    });
    waitForStream.start();

    const int status = app.exec();
    if (simulatorThread)
        simulatorThread->Stop();
    if (simulatorProcess.state() != QProcess::NotRunning) {
        simulatorProcess.terminate();
        simulatorProcess.waitForFinished(5000);
    }
    return status;
}
