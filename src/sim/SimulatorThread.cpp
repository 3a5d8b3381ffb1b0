#include "sim/SimulatorThread.h"

#include "sim/SimulatedInstrument.h"

#include <QMetaObject>

SimulatorThread::SimulatorThread(const SimulatorOptions& options, QObject* parent)
    : QObject(parent), mOptions(options) {
    mThread.setObjectName(QStringLiteral("Simulated instrument"));
}

SimulatorThread::~SimulatorThread() {
    Stop();
}

QString SimulatorThread::Start() {
    if (mInstrument)
        return mSlavePath;
    mErrorString.clear();
    mThread.start();
    auto* instrument = new SimulatedInstrument(mOptions);
    instrument->moveToThread(&mThread);
    bool opened = false;
    QMetaObject::invokeMethod(
        instrument, [&] { opened = instrument->Open(); }, Qt::BlockingQueuedConnection);
    if (!opened) {
        mErrorString = instrument->ErrorString();
        instrument->deleteLater();
        mThread.quit();
        mThread.wait();
        return QString();
    }
    mInstrument = instrument;
    mSlavePath = instrument->SlavePath();
    return mSlavePath;
}

void SimulatorThread::Stop() {
    if (!mInstrument)
        return;
    SimulatedInstrument* instrument = mInstrument;
    mInstrument = nullptr;
    // Its notifiers belong to the simulator's thread, so it must be destroyed there: a finishing
    // thread carries out the deferred deletions posted to it.
    instrument->deleteLater();
    mThread.quit();
    mThread.wait();
}

QStringList SimulatorThread::ReceivedCommands() const {
    return mInstrument ? mInstrument->ReceivedCommands() : QStringList();
}

void SimulatorThread::ClearReceivedCommands() {
    if (mInstrument)
        mInstrument->ClearReceivedCommands();
}

void SimulatorThread::SetVoltmeter(double volts) {
    mRun([volts](SimulatedInstrument& s) { s.SetVoltmeter(volts); });
}

void SimulatorThread::SetFrequency(double hertz) {
    mRun([hertz](SimulatedInstrument& s) { s.SetFrequency(hertz); });
}

void SimulatorThread::SetDuty(double percent) {
    mRun([percent](SimulatedInstrument& s) { s.SetDuty(percent); });
}

void SimulatorThread::SetAmplitude(double volts) {
    mRun([volts](SimulatedInstrument& s) { s.SetAmplitude(volts); });
}

void SimulatorThread::SetLoad(double ohms) {
    mRun([ohms](SimulatedInstrument& s) { s.SetLoad(ohms); });
}

void SimulatorThread::SetExternal(double volts) {
    mRun([volts](SimulatedInstrument& s) { s.SetExternal(volts); });
}

void SimulatorThread::SetSilent(bool silent) {
    mRun([silent](SimulatedInstrument& s) { s.SetSilent(silent); });
}

void SimulatorThread::Hangup() {
    mRun([](SimulatedInstrument& s) { s.Hangup(); });
}

bool SimulatorThread::ApplyControlLine(const QString& line, QString* error) {
    bool ok = false;
    QString message = QStringLiteral("the simulator is not running");
    mRun([&](SimulatedInstrument& s) { ok = s.ApplyControlLine(line, &message); });
    if (!ok && error)
        *error = message;
    return ok;
}

bool SimulatorThread::IsHungUp() const {
    bool hungUp = false;
    mRun([&](SimulatedInstrument& s) { hungUp = s.IsHungUp(); });
    return hungUp;
}

void SimulatorThread::mRun(const std::function<void(SimulatedInstrument&)>& call) const {
    if (!mInstrument)
        return;
    SimulatedInstrument* instrument = mInstrument;
    if (QThread::currentThread() == &mThread) {
        call(*instrument);
        return;
    }
    QMetaObject::invokeMethod(
        instrument, [instrument, &call] { call(*instrument); }, Qt::BlockingQueuedConnection);
}
