#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// The device side of a pseudo-terminal for link tests: the code under test opens SlavePath() like
// any serial port; the peer sees every command it writes (split at CR) and can answer by hand or
// through a responder, deliver bytes in pieces, or hang up like an unplugged device.
class PtyPeer : public QObject {
    Q_OBJECT
public:
    // Returns the bytes to answer a command with; an empty result leaves the command unanswered.
    using Responder = std::function<QByteArray(const QString& command)>;

    explicit PtyPeer(QObject* parent = nullptr);
    ~PtyPeer() override;

    bool IsValid() const { return mMaster >= 0; }
    QString SlavePath() const { return mSlavePath; }

    void SetResponder(Responder responder) { mResponder = std::move(responder); }
    // Writes bytes to the slave side at once, as one delivery.
    bool Send(const QByteArray& bytes);
    // Closes the device side: the slave sees a hang-up.
    void Hangup();
    // True while some process holds the slave side open.
    bool IsSlaveOpen() const;

    QStringList Commands() const { return mCommands; }
    QByteArray Received() const { return mReceived; }

signals:
    void CommandReceived(const QString& command);

private:
    void mPoll();

    int mMaster = -1;
    QString mSlavePath;
    QByteArray mReceived;
    QByteArray mPending;
    QStringList mCommands;
    Responder mResponder;
    QTimer mPollTimer;
};
