#pragma once

#include "sim/SimulatorOptions.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

class SimulatedInstrument;

// Runs a SimulatedInstrument on a thread of its own, so that a host on the calling thread can talk
// to it over the pseudo-terminal as to a real device. The control calls may be made from any
// thread other than the simulator's own; they take effect before they return.
class SimulatorThread : public QObject {
    Q_OBJECT
public:
    explicit SimulatorThread(const SimulatorOptions& options = SimulatorOptions(), QObject* parent = nullptr);
    ~SimulatorThread() override;

    // Starts the thread and the instrument; returns the slave path, or an empty text with
    // ErrorString() when the pseudo-terminal cannot be created.
    QString Start();
    // Ends the instrument (the host sees an unplugged device) and the thread.
    void Stop();
    bool IsRunning() const { return mInstrument != nullptr; }

    QString SlavePath() const { return mSlavePath; }
    QString ErrorString() const { return mErrorString; }
    const SimulatorOptions& Options() const { return mOptions; }
    // For queued connections to the instrument's signals; call nothing on it directly.
    SimulatedInstrument* Instrument() const { return mInstrument; }

    QStringList ReceivedCommands() const;
    void ClearReceivedCommands();

    void SetVoltmeter(double volts);
    void SetFrequency(double hertz);
    void SetDuty(double percent);
    void SetAmplitude(double volts);
    void SetLoad(double ohms);
    void SetExternal(double volts);
    void SetSilent(bool silent);
    void Hangup();
    bool ApplyControlLine(const QString& line, QString* error = nullptr);
    bool IsHungUp() const;

private:
    // Runs `call` on the simulator's thread and waits for it; does nothing when not running.
    void mRun(const std::function<void(SimulatedInstrument&)>& call) const;

    SimulatorOptions mOptions;
    QThread mThread;
    SimulatedInstrument* mInstrument = nullptr;
    QString mSlavePath;
    QString mErrorString;
};
