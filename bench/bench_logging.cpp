// Throughput and CPU cost of Logging::Log with the day file in a temporary folder on a local disk:
//   distinct lines, each written to the day file before Log returns (the serial traffic case);
//   the same line again and again with the folder set (written every time, nothing pending);
//   the same line again and again before a folder is set (folded into one pending line);
//   any line with "Enable Logging" off (the cost of the gate alone).
// CPU time is the whole process's (user + system, getrusage), so the kernel's share of opening,
// appending and closing the file is included.
// Usage: bench_logging [lines]   (default 20000 per case)

#include "support/Logging.h"
#include "support/Preferences.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Lines in every day file of the folder, to show that the lines really reached the disk.
qint64 LinesOnDisk(const QString& folder) {
    qint64 lines = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            lines += file.readAll().count('\n');
    }
    return lines;
}

void Measure(const char* title, int lines, const std::function<void(int)>& logLine, const QString& folder,
             qint64 expectedOnDisk) {
    const qint64 before = folder.isEmpty() ? 0 : LinesOnDisk(folder);
    QElapsedTimer wall;
    const double cpuStart = ProcessCpuSeconds();
    wall.start();
    for (int i = 0; i < lines; ++i)
        logLine(i);
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpuSeconds = ProcessCpuSeconds() - cpuStart;
    std::printf("%-44s %7d lines  %9.0f lines/s  %6.2f us CPU/line", title, lines,
                wallSeconds > 0 ? lines / wallSeconds : 0.0, cpuSeconds * 1e6 / lines);
    if (!folder.isEmpty()) {
        const qint64 written = LinesOnDisk(folder) - before;
        std::printf("  %lld on disk", static_cast<long long>(written));
        if (written != expectedOnDisk)
            std::printf(" (expected %lld)", static_cast<long long>(expectedOnDisk));
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 20000;

    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    Preferences::UseFile(home.filePath(QStringLiteral("Preferences.json")));
    Preferences::ConnectLogging();
    Preferences::SetEnableLogging(true);
    const QString logs = home.filePath(QStringLiteral("Logs"));

    // Before a folder is set identical lines fold into one pending line and nothing is written.
    Logging::Reset();
    Measure(
        "same line, folded while pending", lines,
        [](int) { Logging::Log(QStringLiteral("Response: *M,1.234,0,0,5.00,0.100,0.0,00")); }, {}, 0);
    Logging::Reset();

    Logging::SetDestination(logs);
    // A typical reply record, made distinct by a counter so that no two lines are alike.
    Measure(
        "distinct lines, written at once", lines,
        [](int i) { Logging::Log(QStringLiteral("Response: *M,1.234,0,0,5.00,0.100,0.0,%1").arg(i)); }, logs,
        lines);
    Measure(
        "same line, written at once (nothing pending)", lines,
        [](int) { Logging::Log(QStringLiteral("Send: M")); }, logs, lines);

    Preferences::SetEnableLogging(false);
    Measure(
        "\"Enable Logging\" off", lines, [](int i) { Logging::Log(QStringLiteral("Send: M %1").arg(i)); },
        logs, 0);
    Preferences::SetEnableLogging(true);
    return 0;
}
