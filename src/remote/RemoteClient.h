#pragma once

#include "remote/ScpiCommand.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class InstrumentSession;
class QIODevice;
class ReadingsSnapshot;
class ScpiCommands;
class SynchronousSerial;

// One connection: reads command lines from its device, runs them through the command table
// against the session and writes the replies, in the order of the queries. It keeps the
// connection's own state: its error queue, whether it has given the token, whether it switched
// the output on and whether the output is to be kept when it goes.
//
// Limits: a line longer than kMaxLineBytes is dropped with -223 (the connection stays); at most
// kMaxErrors errors are kept (the last one becomes -350 on overflow); a client that does not read
// its replies is not read from while kReadPauseReplyBytes wait to be sent, and is disconnected when
// they do not drain within kUnreadRepliesMilliseconds or kMaxPendingReplyBytes pile up. When it goes having
// switched the output on (and not off again), the output is switched off unless it asked to keep it
// or another client still holds the output on.
//
// The instrument comes first: at most kBytesPerTurn of a client's input are taken per turn of the
// event loop, a client whose lines only produce errors is slowed after kErrorLinesBeforeSlowing
// of them in a row and dropped after kErrorLinesBeforeDrop, and a connection that needs the token
// is closed when it has not given it within kAuthenticationMilliseconds. A line that starts like
// HTTP (a request line or a header such as "Host:") closes the connection before anything on it
// runs: a web page must never drive the supply.
class RemoteClient : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLineBytes = 4096;
    static constexpr int kMaxErrors = 20;
    static constexpr qint64 kMaxPendingReplyBytes = qint64(1024) * 1024;
    static constexpr qint64 kReadPauseReplyBytes = qint64(64) * 1024;
    static constexpr int kUnreadRepliesMilliseconds = 5000;
    // The longest *OPC? waits for the instrument before it answers 0 with -240.
    static constexpr int kOperationTimeoutMilliseconds = 5000;
    static constexpr qint64 kBytesPerTurn = 1024;
    static constexpr int kErrorLinesBeforeSlowing = 20;
    static constexpr int kErrorLineDelayMilliseconds = 20;
    static constexpr int kErrorLinesBeforeDrop = 200;
    static constexpr int kAuthenticationMilliseconds = 5000;
    // The output watchdog's delay unless the client sets one, and its bounds, in seconds.
    static constexpr double kWatchdogDefaultSeconds = 10.0;
    static constexpr double kWatchdogMinimumSeconds = 0.1;
    static constexpr double kWatchdogMaximumSeconds = 3600.0;

    // Whether `line` opens or carries an HTTP request (a request line, or a header line).
    static bool IsHttpLine(const QByteArray& line);

    // Takes `device` over (it is deleted with the client). `peer` names the other end in the log.
    RemoteClient(QIODevice* device, InstrumentSession& session, const ScpiCommands& commands,
                 const QString& peer, QObject* parent = nullptr);
    ~RemoteClient() override;

    // Before anything else, SYSTem:AUTHenticate with this token (clients beyond loopback, and
    // loopback clients of another user); without it within kAuthenticationMilliseconds the
    // connection is closed.
    void RequireToken(const QByteArray& token);
    // Takes no input for `milliseconds` (repeated wrong tokens are answered slowly).
    void Pause(int milliseconds);
    // Asked when this client goes having switched the output on: whether another client holds it
    // on too, so that it stays on for that one.
    void SetOthersHoldOutput(std::function<bool(const RemoteClient*)> othersHold) {
        mOthersHoldOutput = std::move(othersHold);
    }

    // Takes bytes as they arrive on the device (the device's readyRead calls it).
    void Receive(const QByteArray& bytes);
    // Ends the connection; the drop rule applies. Finished follows.
    void Disconnect();

    QString Peer() const { return mPeer; }
    // A client of the user's local socket (not one from the network).
    void SetLocal(bool local) { mLocal = local; }
    bool IsLocal() const { return mLocal; }
    InstrumentSession& Session() { return mSession; }

    // ---- For the commands
    void Reply(const QByteArray& text);
    void PushError(int code);
    // The oldest error, removed; "0,\"No error\"" when there is none.
    QByteArray TakeError();

    bool IsAuthenticated() const { return mAuthenticated; }
    // Compares without telling by its time how much of the token matched.
    bool Authenticate(const QByteArray& token);
    // Runs `done` once the instrument has taken every command queued so far (false when it did
    // not within kOperationTimeoutMilliseconds, with -240 queued); later commands wait for it.
    void WhenSent(std::function<void(bool)> done);
    // Answers "1" once the instrument has taken every command queued so far (*OPC?).
    void AnswerWhenSent();
    // Runs `answer` once a reading taken after now has arrived (at once without an instrument);
    // later commands wait for it.
    void WhenNextReading(std::function<void()> answer);
    void PushError(int code, const QByteArray& detail);

    // ---- Status registers of this connection (IEEE 488.2 and SCPI's questionable and operation
    // registers). Questionable condition bits: 1 over current, 9 external supply reversed, 10
    // instrument lost or not connected; event only: 11 the output watchdog switched the output off.
    // Operation condition bits: 8 constant voltage, 9 constant current.
    enum class Register { Questionable, Operation };
    static constexpr int kQuestionableOverCurrent = 1 << 1;
    static constexpr int kQuestionableExternalReversed = 1 << 9;
    static constexpr int kQuestionableNoInstrument = 1 << 10;
    static constexpr int kQuestionableWatchdog = 1 << 11;
    static constexpr int kOperationConstantVoltage = 1 << 8;
    static constexpr int kOperationConstantCurrent = 1 << 9;
    int Condition(Register which);
    int TakeEvent(Register which);
    int Enable(Register which) const { return which == Register::Questionable ? mQuesEnable : mOperEnable; }
    void SetEnable(Register which, int mask);
    void LatchEvent(Register which, int bits);
    int TakeEventStatus();
    int EventStatusEnable() const { return mEventStatusEnable; }
    void SetEventStatusEnable(int mask) { mEventStatusEnable = mask & 0xFF; }
    int ServiceRequestEnable() const { return mServiceRequestEnable; }
    void SetServiceRequestEnable(int mask) { mServiceRequestEnable = mask & 0xBF; }
    void SetOperationComplete() { mEventStatus |= 1; }
    int StatusByte();
    // *CLS: the error queue and every event register.
    void ClearStatus();
    // STATus:PRESet.
    void PresetStatus();
    void SetKeepOutput(bool keep) { mKeepOutput = keep; }
    bool KeepsOutput() const { return mKeepOutput; }
    // This client switched the output on (true) or off (false).
    void NoteOutputSwitched(bool on) { mSwitchedOn = on; }
    bool HoldsOutput() const { return mSwitchedOn; }
    // The output watchdog: while on and the output is on, a client silent for the delay has the
    // output switched off (and the questionable status bit set).
    void SetWatchdog(bool on);
    bool IsWatchdogOn() const { return mWatchdogOn; }
    void SetWatchdogDelay(double seconds);
    double WatchdogDelay() const { return mWatchdogDelayMilliseconds / 1000.0; }

