#pragma once

#include "remote/ScpiCommand.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class InstrumentSession;
class QIODevice;
class ScpiCommands;
class SynchronousSerial;

// One connection: reads command lines from its device, runs them through the command table
// against the session and writes the replies, in the order of the queries. It keeps the
// connection's own state: its error queue, whether it has given the token, whether it switched
// the output on and whether the output is to be kept when it goes.
//
// Limits: a line longer than kMaxLineBytes is dropped with -223 (the connection stays); at most
// kMaxErrors errors are kept (the last one becomes -350 on overflow); a client that does not read
// its replies is disconnected once kMaxPendingReplyBytes wait to be sent. When it goes having
// switched the output on (and not off again), the output is switched off unless it asked to keep it.
class RemoteClient : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLineBytes = 4096;
    static constexpr int kMaxErrors = 20;
    static constexpr qint64 kMaxPendingReplyBytes = qint64(1024) * 1024;
    // The longest *OPC? waits for the instrument before it answers 0 with -240.
    static constexpr int kOperationTimeoutMilliseconds = 5000;

    // Takes `device` over (it is deleted with the client). `peer` names the other end in the log.
    RemoteClient(QIODevice* device, InstrumentSession& session, const ScpiCommands& commands,
                 const QString& peer, QObject* parent = nullptr);
    ~RemoteClient() override;

    // Before anything else, SYSTem:AUTHenticate with this token (clients beyond loopback).
    void RequireToken(const QByteArray& token);

    // Takes bytes as they arrive on the device (the device's readyRead calls it).
    void Receive(const QByteArray& bytes);
    // Ends the connection; the drop rule applies. Finished follows.
    void Disconnect();

    QString Peer() const { return mPeer; }
    InstrumentSession& Session() { return mSession; }

    // ---- For the commands
    void Reply(const QByteArray& text);
    void PushError(int code);
    // The oldest error, removed; "0,\"No error\"" when there is none.
    QByteArray TakeError();
    void ClearErrors() { mErrors.clear(); }
    bool IsAuthenticated() const { return mAuthenticated; }
    // Compares without telling by its time how much of the token matched.
    bool Authenticate(const QByteArray& token);
    // Answers "1" once the instrument has taken every command queued so far; later commands
    // wait for that answer.
    void AnswerWhenSent();
    void SetKeepOutput(bool keep) { mKeepOutput = keep; }
    bool KeepsOutput() const { return mKeepOutput; }
    // This client switched the output on (true) or off (false).
    void NoteOutputSwitched(bool on) { mSwitchedOn = on; }

signals:
    // The connection has ended; the server deletes the client later.
    void Finished(RemoteClient* sender);

private:
    void mReadDevice();
    void mTakeLine(const QByteArray& line);
    void mRunPending();
    void mFinishWaiting(bool sent);
    void mEnd();
    void mApplyDropRule();

    QPointer<QIODevice> mDevice;
    InstrumentSession& mSession;
    const ScpiCommands& mCommands;
    QString mPeer;
    QByteArray mLine;
    bool mDiscardingLine = false;
    QList<ScpiCommand> mPending;
    QList<QByteArray> mErrors;
    QByteArray mToken;
    bool mAuthenticated = true;
    bool mKeepOutput = false;
    bool mSwitchedOn = false;
    bool mEnded = false;

    // *OPC?: how many commands the instrument has still to answer before the reply.
    bool mWaiting = false;
    qsizetype mAnswersToWaitFor = 0;
    QTimer mWaitTimeout;
    QMetaObject::Connection mAnswerConnection;
};
