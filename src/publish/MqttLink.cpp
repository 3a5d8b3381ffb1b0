#include "publish/MqttLink.h"

#include "publish/PublishQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <poll.h>

const QByteArray MqttLink::kOnline = QByteArrayLiteral("online");
const QByteArray MqttLink::kOffline = QByteArrayLiteral("offline");

namespace {

void mInitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

} // namespace

MqttLink::MqttLink(const Config& config, std::shared_ptr<PublishQueue> queue)
    : mConfig(config), mQueue(std::move(queue)) {
    mInitLibrary();
    mRetryTimer.setSingleShot(true);
    connect(&mRetryTimer, &QTimer::timeout, this, &MqttLink::RetryTimer_Action);
    mConnectTimer.setSingleShot(true);
    connect(&mConnectTimer, &QTimer::timeout, this, &MqttLink::ConnectTimer_Action);
    mMiscTimer.setInterval(1000);
    connect(&mMiscTimer, &QTimer::timeout, this, &MqttLink::MiscTimer_Action);
}

MqttLink::~MqttLink() {
    mDestroy();
}

void MqttLink::OnConnect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<MqttLink*>(self);
    if (rc == 0)
        link->mConnackOk = true;
    else
        link->mConnackError = QString::fromUtf8(mosquitto_connack_string(rc));
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int rc) {
    if (rc != 0)
        static_cast<MqttLink*>(self)->mDropped = true;
}

void MqttLink::OnLog(mosquitto*, void* self, int level, const char* text) {
    // The library tells why a handshake failed only in its log.
    if (level != MOSQ_LOG_ERR || !text)
        return;
    QString line = QString::fromUtf8(text);
    if (!line.startsWith(QLatin1String("OpenSSL Error")))
        return;
    auto* link = static_cast<MqttLink*>(self);
    if (!link->mTlsError.isEmpty())
        return;
    const qsizetype colon = line.lastIndexOf(QLatin1Char(':'));
    link->mTlsError = colon >= 0 ? line.mid(colon + 1).trimmed() : line;
}

