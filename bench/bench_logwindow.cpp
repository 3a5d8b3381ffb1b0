// The log window on a whole-day file: generates a day file of the log format (default
// 750 MB, about 12 million lines: a bench streaming from the instrument for a day) in a temporary
// folder, then measures, with the window shown:
//   first screen: from choosing the day in the pop-up to its first screen of lines painted;
//   end: from the jump to the end (Ctrl+End) to the last lines painted (the index must be complete);
//   find: from asking for a text that occurs once, near the end, with the view at the top, to the
//         line shown;
//   paging: the time to paint a screen at a random place, averaged;
//   resident memory added: the process's resident set after all this, less before choosing the day.
// The file is freshly written, so it is read from the page cache, as a day file of the running
// program would be. The folder is removed at the end. Goals: first screen < 1 s, end and find < 2 s,
// memory < 150 MB.
// Usage: bench_logwindow [--megabytes N] [--show SECONDS]
//   --show keeps the window on screen that long at the end (for a screenshot under Xvfb).

#include "support/LogLineIndex.h"
#include "ui/LogView.h"
#include "ui/logWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstring>

namespace {

qint64 StatusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 ResidentKiB() {
    return StatusKiB("VmRSS");
}

void PrintMemory(const char* when) {
    if (qEnvironmentVariableIsSet("BENCH_MEMORY"))
        std::printf("  %-28s RSS %7.1f MB (anonymous %7.1f MB, file %7.1f MB)\n", when,
                    StatusKiB("VmRSS") / 1024.0, StatusKiB("RssAnon") / 1024.0,
                    StatusKiB("RssFile") / 1024.0);
}

const char* const kTraffic[] = {
    "Send: M",         "Response: *M,1.2345,0,0,5.00,0.100,0.00,0A",
    "Send: X",         "Response: *X,1048576,1000,750,1500",
    "Queue: I0.15",    "Send: I0.15",
    "Response: *I",    "Send: S",
    "Response: *S,00",
};

// Writes lines of the log format until the file holds `bytes`; the line at about `markerAt` of
// the way carries a message found nowhere else. Returns the number of lines.
qint64 GenerateDayFile(const QString& path, qint64 bytes, double markerAt, const char* marker) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    QByteArray block;
    block.reserve(8 * 1024 * 1024 + 4096);
    qint64 written = 0;
    qint64 lines = 0;
    bool markerWritten = false;
    // 145 lines a second, as measured while streaming from the simulator.
    for (double seconds = 0; written + block.size() < bytes; seconds += 1.0 / 145.0) {
        const int whole = int(seconds);
        const long long fraction = (long long)((seconds - whole) * 1e10);
        const char* message = kTraffic[lines % (sizeof kTraffic / sizeof *kTraffic)];
        if (!markerWritten && written + block.size() >= qint64(double(bytes) * markerAt)) {
            message = marker;
            markerWritten = true;
        }
        char line[256];
        const int length =
            std::snprintf(line, sizeof line, "2026-12-12 %02d:%02d:%02d.%010lld CET\t%s\n",
                          (whole / 3600) % 24, (whole / 60) % 60, whole % 60, fraction, message);
        block.append(line, length);
        ++lines;
        if (block.size() >= 8 * 1024 * 1024) {
            file.write(block);
            written += block.size();
            block.clear();
        }
    }
    file.write(block);
    return lines;
}

