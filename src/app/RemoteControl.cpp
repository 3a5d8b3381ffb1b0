#include "app/RemoteControl.h"

#include "remote/RemoteServer.h"

#include <QHostAddress>

RemoteControl::RemoteControl(InstrumentSession& session, const RemoteOptions& options, QObject* parent)
    : QObject(parent), mOptions(options), mServer(std::make_unique<RemoteServer>(session)) {
    connect(mServer.get(), &RemoteServer::ClientCountChanged, this, &RemoteControl::mReport);
    connect(mServer.get(), &RemoteServer::ListeningChanged, this, &RemoteControl::mReport);
}

RemoteControl::~RemoteControl() {
    // The server's clients go first (their drop rule reaches the session), and nobody hears of it.
    mServer->disconnect(this);
    mServer.reset();
}

bool RemoteControl::ParseListen(const QString& text, RemoteOptions* options, QString* error) {
    QString host;
    QString port;
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QStringLiteral("]:"));
        if (close > 1) {
            host = t.mid(1, close - 1);
            port = t.mid(close + 2);
        }
    } else {
        const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && t.indexOf(QLatin1Char(':')) == colon) {
            host = t.left(colon);
            port = t.mid(colon + 1);
        }
    }
    bool portOk = false;
    const uint number = port.toUInt(&portOk);
    if (host.isEmpty() || !portOk || number > 65535) {
        if (error)
            *error = QStringLiteral("\"%1\" is not HOST:PORT (for example 127.0.0.1:5025)").arg(text);
        return false;
    }
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("127.0.0.1");
    if (QHostAddress(host).isNull()) {
        if (error)
            *error = QStringLiteral("\"%1\" is not an IP address to listen on").arg(host);
        return false;
    }
    options->Tcp = true;
    options->TcpHost = host;
    options->TcpPort = quint16(number);
    return true;
}

bool RemoteControl::SetOn(bool on, QString* error) {
    if (!on) {
        if (mServer->IsListening())
            mServer->Stop();
        mReport();
        return true;
    }
    if (mServer->IsListening())
        return true;
    QString message;
    if (!mServer->Start(mOptions, &message)) {
        if (error)
            *error = message;
        mReport();
        return false;
    }
    mReport();
    return true;
}

bool RemoteControl::IsOn() const {
    return mServer->IsListening();
}

bool RemoteControl::IsReachableFromNetwork() const {
    return mServer->IsListening() && mServer->IsReachableFromNetwork();
}

int RemoteControl::ClientCount() const {
    return mServer->ClientCount();
}

QString RemoteControl::TcpEndpoint() const {
    if (!mServer->IsListening() || !mOptions.Tcp)
        return QString();
    const QString host = mOptions.TcpHost.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(mOptions.TcpHost)
                             : mOptions.TcpHost;
    return host + QLatin1Char(':') + QString::number(mServer->TcpPort());
}

QStringList RemoteControl::Endpoints() const {
    QStringList endpoints;
    if (!mServer->IsListening())
        return endpoints;
    if (mOptions.LocalSocket)
        endpoints.append(mServer->LocalSocketPath());
    if (mOptions.Tcp)
        endpoints.append(TcpEndpoint());
    return endpoints;
}

void RemoteControl::mReport() {
    emit StateChanged(IsOn(), IsOn() ? ClientCount() : 0, IsReachableFromNetwork());
}
