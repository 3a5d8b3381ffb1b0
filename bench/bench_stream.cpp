// Streaming from a simulated instrument at the normal poll rates: how much of one processor the
// program takes and how many readings updates it makes per second, first for the instrument
// session alone (the data path without any window), then with the main window showing it, then
// with a second instrument in a second main window beside it (the share is compared with the
// one window's; the goal is at most twice). Also
// how many allocations the readings path makes on this thread: per refresh of the session's
// readings snapshot, and per handover of an update to its listeners (the window's readouts
// included in the second phase).
//
// Also how often the GUI thread wakes up per second (the event dispatcher's awake signal): every
// wake-up costs more than the little work a reading needs, so the readings should take one each.
//
// Usage: bench_stream [seconds per phase] [--vs-script]   (default 30 s)
// The simulator runs as its own process (wrenbox-sim next to this binary) so that its work is not
// counted; without it the in-process simulator is used and the figure includes it.
// --vs-script: in each phase a Python poller (bench/stream_poller.py, Debian's python3-serial) reads
// a second simulator at the same rates during the same seconds, and the ratio of the program's
// share to the poller's is printed.

#include "BenchSimulator.h"
#include "instrument/CounterTimer.h"
#include "instrument/Wrenbox.h"
#include "session/InstrumentSession.h"
#include "support/Logging.h"
#include "ui/MainWindow.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>

namespace {

// Allocations made by the thread that counts (the GUI thread); an in-process simulator's thread is
// left out.
thread_local bool tCounting = false;
std::atomic<qint64> gAllocations{0};

// Paint events per widget while measuring: a readout should be painted only when its text changed.
class PaintCounter : public QObject {
public:
    bool Counting = false;
    QHash<QString, qint64> Paints;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (Counting && event->type() == QEvent::Paint) {
            const QString name = watched->objectName().isEmpty()
                                     ? QString::fromLatin1(watched->metaObject()->className())
                                     : watched->objectName();
            ++Paints[name];
        }
        return false;
    }

    void Report(const char* phase, double updates) {
        qint64 total = 0;
        QList<std::pair<qint64, QString>> byCount;
        for (auto it = Paints.constBegin(); it != Paints.constEnd(); ++it) {
            total += it.value();
            byCount.append({it.value(), it.key()});
        }
        std::sort(byCount.begin(), byCount.end(), std::greater<>());
        QStringList top;
        for (qsizetype i = 0; i < std::min<qsizetype>(byCount.size(), 8); ++i)
            top.append(QStringLiteral("%1 %2").arg(byCount[i].second).arg(byCount[i].first));
        std::printf("%s: widget paints per readings update: %.2f (%s)\n", phase,
                    updates > 0 ? double(total) / updates : 0.0, qPrintable(top.join(QStringLiteral(", "))));
        Paints.clear();
    }
};

} // namespace

