#pragma once

#include <QList>
#include <QObject>
#include <QString>

class InstrumentSession;
class VendorDevice;

// The instrument sessions of this process and which instrument each holds, so that one instrument
// is driven by at most one session: a session holds the instrument it is connected to, opening or
// letting go of, and the lost one it awaits. Sessions enter and leave it themselves.
class InstrumentClaims : public QObject {
    Q_OBJECT
public:
    static InstrumentClaims& Instance();

    // The session that holds `device`, other than `asker`; null when none does.
    InstrumentSession* HolderOtherThan(const VendorDevice& device, const InstrumentSession* asker) const;
    bool IsHeldByOther(const VendorDevice& device, const InstrumentSession* asker) const {
        return HolderOtherThan(device, asker) != nullptr;
    }
    // `devices` without those another session holds.
    QList<VendorDevice> FreeFor(const QList<VendorDevice>& devices, const InstrumentSession* asker) const;
    const QList<InstrumentSession*>& Sessions() const { return mSessions; }

    void Enter(InstrumentSession* session);
    void Leave(InstrumentSession* session);
    // A session took or gave up an instrument.
    void Report() { emit Changed(); }

signals:
    void Changed();

private:
    InstrumentClaims() = default;
    QList<InstrumentSession*> mSessions;
};
