// wrenbox: the desktop companion of the Wrenbox instrument.

#include "app/TerminationSignals.h"
#include "link/VendorDevice.h"
#include "session/ReadingsRecorder.h"
#include "sim/SimulatorThread.h"
#include "support/AppSupport.h"
#include "support/Logging.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// Points logging at the day files and tidies them, as the application does before any window.
void StartLogging() {
    try {
        Logging::SetDestination(QDir(AppSupport::ApplicationSupport()).filePath(QStringLiteral("Logs")));
        Logging::Flush();
        Logging::Cleanup();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wrenbox: logging is unavailable: %s\n", e.what());
    }
}

struct CommandLine {
    QCommandLineParser Parser;
    QCommandLineOption Simulate{QStringLiteral("simulate"),
                                QStringLiteral("Run the built-in simulated instrument and list it as "
                                               "\"Wrenbox Simulator #SIM0001\".")};
    QCommandLineOption Port{QStringLiteral("port"),
                            QStringLiteral("List the serial device <path> as an instrument."),
                            QStringLiteral("path")};
    QCommandLineOption Record{QStringLiteral("record"),
                              QStringLiteral("Record the readings to the CSV file <file> while running."),
                              QStringLiteral("file")};

    CommandLine() {
        Parser.setApplicationDescription(QStringLiteral("Desktop companion of the Wrenbox instrument."));
        Parser.addHelpOption();
        Parser.addVersionOption();
        Parser.addOption(Simulate);
        Parser.addOption(Port);
        Parser.addOption(Record);
    }
};

// --help and --version only print: they must work without a display.
bool OnlyPrints(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all" ||
            argument == "-v" || argument == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Wrenbox"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WRENBOX_VERSION));
    CommandLine commandLine;
    if (OnlyPrints(argc, argv)) {
        QCoreApplication core(argc, argv);
        commandLine.Parser.process(core); // prints and ends the process
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser& parser = commandLine.Parser;
    const QCommandLineOption& simulate = commandLine.Simulate;
    const QCommandLineOption& port = commandLine.Port;
    parser.process(app);

    StartLogging();

    QList<VendorDevice> additional;
    std::unique_ptr<SimulatorThread> simulator;
    if (parser.isSet(simulate)) {
        simulator = std::make_unique<SimulatorThread>();
        const QString path = simulator->Start();
        if (path.isEmpty()) {
            std::fprintf(stderr, "wrenbox: the simulated instrument did not start: %s\n",
                         qPrintable(simulator->ErrorString()));
            return 1;
        }
        const SimulatorOptions& o = simulator->Options();
        additional.append(VendorDevice(o.Product + QStringLiteral(" #") + o.Serial, path));
    }
    for (const QString& path : parser.values(port))
        additional.append(VendorDevice(QStringLiteral("Wrenbox (%1)").arg(path), path));
    VendorDevice::SetAdditionalDevices(additional);

    MainWindow window;
    if (parser.isSet(commandLine.Record)) {
        const QString path = parser.value(commandLine.Record);
        QString error;
        if (!window.Session().Recorder().StartRecording(path, &error))
            std::fprintf(stderr, "wrenbox: cannot record to %s: %s\n", qPrintable(path), qPrintable(error));
    }
    TerminationSignals terminationSignals;
    QObject::connect(&window, &MainWindow::Closed, &app, [] { QCoreApplication::quit(); });
    QObject::connect(&terminationSignals, &TerminationSignals::Received, &window, [&window](int) {
        // The same orderly path as closing the window: output off, port drained, then the end.
        if (window.IsClosing())
            return;
        if (window.isVisible())
            window.close();
        else
            QCoreApplication::quit();
    });
    window.show();

    const int status = app.exec();
    Logging::Log(QStringLiteral("Finished"));
    if (simulator)
        simulator->Stop();
    return status;
}