signals:
    // The connection has ended; the server deletes the client later.
    void Finished(RemoteClient* sender);
    // A wrong token was given.
    void AuthenticationFailed(RemoteClient* sender);
    // The watchdog switched the output off.
    void WatchdogExpired(RemoteClient* sender);

private:
    void mReadDevice();
    void mScheduleRead();
    void mProcessInbox();
    void mTakeLine(const QByteArray& line);
    void mRunPending();
    void mFinishWaiting(bool sent);
    // Starts a wait the session reports the end of through `start`; `done` runs then (at once
    // when the session reports it at once).
    void mWait(const std::function<QMetaObject::Connection(QObject*, std::function<void()>)>& start,
               std::function<void(bool)> done);
    void mEnd();
    void mApplyDropRule();
    void mWatchdogExpired();
    void mRestartWatchdog();

    QPointer<QIODevice> mDevice;
    InstrumentSession& mSession;
    const ScpiCommands& mCommands;
    QString mPeer;
    // Received bytes not yet taken as lines.
    QByteArray mInbox;
    bool mDiscardingLine = false;
    bool mReadScheduled = false;
    QList<ScpiCommand> mPending;
    QList<QByteArray> mErrors;
    qint64 mErrorsPushed = 0;
    qint64 mRepliesSent = 0;
    int mErrorLinesInARow = 0;
    QByteArray mToken;
    bool mAuthenticated = true;
    bool mKeepOutput = false;
    bool mSwitchedOn = false;
    bool mEnded = false;
    bool mLocal = false;
    QTimer mPauseTimer;
    QTimer mAuthenticationTimer;
    // Runs while replies wait unread beyond kReadPauseReplyBytes.
    QTimer mUnreadRepliesTimer;
    std::function<bool(const RemoteClient*)> mOthersHoldOutput;
    bool mWatchdogOn = false;
    int mWatchdogDelayMilliseconds = int(kWatchdogDefaultSeconds * 1000);
    QTimer mWatchdog;

    // Status registers.
    // From the session's readings now, or from a snapshot it has just raised (the one every
    // client shares, rather than a copy made for each).
    void mUpdateStatus();
    void mUpdateStatus(const ReadingsSnapshot& readings);
    int mEventStatus = 0;
    int mEventStatusEnable = 0;
    int mServiceRequestEnable = 0;
    int mQuesEvent = 0;
    int mQuesEnable = 0;
    int mQuesLast = 0;
    int mOperEvent = 0;
    int mOperEnable = 0;
    int mOperLast = 0;

    // *OPC?, MEASure?: what to do when the wait ends, and for *OPC? how many commands the
    // instrument has still to answer.
    bool mWaiting = false;
    std::function<void(bool)> mOnWaitDone;
    // Tells a finished wait's late callback from the next wait's.
    quint64 mWaitNumber = 0;
    QTimer mWaitTimeout;
    QMetaObject::Connection mAnswerConnection;
};
