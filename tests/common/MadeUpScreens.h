#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QTemporaryDir;

// Screens for the offscreen platform, which reads them from a file named when it starts: writes
// the file in `folder` ("short" first, then "tall", ...) and points QT_QPA_PLATFORM at it. Call
// before the application object exists. False when the file cannot be written.
bool UseMadeUpScreens(const QTemporaryDir& folder, const QList<QPair<QString, QRect>>& screens);
