#include "session/ProcessActivity.h"

#include "support/Logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

ProcessActivity::ProcessActivity(const QString& reason, QObject* parent)
    : ProcessActivity(reason, QDBusConnection::systemBus(), parent) {}

ProcessActivity::ProcessActivity(const QString& reason, const QDBusConnection& bus, QObject* parent)
    : QObject(parent) {
    mRequest(reason, bus);
}

// The descriptor member closes its copy of the inhibitor here, which lifts it.
ProcessActivity::~ProcessActivity() = default;

void ProcessActivity::mRequest(const QString& reason, const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        mUnavailable(bus.lastError().message().isEmpty() ? QStringLiteral("no system bus")
                                                         : bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Wrenbox") << reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRequestTimeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            mUnavailable(reply.error().message());
            return;
        }
        mDescriptor = reply.value();
        if (!mDescriptor.isValid()) {
            mUnavailable(QStringLiteral("logind returned no descriptor"));
            return;
        }
        mSettled = true;
        emit Settled(this, true);
    });
}

void ProcessActivity::mUnavailable(const QString& why) {
    Logging::Log(QStringLiteral("Keep-awake unavailable, the computer may sleep while connected: ") + why);
    mSettled = true;
    emit Settled(this, false);
}