template <typename Done> double WaitUntil(const QElapsedTimer& since, Done done, int limitMs = 60000) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!done())
            QThread::usleep(200);
    }
    return double(since.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    qint64 megabytes = 750;
    int showSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc)
            megabytes = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--show") == 0 && i + 1 < argc)
            showSeconds = std::atoi(argv[++i]);
    }
    if (showSeconds == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const char* marker = "Unhandled std::runtime_error in Wrenbox::mParse: calibration table is empty";
    const QString dayFile = QDir(folder.path()).filePath(QStringLiteral("2026-12-12.log"));
    QElapsedTimer generation;
    generation.start();
    const qint64 lines = GenerateDayFile(dayFile, megabytes * 1000 * 1000, 0.995, marker);
    if (lines < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(dayFile));
        return 1;
    }
    std::printf("day file: %.0f MB, %lld lines, generated in %.1f s\n",
                double(QFileInfo(dayFile).size()) / 1e6, (long long)lines,
                double(generation.elapsed()) / 1000.0);
    std::fflush(stdout);

    logWindow window(0, 0, folder.path());
    window.show();
    WaitUntil(
        QElapsedTimer(), [] { return true; }, 200);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    const qint64 residentBefore = ResidentKiB();
    PrintMemory("before choosing the day");
    LogView* view = window.LogText;

    // First screen.
    QElapsedTimer clock;
    clock.start();
    window.PopupMenu1->setCurrentIndex(1);
    LogLineIndex* index = view->Index();
    const qint64 rows = view->VisibleLineCount();
    WaitUntil(clock, [&] { return index && (index->LineCount() >= rows || index->IsComplete()); });
    view->viewport()->repaint();
    const double firstScreen = double(clock.nsecsElapsed()) / 1e6;
    const qint64 linesAtFirstScreen = index->LineCount();
    PrintMemory("first screen");

    // Jump to the end.
    clock.restart();
    view->ScrollToEnd();
    WaitUntil(clock, [&] {
        return index->IsComplete() &&
               view->FirstVisibleLine() + view->VisibleLineCount() >= index->LineCount();
    });
    view->viewport()->repaint();
    const double end = double(clock.nsecsElapsed()) / 1e6;
    const bool endShowsLast = view->FirstVisibleLine() + view->VisibleLineCount() >= index->LineCount();
    PrintMemory("end");

    // Paging: screens at random places.
    constexpr int kPages = 200;
    clock.restart();
    QRandomGenerator random(42);
    for (int i = 0; i < kPages; ++i) {
        view->verticalScrollBar()->setValue(int(random.bounded(view->verticalScrollBar()->maximum() + 1)));
        view->viewport()->repaint();
    }
    const double perPage = double(clock.nsecsElapsed()) / 1e6 / kPages;
    PrintMemory("paging");

    // Find, from the top.
    view->ScrollToTop();
    view->SelectLine(0);
    window.ShowFindBar();
    window.FindField->setText(QStringLiteral("unhandled std::runtime_error"));
    int finished = 0;
    bool found = false;
    QObject::connect(&window, &logWindow::FindFinished, &window, [&](bool result) {
        ++finished;
        found = result;
    });
    clock.restart();
    window.FindNext();
    WaitUntil(clock, [&] { return finished > 0; });
    view->viewport()->repaint();
    const double find = double(clock.nsecsElapsed()) / 1e6;
    const bool findOk = found && index->Line(view->SelectionStart()).endsWith(QString::fromLatin1(marker));

    PrintMemory("find");
    const qint64 residentAfter = ResidentKiB();
    std::printf("first screen: %8.1f ms  (%lld lines indexed by then)\n", firstScreen,
                (long long)linesAtFirstScreen);
    std::printf("jump to end:  %8.1f ms  (whole index: %lld lines%s)\n", end, (long long)index->LineCount(),
                endShowsLast ? "" : ", LAST LINE NOT SHOWN");
    std::printf("find near end:%8.1f ms  (line %lld%s)\n", find, (long long)view->SelectionStart(),
                findOk ? "" : ", NOT FOUND");
    std::printf("paint a random screen: %.2f ms on average over %d\n", perPage, kPages);
    std::printf("resident memory added: %.1f MB (%.1f MB before choosing the day, %.1f MB after)\n",
                double(residentAfter - residentBefore) / 1024.0, double(residentBefore) / 1024.0,
                double(residentAfter) / 1024.0);
    std::fflush(stdout);

    if (showSeconds > 0) {
        QElapsedTimer shown;
        shown.start();
        WaitUntil(
            shown, [] { return false; }, showSeconds * 1000);
    }
    window.close();
    return firstScreen < 0 ? 1 : 0;
}
