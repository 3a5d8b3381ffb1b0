#include "remote/RemoteServer.h"

#include "remote/RemoteClient.h"
#include "remote/RemoteToken.h"
#include "remote/ScpiCommands.h"
#include "remote/ScpiError.h"
#include "session/InstrumentSession.h"
#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>

#include <algorithm>

namespace {

// What a client may have buffered in the server before the server stops reading from it.
constexpr qint64 kReadBufferBytes = 64 * 1024;

constexpr QFileDevice::Permissions kFolderMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QHostAddress AddressOf(const QString& host) {
    if (host.isEmpty() || host == QLatin1String("*") ||
        host.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::Any);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    return QHostAddress(host);
}

bool IsSocketFile(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

RemoteServer::RemoteServer(InstrumentSession& session, QObject* parent)
    : QObject(parent), mSession(session), mCommands(std::make_unique<ScpiCommands>()) {}

RemoteServer::~RemoteServer() {
    Stop();
}

bool RemoteServer::Start(const RemoteOptions& options, QString* error) {
    Stop();
    mOptions = options;
    QString message;
    bool started = true;
    if (mOptions.Tcp)
        started = mStartTcp(&message);
    if (started && mOptions.LocalSocket)
        started = mStartLocal(&message);
    if (!started) {
        Logging::Log(mLogPrefix() + QStringLiteral(" Not Started: ") + message);
        if (error)
            *error = message;
        Stop();
        return false;
    }
    QStringList where;
    if (mLocalServer)
        where.append(mLocalSocketPath);
    if (mTcpServer)
        where.append((mOptions.TcpHost.isEmpty() ? QStringLiteral("*") : mOptions.TcpHost) +
                     QLatin1Char(':') + QString::number(TcpPort()));
    mListening = !where.isEmpty();
    if (!mListening) {
        if (error)
            *error = QStringLiteral("Remote control has nowhere to listen");
        return false;
    }
    Logging::Log(mLogPrefix() + QStringLiteral(" On ") + where.join(QStringLiteral(", ")));
    if (mReachable)
        Logging::Log(mLogPrefix() + QStringLiteral(" Reachable From Network ") + mOptions.TcpHost +
                     QLatin1Char(':') + QString::number(TcpPort()));
    emit ListeningChanged(true);
    return true;
}

bool RemoteServer::mStartTcp(QString* error) {
    const QHostAddress address = AddressOf(mOptions.TcpHost);
    if (address.isNull()) {
        *error = QStringLiteral("Cannot listen on %1: not an address").arg(mOptions.TcpHost);
        return false;
    }
    mReachable = !address.isLoopback();
    mTokenRequired = mReachable || mOptions.RequireTokenOnLoopback;
    if (mTokenRequired) {
        const QString file = mOptions.TokenFile.isEmpty() ? DefaultTokenFile() : mOptions.TokenFile;
        if (!RemoteToken::Load(file, &mToken, error))
            return false;
    }
    mTcpServer = new QTcpServer(this);
    mTcpServer->setMaxPendingConnections(kMaxClients + 4);
    const int tries = mOptions.TcpPort == 0 ? 1 : std::max(1, mOptions.TcpPortTries);
    int port = mOptions.TcpPort;
    for (int i = 0; !mTcpServer->listen(address, quint16(port)); ++i) {
        if (i + 1 >= tries || port >= 65535 ||
            mTcpServer->serverError() != QAbstractSocket::AddressInUseError) {
            *error = QStringLiteral("Cannot listen on %1:%2: %3")
                         .arg(mOptions.TcpHost, QString::number(port), mTcpServer->errorString());
            return false;
        }
        ++port;
    }
    connect(mTcpServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = mTcpServer->nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket->setReadBufferSize(kReadBufferBytes);
            const QHostAddress peer = socket->peerAddress();
            bool mapped = false;
            const quint32 v4 = peer.toIPv4Address(&mapped);
            QString host = mapped ? QHostAddress(v4).toString() : peer.toString();
            if (!mapped && peer.protocol() == QAbstractSocket::IPv6Protocol)
                host = QLatin1Char('[') + host + QLatin1Char(']');
            mAccept(socket, host + QLatin1Char(':') + QString::number(socket->peerPort()), mTokenRequired);
        }
    });
    return true;
}

