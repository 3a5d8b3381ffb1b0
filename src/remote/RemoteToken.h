#pragma once

#include <QByteArray>
#include <QString>

// The token a client beyond loopback must give: the first line of a file only the user can read.
class RemoteToken {
public:
    // Reads the token from `path`; a missing file is created first (mode 0600, its folder 0700)
    // with a fresh random token of 32 hex digits, and its path (never the token) is logged. False,
    // with a message naming the file, when group or others may read it, or it cannot be had.
    static bool Load(const QString& path, QByteArray* token, QString* error);
};
