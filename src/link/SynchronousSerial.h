#pragma once

#include "link/UniqueQueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>

// A serial port that keeps exactly one command in flight. Commands (key + value) are written as
// key, value and a carriage return; every reply line ended by CR LF releases the next queued command
// and is then raised as ResponseAvailable. A single-shot watchdog reports silence after a write.
//
// The owner (a subclass) sets the port name and line settings with the inherited QSerialPort setters
// (setPortName, setBaudRate, setDataBits, setParity, setStopBits, setFlowControl) before Open. DTR and
// RTS can only be driven on an open port, so they are given with SetControlLines and applied by Open.
class SynchronousSerial : public QSerialPort {
    Q_OBJECT
public:
    static constexpr int kUnresponsiveMilliseconds = 1000;
    static constexpr int kCloseRetryMilliseconds = 50;
    // Input without a line end beyond this many bytes is garbage and is dropped.
    static constexpr qsizetype kMaximumLineBytes = 4096;
    // A poll's exchange (command, partial reads, reply) that repeats the very command text of one
    // logged less than this long ago is not logged: polling would otherwise write a hundred lines a
    // second. Every other exchange (every setting and switch command), and every failure, is
    // logged. Longer than the slowest poll (1 s), so that every poll's exchange is thinned out.
    static constexpr qint64 kRepeatedExchangeLogMilliseconds = 2000;

    explicit SynchronousSerial(QObject* parent = nullptr);
    ~SynchronousSerial() override;

    // Opens the port named by portName() for reading and writing, starting from the idle state.
    // Logs "Serial Port Open = True|False" and returns the outcome.
    virtual bool Open();
    // Closes 50 ms later, once every queued command has been answered (at once when unresponsive).
    // From here until the next Open nothing more is queued: what the owner queued before is the
    // last the device hears.
    virtual void Close();
    // Gives up on the device now: the queue is dropped and the port released without waiting.
    void Abandon();

    void Write(const QString& command, const QString& value) { Write(command, value, false); }
    void WriteNext(const QString& command, const QString& value) { Write(command, value, true); }
    void Write(const QString& command, const QString& value, bool first);
    // Discards every queued command; one already written stays in flight.
    void RemoveAllCommands();
    // Writes one command straight to the port, past the queue and without waiting for its reply:
    // for a last word to a device that is being given up on. False when it could not be written.
    bool WriteUnqueued(const QString& command);

    bool IsOpen() const { return mIsOpen; }
    bool IsUnresponsive() const { return mIsUnresponsive; }
    bool IsWaitingForResponse() const { return mIsWaitingForResponse; }
    bool IsClosing() const { return mIsClosing; }
    // While ResponseAvailable is raised: the command (key and value) that the line answers.
    QString AnsweredCommand() const { return mAnsweredCommand; }
    // While ResponseAvailable is raised: whether the exchange of that line is in the log, so that
    // the owner logs its handling of the line with it, or not at all.
    bool AnsweredExchangeLogged() const { return mAnsweredLogged; }
    // The commands still waiting, front first, each as key followed by value.
    QStringList QueuedCommands() const { return mCommandQueue.GetItems(); }
    bool HasQueuedCommands() const { return !mCommandQueue.IsEmpty(); }

    // DTR and RTS states applied by every later Open (and at once when the port is open).
    void SetControlLines(bool dataTerminalReady, bool requestToSend);
    // The commands that switch the device's output on and off: they keep their order in the queue
    // (see UniqueQueue).
    void SetSwitchCommands(const QString& onCommand, const QString& offCommand);
    // The commands (key and value run together) sent over and over to read the device: only their
    // repeats are thinned out of the log.
    void SetPollCommands(const QStringList& commands) { mPollCommands = commands; }

protected:
    // Whether `line`, about `command` (key and value run together), is to be logged: false only
    // for a poll command's line whose very text was logged less than
    // kRepeatedExchangeLogMilliseconds ago.
    bool LogsExchange(const QString& command, const QString& line);

signals:
    void ResponseAvailable(SynchronousSerial* sender, const QString& line);
    void UnresponsiveStatusChanged(SynchronousSerial* sender, bool unresponsive);
    // The port was closed: the device is free for another user.
    void PortReleased(SynchronousSerial* sender);

private:
    void SendNextCommand();
    void mClose();
    void TimerAction_Unresponsive();
    void Event_DataAvailable();
    void Event_Error(QSerialPort::SerialPortError error);
    void mDeviceLost();
    void mReleasePort();
    // Tells of a release once the port reads as closed.
    void mReportReleased();
    bool mWriteAll(const QByteArray& bytes);

    UniqueQueue mCommandQueue;
    bool mIsOpen = false;
    bool mIsWaitingForResponse = false;
    bool mIsUnresponsive = false;
    // The port reported that the device is gone: nothing more is read or written until the next Open.
    bool mIsDeviceLost = false;
    bool mIsClosing = false;
    bool mReleased = false;
    QString mCommandInFlight;
    QString mAnsweredCommand;
    bool mInFlightLogged = true;
    bool mAnsweredLogged = true;
    QStringList mPollCommands;
    // When each repeated line was last logged, on mLogClock.
    QHash<QString, qint64> mLoggedAt;
    QElapsedTimer mLogClock;
    bool mControlLinesSet = false;
    bool mDataTerminalReady = false;
    bool mRequestToSend = false;
    QTimer mUnresponsiveTimer;
    QTimer mCloseTimer;
    // The descriptor this engine put into LastResortPorts, or -1.
    int mLastResortDescriptor = -1;
};
