#include "TestLog.h"

#include "support/Logging.h"

#include <QDir>
#include <QFile>

TestLog::TestLog() {
    Logging::Reset();
    if (mFolder.isValid())
        Logging::SetDestination(mFolder.path());
}

TestLog::~TestLog() {
    Logging::Reset();
}

QString TestLog::FolderText(const QString& folder) {
    QString text;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QStringList TestLog::Lines() const {
    return Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList TestLog::Messages() const {
    QStringList messages;
    for (const QString& line : Lines())
        messages.append(line.section(QLatin1Char('\t'), 1));
    return messages;
}
