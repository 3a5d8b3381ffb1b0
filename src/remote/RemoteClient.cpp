#include "remote/RemoteClient.h"

#include "remote/ScpiCommands.h"
#include "remote/ScpiError.h"
#include "remote/ScpiParser.h"
#include "session/InstrumentSession.h"
#include "session/ReadingsSnapshot.h"
#include "support/Logging.h"

#include <QAbstractSocket>
#include <QHash>
#include <QIODevice>
#include <QLocalSocket>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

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
    mPauseTimer.setSingleShot(true);
    connect(&mPauseTimer, &QTimer::timeout, this, [this] {
        mProcessInbox();
        mScheduleRead();
    });
    mUnreadRepliesTimer.setSingleShot(true);
    mUnreadRepliesTimer.setInterval(kUnreadRepliesMilliseconds);
    connect(&mUnreadRepliesTimer, &QTimer::timeout, this, [this] {
        Logging::Log(QStringLiteral("Remote Client Not Reading Its Replies: Disconnected ") + mPeer);
        Disconnect();
    });
    // Replies leaving let a client that was held back for its unread replies be read again.
    connect(device, &QIODevice::bytesWritten, this, [this] {
        if (mUnreadRepliesTimer.isActive() && mDevice && mDevice->bytesToWrite() <= kReadPauseReplyBytes) {
            mUnreadRepliesTimer.stop();
            mScheduleRead();
        }
    });
    mAuthenticationTimer.setSingleShot(true);
    mAuthenticationTimer.setInterval(kAuthenticationMilliseconds);
    connect(&mAuthenticationTimer, &QTimer::timeout, this, [this] {
        if (mAuthenticated)
            return;
        Logging::Log(QStringLiteral("Remote Client Gave No Token In Time: Disconnected ") + mPeer);
        Disconnect();
    });
    mWatchdog.setSingleShot(true);
    connect(&mWatchdog, &QTimer::timeout, this, &RemoteClient::mWatchdogExpired);
    connect(&session, &InstrumentSession::ConnectionChanged, this,
            [this](InstrumentSession*, bool connected) {
                if (!connected && mWaiting)
                    mFinishWaiting(false);
            });
    // Events latch conditions as they come, not only when a script happens to ask.
    connect(&session, &InstrumentSession::ReadingsChanged, this,
            [this](InstrumentSession*, const ReadingsSnapshot& readings) { mUpdateStatus(readings); });
    connect(&session, &InstrumentSession::ContactLostChanged, this, [this] { mUpdateStatus(); });
    // Switched off by anyone: what happens to the output later is no longer this client's doing.
    connect(&session, &InstrumentSession::OutputOnChanged, this, [this](InstrumentSession*, bool on) {
        if (!on)
            mSwitchedOn = false;
        mRestartWatchdog();
    });
}

RemoteClient::~RemoteClient() {
    mApplyDropRule();
}

void RemoteClient::RequireToken(const QByteArray& token) {
    mToken = token;
    mAuthenticated = false;
    mAuthenticationTimer.start();
}

void RemoteClient::Pause(int milliseconds) {
    if (milliseconds <= 0 || mEnded)
        return;
    mPauseTimer.start(std::max(milliseconds, mPauseTimer.isActive() ? mPauseTimer.remainingTime() : 0));
}

bool RemoteClient::IsHttpLine(const QByteArray& line) {
    static const QRegularExpression requestLine(QStringLiteral("^[A-Z]+ \\S+ HTTP/\\d"));
    static const QRegularExpression headerLine(
        QStringLiteral("^(Host|Origin|Referer|User-Agent|Accept|Content-Type|Content-Length|Connection|"
                       "Cookie|Upgrade|Sec-[A-Za-z-]+)[ \\t]*:"),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromLatin1(line.trimmed());
    return requestLine.match(text).hasMatch() || headerLine.match(text).hasMatch();
}

void RemoteClient::mScheduleRead() {
    if (mReadScheduled || mEnded)
        return;
    mReadScheduled = true;
    // On the next turn of the event loop, after whatever else is due (the instrument's replies
    // and polls among it).
    QTimer::singleShot(0, this, [this] {
        mReadScheduled = false;
        mReadDevice();
    });
}

void RemoteClient::mReadDevice() {
    // While a reply is awaited or the client is paused, what follows stays in the device (its
    // buffer is bounded); otherwise one bounded piece per turn of the event loop.
    if (mEnded || mWaiting || mPauseTimer.isActive() || !mDevice)
        return;
    // Nothing more is read from a client that does not read its replies: its queries would only
    // pile up more of them.
    if (mDevice->bytesToWrite() > kReadPauseReplyBytes) {
        if (!mUnreadRepliesTimer.isActive())
            mUnreadRepliesTimer.start();
        return;
    }
    if (mInbox.contains('\n')) {
        mProcessInbox();
        if (mDevice && mDevice->bytesAvailable() > 0)
            mScheduleRead();
        return;
    }
    if (mDevice->bytesAvailable() <= 0)
        return;
    const QByteArray chunk = mDevice->read(kBytesPerTurn);
    if (chunk.isEmpty())
        return;
    Receive(chunk);
    if (mDevice && mDevice->bytesAvailable() > 0)
        mScheduleRead();
}

void RemoteClient::Receive(const QByteArray& bytes) {
    if (mDiscardingLine) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0)
            return;
        mDiscardingLine = false;
        mInbox.append(bytes.constData() + end + 1, bytes.size() - end - 1);
    } else {
        mInbox.append(bytes);
    }
    mProcessInbox();
}

