// Exchange rate and CPU cost of the serial engine and instrument object against the simulated
// instrument on a pseudo-terminal:
//   (a) instant replies: exchanges per second and the engine thread's CPU time per exchange,
//       with logging on and off;
//   (b) replies paced at 57,600 baud: the exchange rate achieved as a fraction of what the wire
//       allows for the bytes exchanged (command with its CR plus reply with its CR LF, 10 bits
//       per byte).
// Usage: bench_serial [exchanges]   (default 5000 for (a); (b) uses a fifth of that)

#include "instrument/Wrenbox.h"
#include "sim/SimulatorThread.h"
#include "support/Logging.h"
#include "support/Preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figures {
    int Exchanges = 0;
    double WallSeconds = 0.0;
    double CpuSeconds = 0.0;
    double WireSeconds = 0.0;
    // Per exchange: the time from one reply to the next, and the wire time of that exchange.
    std::vector<double> Durations;
    std::vector<double> Wires;
};

double Median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Runs `exchanges` command/reply exchanges back to back, alternating "M" and "X" the way the poll
// timers would, each written as soon as the previous reply has been handled.
Figures Run(const SimulatorOptions& options, int exchanges, bool logging) {
    Preferences::SetEnableLogging(logging);
    SimulatorThread sim(options);
    const QString path = sim.Start();
    Figures figures;
    if (path.isEmpty()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.ErrorString()));
        return figures;
    }

    Wrenbox box;
    box.setPortName(path);
    if (!box.Open()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return figures;
    }
    QEventLoop loop;
    // Open asked for the device information; its answer starts the measurement.
    int answered = -1;
    qint64 replyBytes = 0;
    const double byteSeconds = options.PaceBaud > 0 ? 10.0 / options.PaceBaud : 0.0;
    QElapsedTimer wall;
    double cpuStart = 0.0;
    qint64 lastReplyNs = 0;
    figures.Durations.reserve(exchanges);
    figures.Wires.reserve(exchanges);
    QObject::connect(&box, &SynchronousSerial::ResponseAvailable, &loop,
                     [&](SynchronousSerial*, const QString& line) {
                         if (answered < 0) {
                             answered = 0;
                             wall.start();
                             cpuStart = ThreadCpuSeconds();
                         } else {
                             ++answered;
                             replyBytes += line.size() + 2;
                             const qint64 now = wall.nsecsElapsed();
                             figures.Durations.push_back(double(now - lastReplyNs) / 1e9);
                             figures.Wires.push_back(double(2 + line.size() + 2) * byteSeconds);
                             lastReplyNs = now;
                         }
                         if (answered == exchanges) {
                             figures.CpuSeconds = ThreadCpuSeconds() - cpuStart;
                             figures.WallSeconds = double(wall.nsecsElapsed()) / 1e9;
                             loop.quit();
                             return;
                         }
                         box.Write(answered % 2 ? QStringLiteral("X") : QStringLiteral("M"), QString());
                     });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    figures.Exchanges = std::max(answered, 0);
    figures.WireSeconds = double(2 * figures.Exchanges + replyBytes) * byteSeconds;
    box.Close();
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    return figures;
}

void Report(const char* title, const Figures& f) {
    if (f.Exchanges == 0 || f.WallSeconds <= 0.0) {
        std::printf("%-34s failed\n", title);
        return;
    }
    std::printf("%-34s %6d exchanges  %9.0f /s  %7.1f us CPU each", title, f.Exchanges,
                f.Exchanges / f.WallSeconds, 1e6 * f.CpuSeconds / f.Exchanges);
    if (f.WireSeconds > 0.0) {
        // The median exchange shows the link itself; the overall figure also carries every stall
        // of a busy machine.
        std::vector<double> ratios;
        for (size_t i = 0; i < f.Durations.size(); ++i)
            ratios.push_back(f.Durations[i] > 0.0 ? f.Wires[i] / f.Durations[i] : 0.0);
        std::printf("  wire fraction %.3f overall, %.3f median exchange", f.WireSeconds / f.WallSeconds,
                    Median(ratios));
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? std::max(10, QByteArray(argv[1]).toInt()) : 5000;

    QTemporaryDir home;
    Preferences::UseFile(home.filePath(QStringLiteral("Preferences.json")));
    Preferences::ConnectLogging();
    Logging::SetDestination(home.filePath(QStringLiteral("Logs")));

    SimulatorOptions instant;
    Report("(a) instant replies, logging off", Run(instant, exchanges, false));
    Report("(a) instant replies, logging on", Run(instant, exchanges, true));

    SimulatorOptions paced;
    paced.PaceBaud = 57600;
    Report("(b) 57600 baud, logging off", Run(paced, exchanges / 5, false));
    Report("(b) 57600 baud, logging on", Run(paced, exchanges / 5, true));
    return 0;
}
