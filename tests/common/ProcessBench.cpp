#include "ProcessBench.h"

#include "TestLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

ProcessBench::ProcessBench() {
    // The runtime folder holds the single-instance lock; it must be the user's alone.
    mValid = mFolder.isValid() && QDir().mkpath(FilePath("runtime")) &&
             QFile::setPermissions(FilePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ProcessBench::~ProcessBench() {
    Kill({&mSimulator});
}

QString ProcessBench::Binaries() {
    return QCoreApplication::applicationDirPath();
}

bool ProcessBench::Built(std::initializer_list<const char*> programs) {
    for (const char* name : programs) {
        if (!QFileInfo::exists(Binaries() + "/" + name))
            return false;
    }
    return true;
}

void ProcessBench::StartSimulator(const QStringList& extra) {
    mSimulator.start(Binaries() + "/wrenbox-sim", QStringList{"--record", FilePath("record.txt")} + extra);
    QVERIFY(mSimulator.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(mSimulator.canReadLine(), 10000);
    const QString first = QString::fromUtf8(mSimulator.readLine()).trimmed();
    QVERIFY2(first.startsWith("PORT "), qPrintable(first));
    mPort = first.mid(5);
}

QProcessEnvironment ProcessBench::Environment(bool skipAgreement) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", mFolder.path());
    env.insert("XDG_DATA_HOME", FilePath("data"));
    env.insert("XDG_CONFIG_HOME", FilePath("config"));
    env.insert("XDG_CACHE_HOME", FilePath("cache"));
    env.insert("XDG_RUNTIME_DIR", FilePath("runtime"));
    env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/wrenbox-test-system-bus");
    env.remove("WRENBOX_TESTING_SKIP_AGREEMENT");
    if (skipAgreement)
        env.insert("WRENBOX_TESTING_SKIP_AGREEMENT", "1");
    return env;
}

void ProcessBench::StartProgram(QProcess& process, bool skipAgreement, const QString& port) const {
    process.setProcessEnvironment(Environment(skipAgreement));
    process.start(Binaries() + "/wrenbox", {"--port", port});
    QVERIFY(process.waitForStarted(5000));
}

QStringList ProcessBench::Recorded() const {
    QFile file(FilePath("record.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

QString ProcessBench::LogText() const {
    QString text;
    const QDir logs(FilePath("data/Brindle Wick"));
    for (const QString& app : logs.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        text += TestLog::FolderText(logs.filePath(app + "/Logs"));
    return text;
}

void ProcessBench::Kill(std::initializer_list<QProcess*> processes) {
    for (QProcess* p : processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}
