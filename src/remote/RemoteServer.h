#pragma once

#include "remote/RemoteInstrument.h"
#include "remote/RemoteOptions.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class InstrumentSession;
class QLocalServer;
class QTcpServer;
class QIODevice;
class RemoteClient;
class ScpiCommands;

// Serves the session to scripts and lab software over SCPI text lines: a user-only local socket
// and a TCP socket (loopback by default). Clients are peers of the windows on the session, which
// must outlive the server. At most kMaxClients at once; the next one gets one error line and is
// closed. When TCP listens beyond loopback, a TCP client must first give the token from the token
// file (SYSTem:AUTHenticate "<token>"); the local socket is the user's own and needs none. The
// commands and their replies are listed in ScpiCommands.h, the per-connection limits and the
// switch-off when a client goes in RemoteClient.h.
class RemoteServer : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxClients = 16;

    explicit RemoteServer(InstrumentSession& session, QObject* parent = nullptr);
    ~RemoteServer() override;                                 // closes every client (their drop rules apply)
    bool Start(const RemoteOptions& options, QString* error); // false + message, logs one line
    void Stop();
    bool IsListening() const;
    bool IsReachableFromNetwork() const; // TCP listening on a non-loopback address
    int ClientCount() const;
    QString LocalSocketPath() const;
    quint16 TcpPort() const; // the port actually listened on
    static QString DefaultLocalSocketPath();
    static QString DefaultTokenFile();
    // What SYSTem:INSTrument:LIST? answers on this server's connections.
    void SetInstrumentLister(RemoteInstrumentLister lister);
    // Names the server in its log lines ("Remote Control For <name> On ..."); the main one has none.
    void SetName(const QString& name) { mName = name; }

signals:
    void ClientCountChanged(int count);
    void ListeningChanged(bool listening);

private:
    bool mStartLocal(QString* error);
    bool mStartTcp(QString* error);
    void mAccept(QIODevice* device, const QString& peer, bool needsToken);
    void mRefuse(QIODevice* device);
    QString mLogPrefix() const;

    InstrumentSession& mSession;
    std::unique_ptr<ScpiCommands> mCommands;
    RemoteOptions mOptions;
    QString mName;
    QLocalServer* mLocalServer = nullptr;
    QTcpServer* mTcpServer = nullptr;
    QList<RemoteClient*> mClients;
    QString mLocalSocketPath;
    QByteArray mToken;
    bool mTokenRequired = false;
    bool mReachable = false;
    bool mListening = false;
    int mLocalClients = 0;
};
