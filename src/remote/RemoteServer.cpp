#include "remote/RemoteServer.h"

#include "session/InstrumentSession.h"

#include <QDir>
#include <QLocalServer>
#include <QStandardPaths>
#include <QTcpServer>

RemoteServer::RemoteServer(InstrumentSession& session, QObject* parent)
    : QObject(parent), mSession(session) {}

RemoteServer::~RemoteServer() {
    Stop();
}

bool RemoteServer::Start(const RemoteOptions& options, QString* error) {
    mOptions = options;
    if (error)
        *error = QStringLiteral("Remote control is not available yet");
    return false;
}

void RemoteServer::Stop() {}

bool RemoteServer::IsListening() const {
    return mListening;
}

bool RemoteServer::IsReachableFromNetwork() const {
    return false;
}

int RemoteServer::ClientCount() const {
    return int(mClients.size());
}

QString RemoteServer::LocalSocketPath() const {
    return mLocalSocketPath;
}

quint16 RemoteServer::TcpPort() const {
    return 0;
}

QString RemoteServer::DefaultLocalSocketPath() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("wrenbox/scpi"));
}

QString RemoteServer::DefaultTokenFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("remote-token"));
}
