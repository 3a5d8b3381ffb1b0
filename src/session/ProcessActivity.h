#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Keeps the computer from idling to sleep for as long as the object lives. On Linux this is a
// logind "block" inhibitor for sleep and idle, held as the descriptor logind hands out; closing
// the descriptor ends the inhibition. The request is asynchronous so that a slow or missing bus
// never stalls the window; when no bus or no logind is reachable one line is logged and the
// program carries on without it.
class ProcessActivity : public QObject {
    Q_OBJECT
public:
    explicit ProcessActivity(const QString& reason, QObject* parent = nullptr);
    ProcessActivity(const QString& reason, const QDBusConnection& bus, QObject* parent = nullptr);
    ~ProcessActivity() override;

    // True while the inhibitor's descriptor is held.
    bool IsHeld() const { return mDescriptor.isValid(); }
    // True once logind answered (with a descriptor or an error), or the request could not be made.
    bool IsSettled() const { return mSettled; }

    static constexpr int kRequestTimeout = 5000;

signals:
    // logind answered; `held` tells whether the inhibitor is now in force.
    void Settled(ProcessActivity* sender, bool held);

private:
    void mRequest(const QString& reason, const QDBusConnection& bus);
    void mUnavailable(const QString& why);

    QDBusUnixFileDescriptor mDescriptor;
    bool mSettled = false;
};
