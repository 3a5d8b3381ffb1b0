#include "app/InstrumentAssembly.h"

#include "publish/Publisher.h"
#include "remote/RemoteControl.h"
#include "session/InstrumentBench.h"
#include "session/InstrumentSession.h"
#include "support/Logging.h"

std::unique_ptr<InstrumentAssembly> InstrumentAssembly::Assemble(InstrumentBench& bench,
                                                                 const SessionFactory& makeSession,
                                                                 RemoteControl* remote, int number) {
    std::unique_ptr<InstrumentSession> session =
        makeSession ? makeSession() : std::make_unique<InstrumentSession>();
    if (!session)
        return nullptr;
    InstrumentSession& added = bench.Add(std::move(session));
    return std::unique_ptr<InstrumentAssembly>(new InstrumentAssembly(bench, added, remote, number));
}

InstrumentAssembly::InstrumentAssembly(InstrumentBench& bench, InstrumentSession& session,
                                       RemoteControl* remote, int number)
    : mBench(bench), mSession(&session), mRemote(remote), mNumber(number) {
    // A remote control made on the bench serves the session already.
    if (mRemote)
        mRemote->AddSession(session);
}

InstrumentAssembly::~InstrumentAssembly() {
    LeaveRemoteControl();
    mPublisher.reset();
    mBench.Remove(*mSession);
}

void InstrumentAssembly::LeaveRemoteControl() {
    if (mRemote)
        mRemote->RemoveSession(*mSession);
    mRemote = nullptr;
}

Publisher& InstrumentAssembly::Publishing() {
    if (!mPublisher)
        mPublisher = std::make_unique<Publisher>(mSession);
    return *mPublisher;
}

bool InstrumentAssembly::ApplyPublishing(PublishOptions options, QString* error) {
    // A broker drops the older of two connections with one client name.
    if (mNumber > 1)
        options.ClientId = options.EffectiveClientId() + QLatin1Char('-') + QString::number(mNumber);
    const bool running = mPublisher && mPublisher->CurrentState() != Publisher::State::Off;
    if (!running && !options.Enabled)
        return true;
    Publisher& publisher = Publishing();
    if (running) {
        PublishOptions sameRate = options;
        sameRate.Rate = publisher.Options().Rate;
        if (sameRate == publisher.Options()) {
            publisher.SetRate(options.Rate);
            return true;
        }
    }
    QString message;
    if (publisher.Start(options, &message))
        return true;
    Logging::Log(QStringLiteral("MQTT Publishing did not start: ") + message);
    if (error)
        *error = message;
    return false;
}
