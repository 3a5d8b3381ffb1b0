// Test-only program: a session on a simulated instrument, published to the broker at the URL given,
// that prints "CONNECTED" once the broker has it and then runs until it is killed. Never installed.
//   publish_helper <broker URL> <topic prefix> <serial number>

#include "publish/Publisher.h"
#include "session/InstrumentSession.h"
#include "sim/SimulatorThread.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: publish_helper <broker URL> <topic prefix> <serial number>\n");
        return 2;
    }
    SimulatorOptions simOptions;
    simOptions.Serial = args[3];
    SimulatorThread sim(simOptions);
    const QString port = sim.Start();
    if (port.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(sim.ErrorString()));
        return 1;
    }
    InstrumentSession session([&] { return QList<VendorDevice>{}; });
    Publisher publisher(&session);
    QObject::connect(&publisher, &Publisher::StateChanged, [](Publisher::State state, const QString& reason) {
        if (state == Publisher::State::Connected)
            std::printf("CONNECTED\n");
        else if (state == Publisher::State::Unreachable)
            std::printf("UNREACHABLE %s\n", qPrintable(reason));
        std::fflush(stdout);
    });
    PublishOptions options;
    options.Enabled = true;
    options.Url = args[1];
    options.Prefix = args[2];
    QString error;
    if (!publisher.Start(options, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    session.Connect(port);
    return app.exec();
}