bool RemoteServer::mStartLocal(QString* error) {
    const bool ownFolder = mOptions.LocalSocketPath.isEmpty();
    const QString path = ownFolder ? DefaultLocalSocketPath() : mOptions.LocalSocketPath;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists()) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("Cannot create the folder %1").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, kFolderMode);
    } else if (ownFolder && QFileInfo(folder).ownerId() == ::getuid()) {
        // Our own folder: nobody else may even look into it.
        QFile::setPermissions(folder, kFolderMode);
    }
    if (QFileInfo::exists(path) || IsSocketFile(path)) {
        if (!IsSocketFile(path)) {
            *error = QStringLiteral("%1 is in the way of the remote control socket").arg(path);
            return false;
        }
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.abort();
            *error = QStringLiteral("Another program already serves remote control at %1").arg(path);
            return false;
        }
        // Left behind by a program that ended without removing it: nothing answers on it.
        QLocalServer::removeServer(path);
    }
    mLocalServer = new QLocalServer(this);
    mLocalServer->setSocketOptions(QLocalServer::UserAccessOption);
    mLocalServer->setMaxPendingConnections(kMaxClients + 4);
    if (!mLocalServer->listen(path)) {
        *error = QStringLiteral("Cannot listen on %1: %2").arg(path, mLocalServer->errorString());
        return false;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    mLocalSocketPath = path;
    connect(mLocalServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = mLocalServer->nextPendingConnection()) {
            socket->setReadBufferSize(kReadBufferBytes);
            mAccept(socket, QStringLiteral("local #%1").arg(++mLocalClients), false);
        }
    });
    return true;
}

void RemoteServer::mAccept(QIODevice* device, const QString& peer, bool needsToken) {
    if (mClients.size() >= kMaxClients) {
        mRefuse(device);
        return;
    }
    auto* client = new RemoteClient(device, mSession, *mCommands, peer, this);
    if (needsToken)
        client->RequireToken(mToken);
    mClients.append(client);
    connect(client, &RemoteClient::Finished, this, [this](RemoteClient* sender) {
        if (!mClients.removeOne(sender))
            return;
        Logging::Log(QStringLiteral("Remote Client Disconnected ") + sender->Peer());
        sender->deleteLater();
        emit ClientCountChanged(int(mClients.size()));
    });
    Logging::Log(QStringLiteral("Remote Client Connected ") + peer);
    emit ClientCountChanged(int(mClients.size()));
    // Bytes may have come with the connection itself.
    if (device->bytesAvailable() > 0)
        QMetaObject::invokeMethod(device, "readyRead", Qt::QueuedConnection);
}

void RemoteServer::mRefuse(QIODevice* device) {
    device->setParent(this);
    device->write(QByteArray::number(int(ScpiError::SystemError)) + ",\"" +
                  ScpiError::Text(ScpiError::SystemError) + "; too many clients\"\n");
    if (auto* socket = qobject_cast<QAbstractSocket*>(device)) {
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
    } else if (auto* local = qobject_cast<QLocalSocket*>(device)) {
        connect(local, &QLocalSocket::disconnected, local, &QObject::deleteLater);
        local->disconnectFromServer();
    }
}

void RemoteServer::Stop() {
    const bool wasListening = mListening;
    mListening = false;
    if (mTcpServer) {
        mTcpServer->close();
        delete mTcpServer;
        mTcpServer = nullptr;
    }
    if (mLocalServer) {
        mLocalServer->close();
        delete mLocalServer;
        mLocalServer = nullptr;
    }
    mLocalSocketPath.clear();
    const QList<RemoteClient*> clients = mClients;
    for (RemoteClient* client : clients)
        client->Disconnect();
    mToken.clear();
    mTokenRequired = false;
    mReachable = false;
    if (wasListening) {
        Logging::Log(mLogPrefix() + QStringLiteral(" Off"));
        emit ListeningChanged(false);
    }
}

bool RemoteServer::IsListening() const {
    return mListening;
}

bool RemoteServer::IsReachableFromNetwork() const {
    return mListening && mTcpServer && mReachable;
}

int RemoteServer::ClientCount() const {
    return int(mClients.size());
}

QString RemoteServer::LocalSocketPath() const {
    return mLocalSocketPath;
}

quint16 RemoteServer::TcpPort() const {
    return mTcpServer ? mTcpServer->serverPort() : 0;
}

QString RemoteServer::mLogPrefix() const {
    return mName.isEmpty() ? QStringLiteral("Remote Control") : QStringLiteral("Remote Control For ") + mName;
}

void RemoteServer::SetInstrumentLister(RemoteInstrumentLister lister) {
    mCommands->SetInstrumentLister(std::move(lister));
}

QString RemoteServer::DefaultLocalSocketPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("wrenbox/scpi"));
}

QString RemoteServer::DefaultTokenFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("remote-token"));
}
