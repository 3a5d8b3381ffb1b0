// Test-only program: the application object with its last-resort handlers, holding a serial port
// open on each path given (comma-separated, as with several instruments; none when the path is
// "none"), then failing the way the first argument says. Never installed.
//   crash_trigger <mode> <port>[,<port>...] <log folder>
// modes: throw (an exception escapes an event handler), terminate (std::terminate), exit (a library
// calls exit() with the port open), stuck (the event loop hangs while termination signals are
// watched), or a signal name: SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS.

#include "app/App.h"
#include "app/TerminationSignals.h"
#include "link/SynchronousSerial.h"
#include "support/Logging.h"
#include "ui/MessageBox.h"

#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <memory>
#include <unistd.h>
#include <vector>

// Named and kept out of line, so that its frame is the one a logged error names as its place.
namespace crash_trigger {
[[gnu::noinline]] void Fail(const QString& mode) {
    if (mode == "throw")
        throw std::runtime_error("failure for the test");
    if (mode == "terminate")
        std::terminate();
    if (mode == "exit")
        std::exit(1);
    if (mode == "stuck") {
        std::printf("STUCK\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    const QList<QPair<QString, int>> names = {
        {"SIGSEGV", SIGSEGV}, {"SIGBUS", SIGBUS},   {"SIGFPE", SIGFPE}, {"SIGILL", SIGILL},
        {"SIGABRT", SIGABRT}, {"SIGTRAP", SIGTRAP}, {"SIGSYS", SIGSYS}};
    for (const auto& [name, number] : names)
        if (mode == name)
            ::raise(number);
}
} // namespace crash_trigger

int main(int argc, char** argv) {
    App app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    const QString mode = args.at(1);
    Logging::SetDestination(args.at(3));
    MessageBox::SetPresenter(qApp, [](QWidget*, const QString& text) {
        std::printf("MESSAGE: %s\n", qPrintable(QString(text).replace('\n', ' ')));
        std::fflush(stdout);
    });

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::Received, &app, [&app](int) { app.Quit(); });

    std::vector<std::unique_ptr<SynchronousSerial>> ports;
    if (args.at(2) != "none") {
        for (const QString& path : args.at(2).split(',')) {
            auto serial = std::make_unique<SynchronousSerial>();
            serial->setPortName(path);
            serial->setBaudRate(57600);
            if (!serial->Open())
                return 3;
            // A command in flight when the failure comes, as while streaming.
            serial->Write(QStringLiteral("M"), QString());
            ports.push_back(std::move(serial));
        }
        std::printf("OPEN\n");
        std::fflush(stdout);
    }
    QTimer::singleShot(200, &app, [mode] { crash_trigger::Fail(mode); });
    return app.exec();
}
