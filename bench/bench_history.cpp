// The history chart and the recording: memory per hour of history, the time to redraw the "all"
// span after ten minutes and after eight hours of history, and how much of one processor the
// program takes while streaming with the history window at the ten-minute span and a CSV
// recording running.
//
// Usage: bench_history [seconds of streaming]   (default 30)
// The simulator runs as its own process (wrenbox-sim next to this binary) so that its work is not
// counted; without it the in-process simulator is used and the figure includes it.

#include "BenchSimulator.h"
#include "app/SessionWindows.h"
#include "session/InstrumentSession.h"
#include "session/ReadingsHistory.h"
#include "session/ReadingsRecorder.h"
#include "support/Logging.h"
#include "ui/HistoryChartView.h"
#include "ui/HistoryWindow.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QChart>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kSamplesPerHour = 36000;

// A bench-like history: a supply stepping through voltages, a drifting voltmeter, a counter.
void Fill(ReadingsHistory& history, qint64 samples) {
    for (qint64 i = 0; i < samples; ++i) {
        const double t = double(i) / 10.0;
        ReadingsValues v;
        v.fill(std::nanf(""));
        v[ReadingsChannel::VoltmeterResult] =
            float(3.3 + 0.2 * std::sin(t / 60.0) + 0.01 * std::sin(t * 7.0));
        v[ReadingsChannel::SupplyVoltage] = float(1.0 + double((i / 3000) % 10));
        v[ReadingsChannel::SupplyCurrent] = v[ReadingsChannel::SupplyVoltage] / 10.0f;
        v[ReadingsChannel::SupplyPower] =
            v[ReadingsChannel::SupplyVoltage] * v[ReadingsChannel::SupplyCurrent];
        v[ReadingsChannel::Frequency] = float(1000.0 + 5.0 * std::sin(t / 30.0));
        v[ReadingsChannel::DutyCycle] = 50.0f;
        v[ReadingsChannel::OutputOn] = 1.0f;
        history.Append(i * 100, v, i == 0);
    }
}

struct RedrawTimes {
    double decimation = 0; // the lines for both channels alone
    double redraw = 0;     // the chart's redraw and the paint that follows
};

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median times over 25 redraws of the whole history, in milliseconds.
RedrawTimes RedrawMilliseconds(qint64 samples, qsizetype* points) {
    ReadingsHistory history;
    Fill(history, samples);
    HistoryChartView chart(ReadingsChannel::Unit::Volts);
    chart.SetChannels({ReadingsChannel::VoltmeterResult, ReadingsChannel::SupplyVoltage});
    chart.resize(900, 300);
    chart.show();
    QCoreApplication::processEvents();
    std::vector<double> decimation;
    std::vector<double> redraw;
    for (int i = 0; i < 25; ++i) {
        QElapsedTimer timer;
        timer.start();
        for (ReadingsChannel::Id id : chart.Channels())
            (void)history.Decimate(id, 0, history.Last().Time, int(chart.chart()->plotArea().width()));
        decimation.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.start();
        chart.Redraw(history, 0, 0, history.Last().Time);
        chart.viewport()->repaint();
        redraw.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    *points = chart.PointCount();
    return {Median(decimation), Median(redraw)};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    {
        const qint64 before = BenchSimulator::ResidentBytes();
        ReadingsHistory history;
        Fill(history, 8 * kSamplesPerHour);
        const qint64 after = BenchSimulator::ResidentBytes();
        std::printf("memory per hour of history: %.2f MB held by the history, %.2f MB resident growth\n",
                    double(history.ByteSize()) / 8 / 1e6, double(after - before) / 8 / 1e6);
        std::printf("memory for the 24 h bound: %.1f MB\n", double(history.ByteSize()) * 3 / 1e6);
    }
    for (const auto& [name, samples] : {std::pair<const char*, qint64>{"10 minutes", 10 * 60 * 10},
                                        {"8 hours", 8 * kSamplesPerHour},
                                        {"24 hours", 24 * kSamplesPerHour}}) {
        qsizetype points = 0;
        const RedrawTimes t = RedrawMilliseconds(samples, &points);
        std::printf("redraw of the \"all\" span after %s of history: %.2f ms, of which decimation %.2f ms "
                    "(medians of 25, %lld points drawn)\n",
                    name, t.redraw, t.decimation, static_cast<long long>(points));
    }
    std::fflush(stdout);

    QTemporaryDir temporary;
    Logging::SetDestination(temporary.path());
    BenchSimulator simulator;
    const QString port = simulator.Port();
    const bool simulatorInProcess = simulator.InProcess();
    if (port.isEmpty()) {
        std::fprintf(stderr, "no simulated instrument\n");
        return 1;
    }

    const QList<VendorDevice> devices = {VendorDevice("Wrenbox Simulator #SIM0001", port)};
    auto session = std::make_unique<InstrumentSession>([&devices] { return devices; });
    auto window = std::make_unique<MainWindow>(*session);
    window->show();
    HistoryWindow* history = SessionWindows::ShowHistory(*window, *session);
    history->SetSpan(HistoryWindow::Span::TenMinutes);
    ReadingsRecorder& recorder = window->Session().Recorder();
    QString error;
    if (!recorder.StartRecording(temporary.filePath("bench.csv"), &error)) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(error));
        return 1;
    }

    QElapsedTimer wall;
    double cpuAtStart = 0;
    qint64 samplesAtStart = 0;
    QTimer waitForStream;
    waitForStream.setInterval(10);
    QObject::connect(&waitForStream, &QTimer::timeout, [&] {
        if (recorder.History().IsEmpty() ||
            std::isnan(recorder.History().Last().Values[ReadingsChannel::VoltmeterResult]))
            return;
        waitForStream.stop();
        wall.start();
        cpuAtStart = BenchSimulator::ProcessCpuSeconds();
        samplesAtStart = recorder.History().Size();
        QTimer::singleShot(seconds * 1000, &app, [&] {
            const double elapsed = double(wall.elapsed()) / 1000.0;
            const double cpu = BenchSimulator::ProcessCpuSeconds() - cpuAtStart;
            std::printf("streaming with the history window at 10 min and a recording: %.1f s%s\n", elapsed,
                        simulatorInProcess ? " (simulator in process: its work is included)" : "");
            std::printf("cpu share: %.2f %% of one processor\n", 100.0 * cpu / elapsed);
            std::printf("samples per second: %.1f; CSV bytes written: %lld\n",
                        double(recorder.History().Size() - samplesAtStart) / elapsed,
                        static_cast<long long>(QFileInfo(temporary.filePath("bench.csv")).size()));
            std::fflush(stdout);
            recorder.StopRecording();
            QCoreApplication::quit();
        });
    });
    waitForStream.start();
    const int status = app.exec();
    window.reset();
    return status;
}