void* operator new(std::size_t size) {
    if (tCounting)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool versusScript = arguments.removeAll(QStringLiteral("--vs-script")) > 0;
    const int seconds = arguments.isEmpty() ? 30 : std::max(1, arguments.first().toInt());

    PaintCounter paints;
    app.installEventFilter(&paints);

    QTemporaryDir logs;
    Logging::SetDestination(logs.path());

    BenchSimulator simulator;
    const QString port = simulator.Port();
    const bool simulatorInProcess = simulator.InProcess();
    if (port.isEmpty()) {
        std::fprintf(stderr, "no simulated instrument\n");
        return 1;
    }

    // The script's own instrument, so that the two never share a port.
    std::unique_ptr<BenchSimulator> scriptSimulator;
    QProcess script;
    const QString poller = QStringLiteral(WRENBOX_BENCH_DIR "/stream_poller.py");
    if (versusScript) {
        scriptSimulator = std::make_unique<BenchSimulator>();
        if (scriptSimulator->Port().isEmpty() || !QFileInfo::exists(poller)) {
            std::fprintf(stderr, "no simulated instrument or no poller for the script\n");
            return 1;
        }
    }

    const QList<VendorDevice> devices = {VendorDevice("Wrenbox Simulator #SIM0001", port)};
    const auto finder = [&devices] { return devices; };

    tCounting = true;

    qint64 wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &app,
                     [&wakeUps] { ++wakeUps; });
    qint64 wakeUpsAtStart = 0;

    // One phase: waits for the first reading, then measures for `seconds`.
    struct Phase {
        const char* name;
        std::function<const Wrenbox*()> instrument;
        std::function<qint64()> updates;
        std::function<void()> end;
    };
    std::unique_ptr<InstrumentSession> session;
    std::unique_ptr<MainWindow> window;
    // The third phase's second instrument, in a window of its own.
    std::unique_ptr<BenchSimulator> secondSimulator;
    std::unique_ptr<InstrumentSession> secondSession;
    std::unique_ptr<MainWindow> secondWindow;
    std::map<std::string, double> shares;
    // Allocations between the first and the last listener of each readings update.
    qint64 handoverAllocations = 0;
    qint64 handovers = 0;
    qint64 allocationsAtHandover = 0;
    const auto countFirst = [&] { allocationsAtHandover = gAllocations.load(); };
    const auto countLast = [&] {
        handoverAllocations += gAllocations.load() - allocationsAtHandover;
        ++handovers;
    };
    const auto reportAllocations = [&](const char* name) {
        constexpr int kRefreshes = 10000;
        const qint64 before = gAllocations.load();
        for (int i = 0; i < kRefreshes; ++i)
            static_cast<void>(session->Readings());
        std::printf("%s: allocations per snapshot refresh: %.3f\n", name,
                    double(gAllocations.load() - before) / kRefreshes);
        std::printf("%s: allocations per readings handover: %.3f (%lld updates)\n", name,
                    handovers ? double(handoverAllocations) / double(handovers) : 0.0,
                    static_cast<long long>(handovers));
        handoverAllocations = handovers = 0;
    };
    QElapsedTimer wall;
    double cpuAtStart = 0;
    qint64 updatesAtStart = 0;
    QTimer waitForStream;
    waitForStream.setInterval(10);
    Phase phase;
    std::function<void()> startWindowPhase;
    std::function<void()> startTwoWindowsPhase;

    const auto measure = [&](Phase p) {
        phase = std::move(p);
        waitForStream.start();
    };
    QObject::connect(&waitForStream, &QTimer::timeout, [&] {
        if (phase.instrument()->Voltmeter()->Voltage().IsNull())
            return;
        waitForStream.stop();
        wall.start();
        cpuAtStart = BenchSimulator::ProcessCpuSeconds();
        updatesAtStart = phase.updates();
        wakeUpsAtStart = wakeUps;
        handoverAllocations = handovers = 0;
        paints.Counting = true;
        if (versusScript)
            script.start(QStringLiteral("/usr/bin/python3"),
                         {poller, scriptSimulator->Port(), QString::number(seconds)});
        QTimer::singleShot(seconds * 1000, &app, [&] {
            const double elapsed = wall.elapsed() / 1000.0;
            const double cpu = BenchSimulator::ProcessCpuSeconds() - cpuAtStart;
            const double updates = double(phase.updates() - updatesAtStart);
            std::printf("%s: streamed for %.1f s%s\n", phase.name, elapsed,
                        simulatorInProcess ? " (simulator in process: its work is included)" : "");
            std::printf("%s: cpu share: %.2f %% of one processor\n", phase.name, 100.0 * cpu / elapsed);
            shares[phase.name] = 100.0 * cpu / elapsed;
            std::printf("%s: readings updates per second: %.1f (at most 20 per instrument)\n", phase.name,
                        updates / elapsed);
            std::printf("%s: wake-ups per second of the GUI thread: %.1f\n", phase.name,
                        double(wakeUps - wakeUpsAtStart) / elapsed);
            reportAllocations(phase.name);
            paints.Counting = false;
            if (window)
                paints.Report(phase.name, updates);
            if (versusScript) {
                // The poller ends on its own after the same number of seconds.
                script.waitForFinished(10000);
                const QStringList answer =
                    QString::fromUtf8(script.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
                const double scriptCpu = answer.value(0).toDouble();
                if (script.exitCode() != 0 || answer.size() < 2 || scriptCpu <= 0) {
                    std::printf("%s: the Python poller failed: %s\n", phase.name,
                                qPrintable(QString::fromUtf8(script.readAllStandardError()).trimmed()));
                } else {
                    const double scriptShare = 100.0 * scriptCpu / seconds;
                    std::printf("%s: the Python poller: cpu share %.2f %% of one processor, %lld answers\n",
                                phase.name, scriptShare, answer.value(1).toLongLong());
                    std::printf("%s: program / poller: %.2f\n", phase.name,
                                (100.0 * cpu / elapsed) / scriptShare);
                }
            }
            std::fflush(stdout);
            phase.end();
        });
    });

    const auto startSession = [&] {
        session = std::make_unique<InstrumentSession>(finder);
        QObject::connect(session.get(), &InstrumentSession::ReadingsChanged, &app, countFirst);
    };
    startWindowPhase = [&] {
        startSession();
        window = std::make_unique<MainWindow>(*session);
        QObject::connect(session.get(), &InstrumentSession::ReadingsChanged, &app, countLast);
        // Showing it connects to the only instrument, as at the program's start.
        window->show();
        measure({"with the main window", [&] { return &session->Instrument(); },
                 [&] { return window->DisplayUpdateCount(); },
                 [&] {
                     window->hide();
                     startTwoWindowsPhase();
                 }});
    };
    // Two instruments, each in a main window of its own, as on a bench with two boxes.
    startTwoWindowsPhase = [&] {
        secondSimulator = std::make_unique<BenchSimulator>();
        if (secondSimulator->Port().isEmpty()) {
            std::printf("two instruments: no second simulated instrument\n");
            QCoreApplication::quit();
            return;
        }
        const QString secondPort = secondSimulator->Port();
        secondSession = std::make_unique<InstrumentSession>([secondPort] {
            return QList<VendorDevice>{VendorDevice("Wrenbox Simulator #SIM0002", secondPort)};
        });
        secondWindow = std::make_unique<MainWindow>(*secondSession);
        window->show();
        secondWindow->show();
        measure({"two instruments, two windows",
                 [&]() -> const Wrenbox* {
                     // Both must stream before the clock starts.
                     if (session->Instrument().Voltmeter()->Voltage().IsNull())
                         return &session->Instrument();
                     return &secondSession->Instrument();
                 },
                 [&] { return window->DisplayUpdateCount() + secondWindow->DisplayUpdateCount(); },
                 [&] {
                     const double one = shares["with the main window"];
                     const double two = shares["two instruments, two windows"];
                     if (one > 0)
                         std::printf("two instruments, two windows: cpu share / one window's: %.2f (goal: at "
                                     "most 2)\n",
                                     two / one);
                     std::fflush(stdout);
                     window->hide();
                     secondWindow->hide();
                     QCoreApplication::quit();
                 }});
    };

    startSession();
    QObject::connect(session.get(), &InstrumentSession::ReadingsChanged, &app, countLast);
    session->Connect(port);
    measure({"session alone", [&] { return &session->Instrument(); },
             [&] { return session->ReadingsUpdateCount(); },
             [&] {
                 QObject::connect(session.get(), &InstrumentSession::Closed, &app, [&] {
                     QTimer::singleShot(0, &app, [&] {
                         session.reset();
                         startWindowPhase();
                     });
                 });
                 session->Close();
             }});

    const int status = app.exec();
    return status;
}
