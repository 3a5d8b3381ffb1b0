#pragma once

#include <QString>
#include <QtGlobal>

// Where the remote-control server listens and how it checks clients beyond loopback.
struct RemoteOptions {
    bool LocalSocket = true; // $XDG_RUNTIME_DIR/wrenbox/scpi (folder 0700, socket 0600)
    QString LocalSocketPath; // empty: that default
    bool Tcp = true;
    QString TcpHost = QStringLiteral("127.0.0.1");
    quint16 TcpPort = 5025; // 0: any free port (tests), see RemoteServer::TcpPort()
    // How many ports from TcpPort upward may be tried, one after the other, while they are taken.
    int TcpPortTries = 1;
    QString TokenFile; // empty: the default token file; only used beyond loopback
    // For tests only: treat every TCP client as if it came from beyond loopback, so that the token
    // rule can be checked on a machine without a non-loopback address.
    bool RequireTokenOnLoopback = false;
    // Clients may raise the maxima above what was set at the bench (off: they may only lower them).
    bool MayRaiseMaxima = false;
};