void RemoteClient::mProcessInbox() {
    while (!mEnded && !mWaiting && !mPauseTimer.isActive()) {
        const qsizetype end = mInbox.indexOf('\n');
        if (end < 0) {
            if (mInbox.size() > kMaxLineBytes) {
                // The line is dropped whole, up to its end; the connection stays.
                mInbox.clear();
                mDiscardingLine = true;
                PushError(ScpiError::TooMuchData);
            }
            return;
        }
        if (end > kMaxLineBytes) {
            mInbox.remove(0, end + 1);
            PushError(ScpiError::TooMuchData);
            continue;
        }
        const QByteArray line = mInbox.left(end);
        mInbox.remove(0, end + 1);
        mTakeLine(line);
    }
}

void RemoteClient::mTakeLine(const QByteArray& line) {
    if (IsHttpLine(line)) {
        Logging::Log(QStringLiteral("Remote Client Spoke HTTP: Disconnected ") + mPeer);
        Disconnect();
        return;
    }
    mRestartWatchdog();
    const qint64 errorsBefore = mErrorsPushed;
    const qint64 repliesBefore = mRepliesSent;
    mPending.append(ScpiParser::Parse(line));
    mRunPending();
    // Only a line that did nothing but add errors counts against the client.
    if (mErrorsPushed == errorsBefore || mRepliesSent != repliesBefore) {
        mErrorLinesInARow = 0;
        return;
    }
    ++mErrorLinesInARow;
    if (mErrorLinesInARow >= kErrorLinesBeforeDrop) {
        Logging::Log(QStringLiteral("Remote Client Sent Only Errors: Disconnected ") + mPeer);
        Disconnect();
    } else if (mErrorLinesInARow >= kErrorLinesBeforeSlowing) {
        Pause(kErrorLineDelayMilliseconds);
    }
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
    ++mRepliesSent;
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
    PushError(code, QByteArray());
}

void RemoteClient::PushError(int code, const QByteArray& detail) {
    ++mErrorsPushed;
    // The standard event status bit of the error's class.
    if (code <= -100 && code > -200)
        mEventStatus |= 1 << 5;
    else if (code <= -200 && code > -300)
        mEventStatus |= 1 << 4;
    else if (code <= -300 && code > -400)
        mEventStatus |= 1 << 3;
    else if (code <= -400 && code > -500)
        mEventStatus |= 1 << 2;
    if (mErrors.size() >= kMaxErrors) {
        mErrors.last() = ScpiError::Line(ScpiError::QueueOverflow);
        return;
    }
    QByteArray line = ScpiError::Line(code);
    if (!detail.isEmpty())
        line = line.chopped(1) + "; " + detail + '"';
    mErrors.append(line);
}

void RemoteClient::mUpdateStatus() {
    mUpdateStatus(mSession.Readings());
}

void RemoteClient::mUpdateStatus(const ReadingsSnapshot& r) {
    int ques = 0;
    if (mSession.IsConnected() && r.OverCurrent)
        ques |= kQuestionableOverCurrent;
    if (mSession.IsConnected() && mSession.IsExternalSupplyReversed())
        ques |= kQuestionableExternalReversed;
    if (!mSession.IsConnected() || mSession.IsContactLost())
        ques |= kQuestionableNoInstrument;
    int oper = 0;
    if (mSession.IsConnected() && r.Mode == ReadingsSnapshot::RegulationMode::ConstantVoltage)
        oper |= kOperationConstantVoltage;
    if (mSession.IsConnected() && r.Mode == ReadingsSnapshot::RegulationMode::ConstantCurrent)
        oper |= kOperationConstantCurrent;
    // Events latch the conditions that came on.
    mQuesEvent |= ques & ~mQuesLast;
    mOperEvent |= oper & ~mOperLast;
    mQuesLast = ques;
    mOperLast = oper;
}

int RemoteClient::Condition(Register which) {
    mUpdateStatus();
    return which == Register::Questionable ? mQuesLast : mOperLast;
}

int RemoteClient::TakeEvent(Register which) {
    mUpdateStatus();
    int& event = which == Register::Questionable ? mQuesEvent : mOperEvent;
    const int taken = event;
    event = 0;
    return taken;
}

void RemoteClient::SetEnable(Register which, int mask) {
    (which == Register::Questionable ? mQuesEnable : mOperEnable) = mask & 0x7FFF;
}

void RemoteClient::LatchEvent(Register which, int bits) {
    (which == Register::Questionable ? mQuesEvent : mOperEvent) |= bits;
}

