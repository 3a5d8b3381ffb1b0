#pragma once

#include "publish/PublishOptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

class PublishQueue;
class QSocketNotifier;
struct mosquitto;

// One connection to an MQTT broker, on a thread of its own (the publisher moves it there), so that
// a slow name lookup or handshake never holds up the program. Its socket is watched by the
// thread's event loop. It announces the instrument as online on every connection (the broker
// holds "offline" as its last will), takes what waits in the queue, and after a failure tries
// again with growing delays.
class MqttLink : public QObject {
    Q_OBJECT
public:
    enum class State { Off, Connecting, Connected, Unreachable };
    Q_ENUM(State)

    struct Config {
        BrokerAddress Address;
        QString ClientId;
        QString CaFile;
        QString Username;
        QString Password;
    };

    static constexpr int kFirstRetryMilliseconds = 1000;
    static constexpr int kLastRetryMilliseconds = 60000;
    static constexpr int kConnectTimeoutMilliseconds = 10000;
    static constexpr int kKeepAliveSeconds = 30;
    // The longest the orderly end waits for "offline" to leave.
    static constexpr int kFinishWaitMilliseconds = 1000;

    static const QByteArray kOnline;
    static const QByteArray kOffline;

    // Set up on the creating thread, before the link is moved to its own.
    MqttLink(const Config& config, std::shared_ptr<PublishQueue> queue);
    ~MqttLink() override;

    // Messages handed to the broker's connection, of each kind (any thread).
    qint64 PublishedReadingsCount() const { return mPublishedReadings.load(); }
    qint64 PublishedStateCount() const { return mPublishedStates.load(); }
    // The delay before the next attempt (the link's thread).
    int RetryDelay() const { return mRetryDelay; }

public slots:
    // Connects with `statusTopic` as the topic of the last will; the first call starts the link,
    // a later one with another topic says "offline" on the old one and connects again.
    void Start(const QByteArray& statusTopic);
    // Takes what waits in the queue, when connected.
    void Drain();
    // The orderly end: "offline", disconnect, and the thread ends.
    void Finish();

signals:
    void StateChanged(MqttLink::State state, const QString& reason);

private:
    static void OnConnect(mosquitto* m, void* self, int rc);
    static void OnDisconnect(mosquitto* m, void* self, int rc);
    static void OnLog(mosquitto* m, void* self, int level, const char* text);

    bool mCreate(QString* error);
    void mDestroy();
    void mAttempt();
    void mWatchSocket();
    void mUnwatchSocket();
    void mService(int rc);
    void mOnline();
    void mFail(const QString& reason);
    QString mReasonFor(int rc) const;
    void mSetState(State state, const QString& reason);
    bool mPublish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain);
    // Says "offline" and disconnects, waiting at most kFinishWaitMilliseconds for it to leave.
    void mSayGoodbye();
    void RetryTimer_Action();
    void ConnectTimer_Action();
    void MiscTimer_Action();

    Config mConfig;
    std::shared_ptr<PublishQueue> mQueue;
    mosquitto* mMosq = nullptr;
    QByteArray mStatusTopic;
    bool mConnectedOnce = false; // the library holds host and port after its first connect
    State mState = State::Off;
    int mRetryDelay = kFirstRetryMilliseconds;
    QSocketNotifier* mReadNotifier = nullptr;
    QSocketNotifier* mWriteNotifier = nullptr;
    // Children, so that they move to the link's thread with it.
    QTimer mRetryTimer{this};
    QTimer mConnectTimer{this};
    QTimer mMiscTimer{this};
    // What the library's callbacks saw during the last call into it.
    bool mConnackOk = false;
    QString mConnackError;
    bool mDropped = false;
    QString mTlsError;
    // The last state taken, said again on every connection (the broker may have lost it).
    QByteArray mLastStateTopic;
    QByteArray mLastStatePayload;
    std::atomic<qint64> mPublishedReadings{0};
    std::atomic<qint64> mPublishedStates{0};
};
