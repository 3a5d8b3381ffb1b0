#include "remote/SocketOwner.h"

#include <QFile>
#include <QList>

namespace {

// The kernel prints each 32-bit word of an address as a native (little-endian) number in hex.
bool ParseAddress(const QByteArray& text, bool v6, QHostAddress* address, quint16* port) {
    const qsizetype colon = text.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray hex = text.left(colon);
    bool ok = false;
    *port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    if (!ok || hex.size() != (v6 ? 32 : 8))
        return false;
    quint8 bytes[16] = {};
    for (int word = 0; word < hex.size() / 8; ++word) {
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        for (int b = 0; b < 4; ++b)
            bytes[word * 4 + b] = quint8(value >> (8 * b));
    }
    if (v6) {
        *address = QHostAddress(bytes);
    } else {
        *address = QHostAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 |
                                quint32(bytes[3]));
    }
    return true;
}

// IPv4 clients of a dual-stack server appear as IPv4-mapped IPv6 addresses, and the other way.
bool SameAddress(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::TolerantConversion);
}

} // namespace

qint64 SocketOwner::FromTable(const QByteArray& table, bool v6, const QHostAddress& clientAddress,
                              quint16 clientPort, const QHostAddress& serverAddress, quint16 serverPort) {
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8)
            continue;
        QHostAddress local;
        QHostAddress remote;
        quint16 localPort = 0;
        quint16 remotePort = 0;
        if (!ParseAddress(fields[1], v6, &local, &localPort) ||
            !ParseAddress(fields[2], v6, &remote, &remotePort))
            continue;
        if (localPort != clientPort || remotePort != serverPort || !SameAddress(local, clientAddress) ||
            !SameAddress(remote, serverAddress))
            continue;
        bool ok = false;
        const qint64 uid = fields[7].toLongLong(&ok);
        if (ok)
            return uid;
    }
    return -1;
}

qint64 SocketOwner::OfClient(const QHostAddress& clientAddress, quint16 clientPort,
                             const QHostAddress& serverAddress, quint16 serverPort) {
    for (const bool v6 : {false, true}) {
        QFile file(v6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const qint64 uid =
            FromTable(file.readAll(), v6, clientAddress, clientPort, serverAddress, serverPort);
        if (uid >= 0)
            return uid;
    }
    return -1;
}
