#pragma once

#include "publish/PublishOptions.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class InstrumentBench;
class InstrumentSession;
class Publisher;
class RemoteControl;

// One instrument of the program as the windowed and the headless program both put it together:
// its session (on the program's bench, where remote control finds it), and its publisher to an
// MQTT broker. Destroyed in the one safe order: its remote endpoints close first (their clients'
// drop rules still reach a live session), then the publisher tells the broker the session's last
// state, then the session leaves the bench and ends.
class InstrumentAssembly {
public:
    using SessionFactory = std::function<std::unique_ptr<InstrumentSession>()>;

    // Makes the session with `makeSession` (by default one on discovery) and puts it on `bench`.
    // `number` counts the instruments the program has assembled, from 1: it keeps two publishers'
    // client names apart. Null when the factory makes no session.
    static std::unique_ptr<InstrumentAssembly>
    Assemble(InstrumentBench& bench, const SessionFactory& makeSession, RemoteControl* remote, int number);
    ~InstrumentAssembly();
    InstrumentAssembly(const InstrumentAssembly&) = delete;
    InstrumentAssembly& operator=(const InstrumentAssembly&) = delete;

    InstrumentSession& Session() const { return *mSession; }
    // Made on first use.
    Publisher& Publishing();
    // Null until Publishing is first used.
    Publisher* PublisherIfMade() const { return mPublisher.get(); }

    // Starts, restarts or stops publishing as `options` say, the client name numbered after the
    // first instrument's; a new rate alone keeps the connection. False with a message (also logged)
    // when it cannot start. Nothing is made while publishing is off and never ran.
    bool ApplyPublishing(PublishOptions options, QString* error);

    // Closes the instrument's remote endpoints now, before its session closes.
    void LeaveRemoteControl();

private:
    InstrumentAssembly(InstrumentBench& bench, InstrumentSession& session, RemoteControl* remote, int number);

    InstrumentBench& mBench;
    InstrumentSession* mSession;
    QPointer<RemoteControl> mRemote;
    int mNumber;
    std::unique_ptr<Publisher> mPublisher;
};
