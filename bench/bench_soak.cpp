// The instrument session streaming from the simulator for a long time while faults come in
// rotation: replies in small pieces, garbage lines, a slow instrument, stalls, and hang-ups with a
// new instrument plugged in. Each phase switches the supply on, and each let-go must leave the
// switch-off as the last switch command the instrument heard.
//
// Usage: bench_soak [seconds]   (default 600; phases of 20 s)
// Reports resident memory at the start and the end, CPU share, log bytes per minute, commands per
// second and every unexpected event. A benchmark: it prints, it never fails a build.
// The history of the readings grows by design (up to its 24-hour bound), so memory is also given
// apart from the history's own bytes, measured from the end of the first phase (once every code
// path and buffer has been used once), with a line every 5 minutes to show the trend.

#include "BenchSimulator.h"
#include "instrument/Wrenbox.h"
#include "session/InstrumentSession.h"
#include "session/ReadingsRecorder.h"
#include "sim/SimulatorThread.h"
#include "support/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int kPhaseSeconds = 20;

double ResidentMegabytes() {
    return double(BenchSimulator::ResidentBytes()) / 1e6;
}

qint64 FolderBytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

struct Fault {
    const char* name;
    SimulatorOptions options;
    // A control line sent halfway through the phase ("" for none).
    const char* midway;
};

QList<Fault> Faults() {
    SimulatorOptions split;
    split.SplitReplies = true;
    SimulatorOptions garbage;
    garbage.GarbageEvery = 7;
    SimulatorOptions slow;
    slow.ReplyDelayMs = 150;
    return {{"healthy", {}, ""}, {"split replies", split, ""},      {"garbage", garbage, ""},
            {"slow", slow, ""},  {"stall 1.5 s", {}, "stall 1500"}, {"hang-up", {}, "hangup"}};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(kPhaseSeconds, atoi(argv[1])) : 600;

    QTemporaryDir logs;
    Logging::SetDestination(logs.path());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wrenbox-bench-system-bus");

    const QList<Fault> faults = Faults();
    std::unique_ptr<SimulatorThread> simulator;
    InstrumentSession session([&simulator] {
        return simulator
                   ? QList<VendorDevice>{VendorDevice("Wrenbox Simulator #SIM0001", simulator->SlavePath())}
                   : QList<VendorDevice>{};
    });

    int phase = 0;
    int unexpected = 0;
    int letGoes = 0;
    qint64 commands = 0;
    int losses = 0;
    QObject::connect(&session, &InstrumentSession::ContactLostChanged, &app,
                     [&](InstrumentSession*, bool lost) { losses += lost ? 1 : 0; });

    const auto report = [&](const QString& what) {
        ++unexpected;
        std::printf("unexpected: %s\n", qPrintable(what));
        std::fflush(stdout);
    };
    // Ends the current phase: lets go, checks the record, counts the commands.
    const auto endPhase = [&] {
        session.LetGo();
        if (!simulator)
            return;
        const bool hungUp = simulator->IsHungUp();
        QElapsedTimer wait;
        wait.start();
        while (session.Instrument().IsOpen() && wait.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QStringList record = simulator->ReceivedCommands();
        commands += record.size();
        ++letGoes;
        if (!hungUp && record.lastIndexOf(QStringLiteral("P0")) < record.lastIndexOf(QStringLiteral("P1")))
            report(QStringLiteral("phase %1 (%2): the switch-off is not the last switch command")
                       .arg(phase)
                       .arg(QString::fromLatin1(faults[phase % faults.size()].name)));
        simulator->Stop();
        simulator.reset();
    };
    const auto startPhase = [&] {
        const Fault& fault = faults[phase % faults.size()];
        simulator = std::make_unique<SimulatorThread>(fault.options);
        if (simulator->Start().isEmpty()) {
            report(QStringLiteral("the simulator did not start"));
            return;
        }
        const int lostBefore = losses;
        session.Connect(simulator->SlavePath());
        if (!session.IsConnected())
            report(QStringLiteral("phase %1: not connected").arg(phase));
        QTimer::singleShot(2000, &app, [&session] { session.SetOutputOn(true); });
        if (*fault.midway) {
            const QString line = QString::fromLatin1(fault.midway);
            QTimer::singleShot(kPhaseSeconds * 500, &app, [&simulator, line] {
                if (simulator)
                    simulator->ApplyControlLine(line);
            });
        }
        // Losses are expected only where the phase causes them.
        QTimer::singleShot(kPhaseSeconds * 1000 - 100, &app, [&, lostBefore, fault] {
            const bool expected = *fault.midway != 0;
            if (!expected && losses != lostBefore)
                report(QStringLiteral("phase %1 (%2): contact lost")
                           .arg(phase)
                           .arg(QString::fromLatin1(fault.name)));
        });
    };

    const auto historyMegabytes = [&session] {
        return double(session.Recorder().History().ByteSize()) / 1e6;
    };
    const double memoryAtStart = ResidentMegabytes();
    double warmMemory = 0;
    double warmHistory = 0;
    const auto printMemory = [&](double elapsedSeconds) {
        const double resident = ResidentMegabytes();
        const double history = historyMegabytes();
        std::printf("%5.0f s: resident %.2f MB, history %.2f MB, resident apart from the history %.2f MB\n",
                    elapsedSeconds, resident, history, resident - history);
        std::fflush(stdout);
    };
    const double cpuAtStart = BenchSimulator::ProcessCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    startPhase();
    QTimer phases;
    phases.setInterval(kPhaseSeconds * 1000);
    QObject::connect(&phases, &QTimer::timeout, &app, [&] {
        endPhase();
        ++phase;
        if (phase == 1) {
            warmMemory = ResidentMegabytes();
            warmHistory = historyMegabytes();
            printMemory(wall.elapsed() / 1000.0);
        } else if (phase % (300 / kPhaseSeconds) == 0) {
            printMemory(wall.elapsed() / 1000.0);
        }
        if (wall.elapsed() >= qint64(seconds) * 1000) {
            phases.stop();
            QCoreApplication::quit();
            return;
        }
        startPhase();
    });
    phases.start();
    app.exec();

    const double elapsed = wall.elapsed() / 1000.0;
    std::printf("soaked for %.0f s in %d phases (%d let-goes, %d contact losses)\n", elapsed, phase, letGoes,
                losses);
    const double memoryAtEnd = ResidentMegabytes();
    std::printf("resident memory: %.1f MB at the start, %.2f MB after the first phase, %.2f MB at the end\n",
                memoryAtStart, warmMemory, memoryAtEnd);
    std::printf("growth after the first phase: %.2f MB, of which the history of the readings %.2f MB; "
                "%.2f MB apart from the history\n",
                memoryAtEnd - warmMemory, historyMegabytes() - warmHistory,
                (memoryAtEnd - warmMemory) - (historyMegabytes() - warmHistory));
    std::printf("cpu share: %.2f %% of one processor (the simulator's thread included)\n",
                100.0 * (BenchSimulator::ProcessCpuSeconds() - cpuAtStart) / elapsed);
    std::printf("log: %.0f kB per minute\n", double(FolderBytes(logs.path())) / 1024.0 / (elapsed / 60.0));
    std::printf("commands per second: %.1f\n", double(commands) / elapsed);
    std::printf("unexpected events: %d\n", unexpected);
    return 0;
}
