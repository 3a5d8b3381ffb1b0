// wrenbox-sim: the simulated instrument on a pseudo-terminal, for trying the program, the tests and
// for talking to by hand. Prints "PORT <path>" first, then serves until SIGINT or SIGTERM.

#include "sim/SimulatedInstrument.h"
#include "sim/SimulatorOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Holds the signal pipe: the handler writes to the second end and the event loop watches the
// first; both stay -1 if pipe() fails, in which case no handler is installed.
int gSignalPipe[2] = {-1, -1};

// Only write() is called here because it is async-signal-safe and Qt calls are not; the result is
// discarded, since one byte waiting in the pipe is already enough to make the loop quit.
void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wrenbox-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WRENBOX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated Wrenbox instrument on a pseudo-terminal. Prints \"PORT <path>\" first, "
                       "then serves until interrupted.\n\nControl lines read on standard input while "
                       "running:\n") +
        SimulatorOptions::ControlLinesHelp());
    parser.addHelpOption();
    parser.addVersionOption();
    SimulatorOptions::AddTo(parser);
    parser.process(app);

    SimulatorOptions options;
    QString error;
    // Bad options exit with status 2, while a failure to open the instrument exits with 1.
    if (!SimulatorOptions::FromParser(parser, &options, &error)) {
        std::fprintf(stderr, "wrenbox-sim: %s\n", qPrintable(error));
        return 2;
    }

    SimulatedInstrument instrument(options);
    if (!instrument.Open()) {
        std::fprintf(stderr, "wrenbox-sim: %s\n", qPrintable(instrument.ErrorString()));
        return 1;
    }
    std::printf("PORT %s\n", qPrintable(instrument.SlavePath()));
    // Flushing is needed because stdout on a pipe is fully buffered, and a reader waiting for the
    // PORT line would otherwise not see it before serving starts.
    std::fflush(stdout);

    // Signals arrive through a pipe so that the event loop ends cleanly and the record file is closed.
    if (::pipe(gSignalPipe) == 0) {
        // Close-on-exec keeps both pipe ends out of any process this one executes.
        fcntl(gSignalPipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(gSignalPipe[1], F_SETFD, FD_CLOEXEC);
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        // The notifier is parented to the application, so it is deleted with it.
        auto* signalNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(signalNotifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    }

    QObject::connect(&instrument, &SimulatedInstrument::HungUp, &app, [] {
        std::printf("HANGUP\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });

    // Control lines; at the end of input (for instance </dev/null) the simulator keeps serving.
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QByteArray pending;
    // The lambda captures pending, instrument and input by reference; all of them live until
    // app.exec() returns.
    QObject::connect(input, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Disabling the notifier matters at end of input or on error, because a descriptor at end
        // of file stays readable and would fire without end.
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        // Bytes are gathered until a newline arrives: reading "a\nbc" applies "a" and keeps "bc"
        // for the next read, and a final line with no newline is never applied.
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pending.left(end));
            pending.remove(0, end + 1);
            QString problem;
            if (!instrument.ApplyControlLine(line, &problem))
                std::fprintf(stderr, "wrenbox-sim: %s\n", qPrintable(problem));
        }
    });

    return app.exec();
}
