#pragma once

#include <QByteArray>
#include <QHostAddress>

// Which user owns the other end of a TCP connection on this computer, from the kernel's socket
// tables (/proc/net/tcp and tcp6): the row whose local end is the client's address and port and
// whose remote end is the server's. Loopback clients of another user are not the user's own.
class SocketOwner {
public:
    // The owner's user id, or -1 when no row matches.
    static qint64 OfClient(const QHostAddress& clientAddress, quint16 clientPort,
                           const QHostAddress& serverAddress, quint16 serverPort);
    // The same over a table's text (tests give one of their own); `v6` for the tcp6 layout.
    static qint64 FromTable(const QByteArray& table, bool v6, const QHostAddress& clientAddress,
                            quint16 clientPort, const QHostAddress& serverAddress, quint16 serverPort);
};
