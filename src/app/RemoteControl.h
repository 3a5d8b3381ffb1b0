#pragma once

#include "remote/RemoteOptions.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class InstrumentSession;
class RemoteServer;

// The program's remote control over its session: the server made on the session, where it
// listens (the default places or the command line's choice), switched on and off by the command
// line or the preference. The window and the headless run only see its state.
class RemoteControl : public QObject {
    Q_OBJECT
public:
    explicit RemoteControl(InstrumentSession& session, const RemoteOptions& options = {},
                           QObject* parent = nullptr);
    ~RemoteControl() override;

    // "HOST:PORT" (an IPv6 host in brackets) into the TCP part of `options`; false with a message
    // when the text is not that.
    static bool ParseListen(const QString& text, RemoteOptions* options, QString* error);

    const RemoteOptions& Options() const { return mOptions; }
    // Starts or stops the server; false with a message when it cannot start.
    bool SetOn(bool on, QString* error = nullptr);
    bool IsOn() const;
    bool IsReachableFromNetwork() const;
    int ClientCount() const;
    // Where clients reach the server while it is on, one entry each: the local socket's path, then
    // the TCP "host:port".
    QStringList Endpoints() const;
    // The TCP "host:port" listened on; empty while off or without TCP.
    QString TcpEndpoint() const;
    RemoteServer& Server() { return *mServer; }

signals:
    // On or off, how many clients are connected, and whether the network can reach it.
    void StateChanged(bool on, int clients, bool fromNetwork);

private:
    void mReport();

    RemoteOptions mOptions;
    std::unique_ptr<RemoteServer> mServer;
};
