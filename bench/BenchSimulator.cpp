#include "BenchSimulator.h"

#include "sim/SimulatorThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <ctime>
#include <unistd.h>

BenchSimulator::BenchSimulator() {
    const QString path = QCoreApplication::applicationDirPath() + "/wrenbox-sim";
    if (QFileInfo::exists(path)) {
        mProcess.start(path, {});
        if (mProcess.waitForStarted(5000) && mProcess.waitForReadyRead(5000)) {
            const QString line = QString::fromUtf8(mProcess.readLine()).trimmed();
            if (line.startsWith("PORT "))
                mPort = line.mid(5);
        }
    }
    if (mPort.isEmpty()) {
        mThread = std::make_unique<SimulatorThread>();
        mPort = mThread->Start();
    }
}

BenchSimulator::~BenchSimulator() {
    if (mThread)
        mThread->Stop();
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.terminate();
        mProcess.waitForFinished(5000);
    }
}

qint64 BenchSimulator::ResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * qint64(sysconf(_SC_PAGESIZE)) : 0;
}

double BenchSimulator::ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
