#pragma once

#include <QByteArray>
#include <QString>

// Files a test makes and reads back as they are, byte for byte.

// Writes `bytes` to the file at `path`, replacing it; returns the path, so that a test can make a
// file where it names it.
QString WriteFile(const QString& path, const QByteArray& bytes);
// The file's bytes; empty when it cannot be read.
QByteArray ReadFile(const QString& path);