bool MqttLink::mCreate(QString* error) {
    mDestroy();
    mMosq = mosquitto_new(mConfig.ClientId.toUtf8().constData(), true, this);
    if (!mMosq) {
        *error =
            QStringLiteral("cannot make an MQTT client: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    mosquitto_connect_callback_set(mMosq, &MqttLink::OnConnect);
    mosquitto_disconnect_callback_set(mMosq, &MqttLink::OnDisconnect);
    mosquitto_log_callback_set(mMosq, &MqttLink::OnLog);
    const QString user = !mConfig.Username.isEmpty() ? mConfig.Username : mConfig.Address.Username;
    if (!user.isEmpty() || !mConfig.Password.isEmpty()) {
        const QByteArray u = user.toUtf8();
        const QByteArray p = mConfig.Password.toUtf8();
        mosquitto_username_pw_set(mMosq, user.isEmpty() ? nullptr : u.constData(),
                                  mConfig.Password.isEmpty() ? nullptr : p.constData());
    }
    if (mConfig.Address.Tls) {
        const QByteArray ca = QFile::encodeName(mConfig.CaFile);
        const int rc =
            mosquitto_tls_set(mMosq, ca.isEmpty() ? nullptr : ca.constData(),
                              ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = mConfig.CaFile.isEmpty()
                         ? QStringLiteral("TLS cannot be set up: %1").arg(mosquitto_strerror(rc))
                         : QStringLiteral("the CA file %1 cannot be read").arg(mConfig.CaFile);
            return false;
        }
    }
    mosquitto_will_set(mMosq, mStatusTopic.constData(), int(kOffline.size()), kOffline.constData(), 1, true);
    mConnectedOnce = false;
    return true;
}

void MqttLink::mDestroy() {
    mUnwatchSocket();
    if (mMosq) {
        mosquitto_destroy(mMosq);
        mMosq = nullptr;
    }
}

void MqttLink::Start(const QByteArray& statusTopic) {
    if (statusTopic == mStatusTopic && mMosq)
        return;
    if (mState == State::Connected)
        mSayGoodbye();
    mRetryTimer.stop();
    mConnectTimer.stop();
    mStatusTopic = statusTopic;
    mRetryDelay = kFirstRetryMilliseconds;
    QString error;
    if (!mCreate(&error)) {
        // Nothing will change by trying again with the same settings.
        mSetState(State::Unreachable, error);
        return;
    }
    mMiscTimer.start();
    mAttempt();
}

void MqttLink::mAttempt() {
    mSetState(State::Connecting, QString());
    mConnackOk = false;
    mConnackError.clear();
    mDropped = false;
    mTlsError.clear();
    mUnwatchSocket();
    errno = 0;
    int rc;
    if (!mConnectedOnce) {
        rc = mosquitto_connect_async(mMosq, mConfig.Address.Host.toUtf8().constData(), mConfig.Address.Port,
                                     kKeepAliveSeconds);
        // After its first call the library keeps the host and port, whatever the outcome.
        mConnectedOnce = true;
    } else {
        rc = mosquitto_reconnect_async(mMosq);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        mFail(mReasonFor(rc));
        return;
    }
    mWatchSocket();
    mConnectTimer.start(kConnectTimeoutMilliseconds);
}

void MqttLink::mWatchSocket() {
    const int fd = mosquitto_socket(mMosq);
    if (fd < 0)
        return;
    mReadNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(mReadNotifier, &QSocketNotifier::activated, this,
            [this] { mService(mosquitto_loop_read(mMosq, 1)); });
    mWriteNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(mWriteNotifier, &QSocketNotifier::activated, this,
            [this] { mService(mosquitto_loop_write(mMosq, 1)); });
    mWriteNotifier->setEnabled(mosquitto_want_write(mMosq));
}

void MqttLink::mUnwatchSocket() {
    // Called from the notifiers' own signals: disabled now, deleted once they have returned.
    for (QSocketNotifier** n : {&mReadNotifier, &mWriteNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}

void MqttLink::mService(int rc) {
    if (!mMosq)
        return;
    if (rc != MOSQ_ERR_SUCCESS || mDropped || !mConnackError.isEmpty()) {
        mFail(!mConnackError.isEmpty() ? QStringLiteral("refused: %1").arg(mConnackError)
              : rc != MOSQ_ERR_SUCCESS ? mReasonFor(rc)
                                       : QStringLiteral("the connection was lost"));
        return;
    }
    if (mConnackOk && mState != State::Connected)
        mOnline();
    if (mState == State::Connected)
        Drain();
    if (mWriteNotifier)
        mWriteNotifier->setEnabled(mMosq && mosquitto_want_write(mMosq));
}

void MqttLink::mOnline() {
    mConnectTimer.stop();
    mRetryDelay = kFirstRetryMilliseconds;
    mSetState(State::Connected, QString());
    mPublish(mStatusTopic, kOnline, 1, true);
    if (!mLastStateTopic.isEmpty() && mPublish(mLastStateTopic, mLastStatePayload, 1, true))
        ++mPublishedStates;
}

void MqttLink::Drain() {
    if (mState != State::Connected || !mMosq)
        return;
    if (std::optional<PublishQueue::Message> state = mQueue->TakeState()) {
        mLastStateTopic = state->Topic;
        mLastStatePayload = state->Payload;
        if (!mPublish(state->Topic, state->Payload, 1, true))
            return;
        ++mPublishedStates;
    }
    // Readings wait in the bounded queue while the connection still has bytes to send, so that
    // a slow broker never makes the library's own queue grow.
    while (mState == State::Connected && !mosquitto_want_write(mMosq)) {
        std::optional<PublishQueue::Message> readings = mQueue->TakeReadings();
        if (!readings)
            break;
        if (!mPublish(readings->Topic, readings->Payload, 0, false))
            return;
        ++mPublishedReadings;
    }
    if (mWriteNotifier)
        mWriteNotifier->setEnabled(mosquitto_want_write(mMosq));
}

bool MqttLink::mPublish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain) {
    errno = 0;
    const int rc = mosquitto_publish(mMosq, nullptr, topic.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        mFail(mReasonFor(rc));
        return false;
    }
    return true;
}

void MqttLink::mFail(const QString& reason) {
    mUnwatchSocket();
    mConnectTimer.stop();
    mSetState(State::Unreachable, reason);
    mRetryTimer.start(mRetryDelay);
    mRetryDelay = std::min(mRetryDelay * 2, kLastRetryMilliseconds);
}

QString MqttLink::mReasonFor(int rc) const {
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return QString::fromLocal8Bit(strerror(errno));
    case MOSQ_ERR_EAI:
        return QStringLiteral("cannot find the host %1").arg(mConfig.Address.Host);
    case MOSQ_ERR_TLS:
        return mTlsError.isEmpty() ? QStringLiteral("TLS handshake failed")
                                   : QStringLiteral("TLS handshake failed: %1").arg(mTlsError);
    default:
        if (!mTlsError.isEmpty())
            return QStringLiteral("TLS handshake failed: %1").arg(mTlsError);
        return QString::fromUtf8(mosquitto_strerror(rc));
    }
}

void MqttLink::mSetState(State state, const QString& reason) {
    mState = state;
    emit StateChanged(state, reason);
}

void MqttLink::RetryTimer_Action() {
    if (mMosq)
        mAttempt();
}

void MqttLink::ConnectTimer_Action() {
    if (mState == State::Connecting)
        mFail(QStringLiteral("no answer within %1 s").arg(kConnectTimeoutMilliseconds / 1000));
}

void MqttLink::MiscTimer_Action() {
    if (!mMosq || mState != State::Connected)
        return;
    mService(mosquitto_loop_misc(mMosq));
}

void MqttLink::mSayGoodbye() {
    if (!mMosq || mState != State::Connected)
        return;
    mosquitto_publish(mMosq, nullptr, mStatusTopic.constData(), int(kOffline.size()), kOffline.constData(), 1,
                      true);
    mosquitto_disconnect(mMosq);
    // The disconnect packet is the last one queued: wait until everything has left.
    const QDeadlineTimer deadline(kFinishWaitMilliseconds);
    const int fd = mosquitto_socket(mMosq);
    while (fd >= 0 && mosquitto_want_write(mMosq) && !deadline.hasExpired()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        if (mosquitto_loop_write(mMosq, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    mUnwatchSocket();
    mSetState(State::Off, QString());
}

void MqttLink::Finish() {
    mRetryTimer.stop();
    mConnectTimer.stop();
    mMiscTimer.stop();
    Drain();
    mSayGoodbye();
    mDestroy();
    mSetState(State::Off, QString());
    if (thread() != QCoreApplication::instance()->thread())
        thread()->quit();
}
