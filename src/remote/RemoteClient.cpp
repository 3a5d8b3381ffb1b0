#include "remote/RemoteClient.h"

#include "instrument/Wrenbox.h"
#include "remote/ScpiCommands.h"
#include "remote/ScpiError.h"
#include "remote/ScpiParser.h"
#include "session/InstrumentSession.h"
#include "support/Logging.h"

#include <QAbstractSocket>
#include <QIODevice>
#include <QLocalSocket>

RemoteClient::RemoteClient(QIODevice* device, InstrumentSession& session, const ScpiCommands& commands,
                           const QString& peer, QObject* parent)
    : QObject(parent), mDevice(device), mSession(session), mCommands(commands), mPeer(peer) {
    device->setParent(this);
    connect(device, &QIODevice::readyRead, this, [this] { mReadDevice(); });
    if (auto* socket = qobject_cast<QAbstractSocket*>(device))
        connect(socket, &QAbstractSocket::disconnected, this, [this] { mEnd(); });
    else if (auto* local = qobject_cast<QLocalSocket*>(device))
        connect(local, &QLocalSocket::disconnected, this, [this] { mEnd(); });
    mWaitTimeout.setSingleShot(true);
    mWaitTimeout.setInterval(kOperationTimeoutMilliseconds);
    connect(&mWaitTimeout, &QTimer::timeout, this, [this] { mFinishWaiting(false); });
    connect(&session, &InstrumentSession::ConnectionChanged, this,
            [this](InstrumentSession*, bool connected) {
                if (!connected && mWaiting)
                    mFinishWaiting(false);
            });
    // Switched off by anyone: what happens to the output later is no longer this client's doing.
    connect(&session, &InstrumentSession::OutputOnChanged, this, [this](InstrumentSession*, bool on) {
        if (!on)
            mSwitchedOn = false;
    });
}

RemoteClient::~RemoteClient() {
    mApplyDropRule();
}

void RemoteClient::RequireToken(const QByteArray& token) {
    mToken = token;
    mAuthenticated = false;
}

void RemoteClient::mReadDevice() {
    // While a reply is awaited, what follows stays in the device (its buffer is bounded).
    while (!mEnded && !mWaiting && mDevice && mDevice->bytesAvailable() > 0) {
        const QByteArray chunk = mDevice->read(kMaxLineBytes);
        if (chunk.isEmpty())
            break;
        Receive(chunk);
    }
}

void RemoteClient::Receive(const QByteArray& bytes) {
    qsizetype from = 0;
    while (from < bytes.size() && !mEnded) {
        const qsizetype end = bytes.indexOf('\n', from);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        if (!mDiscardingLine) {
            mLine.append(bytes.constData() + from, stop - from);
            if (mLine.size() > kMaxLineBytes) {
                // The line is dropped whole, up to its end; the connection stays.
                mLine.clear();
                mDiscardingLine = true;
                PushError(ScpiError::TooMuchData);
            }
        }
        if (end < 0)
            break;
        from = end + 1;
        if (mDiscardingLine) {
            mDiscardingLine = false;
            continue;
        }
        QByteArray line;
        line.swap(mLine);
        mTakeLine(line);
    }
}

void RemoteClient::mTakeLine(const QByteArray& line) {
    mPending.append(ScpiParser::Parse(line));
    mRunPending();
}

void RemoteClient::mRunPending() {
    while (!mPending.isEmpty() && !mWaiting && !mEnded) {
        const ScpiCommand command = mPending.takeFirst();
        mCommands.Run(*this, command);
        if (command.Error != 0)
            mPending.clear(); // nothing after a broken command runs (it was the last one parsed)
    }
}

void RemoteClient::Reply(const QByteArray& text) {
    if (mEnded || !mDevice)
        return;
    mDevice->write(text + '\n');
    if (mDevice->bytesToWrite() > kMaxPendingReplyBytes) {
        Logging::Log(QStringLiteral("Remote Client Not Reading Its Replies: Disconnected ") + mPeer);
        Disconnect();
        return;
    }
    // Out now rather than on the next turn of the event loop: one wake-up less per reply.
    if (auto* socket = qobject_cast<QAbstractSocket*>(mDevice.data()))
        socket->flush();
    else if (auto* local = qobject_cast<QLocalSocket*>(mDevice.data()))
        local->flush();
}

void RemoteClient::PushError(int code) {
    if (mErrors.size() >= kMaxErrors) {
        mErrors.last() = ScpiError::Line(ScpiError::QueueOverflow);
        return;
    }
    mErrors.append(ScpiError::Line(code));
}

QByteArray RemoteClient::TakeError() {
    if (mErrors.isEmpty())
        return ScpiError::Line(ScpiError::None);
    return mErrors.takeFirst();
}

bool RemoteClient::Authenticate(const QByteArray& token) {
    if (mToken.isEmpty())
        return mAuthenticated;
    unsigned char difference = token.size() == mToken.size() ? 0 : 1;
    for (qsizetype i = 0; i < mToken.size(); ++i)
        difference |= (unsigned char)(mToken[i] ^ (i < token.size() ? token[i] : 0));
    if (difference == 0)
        mAuthenticated = true;
    return difference == 0;
}

void RemoteClient::AnswerWhenSent() {
    Wrenbox& instrument = mSession.Instrument();
    // The queue sends in order, one command at a time: once as many commands have been answered as
    // were queued or in flight now, every command so far has reached the instrument.
    const qsizetype outstanding =
        instrument.QueuedCommands().size() + (instrument.IsWaitingForResponse() ? 1 : 0);
    if (!mSession.IsConnected() || outstanding == 0) {
        Reply("1");
        return;
    }
    mWaiting = true;
    mAnswersToWaitFor = outstanding;
    mAnswerConnection = connect(&instrument, &SynchronousSerial::ResponseAvailable, this,
                                [this](SynchronousSerial* sender, const QString&) {
                                    if (sender->AnsweredCommand().isEmpty())
                                        return; // a line nobody asked for
                                    if (--mAnswersToWaitFor <= 0)
                                        mFinishWaiting(true);
                                });
    mWaitTimeout.start();
}

void RemoteClient::mFinishWaiting(bool sent) {
    if (!mWaiting)
        return;
    mWaiting = false;
    mWaitTimeout.stop();
    disconnect(mAnswerConnection);
    if (sent) {
        Reply("1");
    } else {
        PushError(ScpiError::HardwareError);
        Reply("0");
    }
    // What came in meanwhile runs now, in order; the rest waits in the device.
    QTimer::singleShot(0, this, [this] {
        mRunPending();
        mReadDevice();
    });
}

void RemoteClient::Disconnect() {
    if (mEnded)
        return;
    if (auto* socket = qobject_cast<QAbstractSocket*>(mDevice.data()))
        socket->abort();
    else if (auto* local = qobject_cast<QLocalSocket*>(mDevice.data()))
        local->abort();
    mEnd();
}

void RemoteClient::mEnd() {
    if (mEnded)
        return;
    mEnded = true;
    mWaiting = false;
    mWaitTimeout.stop();
    disconnect(mAnswerConnection);
    mPending.clear();
    mApplyDropRule();
    emit Finished(this);
}

void RemoteClient::mApplyDropRule() {
    if (!mSwitchedOn)
        return;
    mSwitchedOn = false;
    if (mKeepOutput || !mSession.IsOutputOn())
        return;
    Logging::Log(QStringLiteral("Remote Client Dropped With Output On: Output Off"));
    mSession.SetOutputOn(false);
}