int RemoteClient::TakeEventStatus() {
    const int taken = mEventStatus;
    mEventStatus = 0;
    return taken;
}

int RemoteClient::StatusByte() {
    mUpdateStatus();
    int stb = 0;
    if (!mErrors.isEmpty())
        stb |= 1 << 2;
    if (mQuesEvent & mQuesEnable)
        stb |= 1 << 3;
    if (mEventStatus & mEventStatusEnable)
        stb |= 1 << 5;
    if (mOperEvent & mOperEnable)
        stb |= 1 << 7;
    if (stb & mServiceRequestEnable)
        stb |= 1 << 6;
    return stb;
}

void RemoteClient::ClearStatus() {
    mErrors.clear();
    mEventStatus = 0;
    mUpdateStatus();
    mQuesEvent = 0;
    mOperEvent = 0;
}

void RemoteClient::PresetStatus() {
    mQuesEnable = 0;
    mOperEnable = 0;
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
    if (difference == 0) {
        mAuthenticated = true;
        mAuthenticationTimer.stop();
    } else {
        emit AuthenticationFailed(this);
    }
    return difference == 0;
}

void RemoteClient::SetWatchdog(bool on) {
    mWatchdogOn = on;
    mRestartWatchdog();
}

void RemoteClient::SetWatchdogDelay(double seconds) {
    mWatchdogDelayMilliseconds = int(seconds * 1000.0 + 0.5);
    mRestartWatchdog();
}

void RemoteClient::mRestartWatchdog() {
    if (mWatchdogOn && !mEnded && mSession.IsOutputOn())
        mWatchdog.start(mWatchdogDelayMilliseconds);
    else
        mWatchdog.stop();
}

void RemoteClient::mWatchdogExpired() {
    if (!mWatchdogOn || !mSession.IsOutputOn())
        return;
    Logging::Log(QStringLiteral("Remote Watchdog Expired: Output Off ") + mPeer);
    mQuesEvent |= kQuestionableWatchdog;
    mSession.SetOutputOn(false);
    emit WatchdogExpired(this);
}

void RemoteClient::AnswerWhenSent() {
    WhenSent([this](bool sent) { Reply(sent ? "1" : "0"); });
}

void RemoteClient::WhenNextReading(std::function<void()> answer) {
    mWait([this](QObject* context,
                 std::function<void()> done) { return mSession.WhenNewReadings(context, std::move(done)); },
          [answer = std::move(answer)](bool) { answer(); });
}

void RemoteClient::WhenSent(std::function<void(bool)> done) {
    mWait([this](QObject* context,
                 std::function<void()> finished) { return mSession.WhenSent(context, std::move(finished)); },
          std::move(done));
}

void RemoteClient::mWait(const std::function<QMetaObject::Connection(QObject*, std::function<void()>)>& start,
                         std::function<void(bool)> done) {
    // What the session reports at once is answered at once, as if nothing had been waited for.
    auto returned = std::make_shared<bool>(false);
    auto atOnce = std::make_shared<bool>(false);
    const quint64 wait = ++mWaitNumber;
    const QMetaObject::Connection connection = start(this, [this, wait, returned, atOnce] {
        if (!*returned) {
            *atOnce = true;
            return;
        }
        if (wait == mWaitNumber)
            mFinishWaiting(true);
    });
    *returned = true;
    if (*atOnce) {
        done(true);
        return;
    }
    mWaiting = true;
    mOnWaitDone = std::move(done);
    mAnswerConnection = connection;
    mWaitTimeout.start();
}

void RemoteClient::mFinishWaiting(bool sent) {
    if (!mWaiting)
        return;
    mWaiting = false;
    mWaitTimeout.stop();
    disconnect(mAnswerConnection);
    if (!sent)
        PushError(ScpiError::HardwareError);
    const std::function<void(bool)> done = std::move(mOnWaitDone);
    mOnWaitDone = nullptr;
    if (done)
        done(sent);
    // What came in meanwhile runs now, in order; the rest waits in the device.
    QTimer::singleShot(0, this, [this] {
        mRunPending();
        mProcessInbox();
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
    mWatchdog.stop();
    mPauseTimer.stop();
    mUnreadRepliesTimer.stop();
    mAuthenticationTimer.stop();
    disconnect(mAnswerConnection);
    mPending.clear();
    mApplyDropRule();
    // What it set stays, but it no longer holds it.
    mSession.ReleaseRemote(mPeer);
    emit Finished(this);
}

void RemoteClient::mApplyDropRule() {
    if (!mSwitchedOn)
        return;
    mSwitchedOn = false;
    if (mKeepOutput || !mSession.IsOutputOn())
        return;
    if (mOthersHoldOutput && mOthersHoldOutput(this)) {
        Logging::Log(QStringLiteral("Remote Client Dropped, Output Kept On For Another Client"));
        return;
    }
    Logging::Log(QStringLiteral("Remote Client Dropped With Output On: Output Off"));
    mSession.SetOutputOn(false);
}
