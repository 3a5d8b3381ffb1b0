#pragma once

#include "sim/SimulatedDevice.h"
#include "sim/SimulatorOptions.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <deque>

class QSocketNotifier;
class QTimer;

// The simulated instrument on the master side of a pseudo-terminal. A host opens SlavePath() like
// any serial device, writes commands ended by CR and gets one reply line ended by CR LF for each,
// shaped by the link options (delay, pacing, split delivery, garbage, silence, hang-up).
//
// Lives on one thread; everything except ReceivedCommands() must be called there.
class SimulatedInstrument : public QObject {
    Q_OBJECT
public:
    explicit SimulatedInstrument(const SimulatorOptions& options, QObject* parent = nullptr);
    ~SimulatedInstrument() override;

    // Creates the pseudo-terminal and starts serving; false with ErrorString() when that fails.
    bool Open();
    QString ErrorString() const { return mErrorString; }
    QString SlavePath() const { return mSlavePath; }
    const SimulatorOptions& Options() const { return mOptions; }
    bool IsHungUp() const { return mHungUp; }
    bool IsSilent() const { return mSilent; }
    const SimulatedDevice& Device() const { return mDevice; }

    // Every command received so far, without its CR, oldest first. Safe from any thread.
    QStringList ReceivedCommands() const;
    void ClearReceivedCommands();

    // Run-time control, the same as the control lines.
    void SetVoltmeter(double volts);
    void SetFrequency(double hertz);
    void SetDuty(double percent);
    void SetAmplitude(double volts);
    void SetLoad(double ohms);
    void SetExternal(double volts);
    void SetSilent(bool silent);
    // Closes the pseudo-terminal for good: to the host the device has been unplugged.
    void Hangup();
    // One control line ("voltmeter 5", "silent on", "hangup", ...); false with a message when the
    // line is not understood or its value is out of range. Blank lines are accepted and ignored.
    bool ApplyControlLine(const QString& line, QString* error);

    // Seconds since the instrument was created, the time base of its physics.
    double Seconds() const;

signals:
    void CommandReceived(const QString& command);
    void HungUp();

private:
    struct Chunk {
        qint64 DueNs = 0;
        QByteArray Bytes;
        bool Hangup = false;
    };

    void mReadCommands();
    void mHandleCommand(const QByteArray& command, qint64 arrivalNs);
    QByteArray mGarbage(const QByteArray& reply);
    void mSchedule(const QByteArray& line, qint64 arrivalNs);
    void mDeliverDue();
    void mStartHangup();
    void mTryHangup();
    void mArmWakeup();
    void mWakeup();
    void mWritePending();
    void mRecord(const QByteArray& command);
    void mReleasePty();
    bool mMakeLink();
    void mRemoveLink();
    double mSecondsAt(qint64 ns) const;

    SimulatorOptions mOptions;
    SimulatedDevice mDevice;
    QString mErrorString;
    QString mSlavePath;
    int mMaster = -1;
    int mSlave = -1; // held open so that the master never sees a hang-up while the host is away
    int mTimerFd = -1;
    QSocketNotifier* mReadNotifier = nullptr;
    QSocketNotifier* mWriteNotifier = nullptr;
    QSocketNotifier* mTimerNotifier = nullptr;
    QTimer* mFallbackTimer = nullptr;
    QTimer* mHangupTimer = nullptr;
    qint64 mHangupStartNs = 0;
    QFile mRecordFile;
    bool mLinkMade = false;
    QRandomGenerator mRandom;

    qint64 mStartNs = 0;
    QByteArray mInput;
    std::deque<Chunk> mPending;
    QByteArray mWriteBuffer;
    qint64 mInboundFreeNs = 0;  // when the simulated wire towards the instrument is free again
    qint64 mOutboundFreeNs = 0; // when the simulated wire towards the host is free again
    qint64 mCommandCount = 0;
    qint64 mReplyCount = 0;
    qint64 mGarbageCount = 0;
    bool mSilent = false;
    bool mHungUp = false;

    mutable QMutex mReceivedMutex;
    QStringList mReceived;
};
