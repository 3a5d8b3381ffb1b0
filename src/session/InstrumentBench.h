#pragma once

#include "link/VendorDevice.h"

#include <QList>
#include <QObject>

#include <memory>
#include <vector>

class InstrumentSession;

// The instrument sessions of the program, owned in the order they were added, and which instrument
// each holds, so that one instrument is driven by at most one session: a session holds the
// instrument it is connected to, opening or letting go of, and the lost one it awaits. The program
// makes one and hands it to whoever must know of the other sessions (the windows' instrument
// pop-ups, remote control); a session learns of the others only through the filter the bench gives
// it, and the bench learns of a session's claims by listening to it.
class InstrumentBench : public QObject {
    Q_OBJECT
public:
    explicit InstrumentBench(QObject* parent = nullptr);
    // The sessions go newest first, without Removed or ClaimsChanged.
    ~InstrumentBench() override;

    // Takes `session` over; from now on it sees the others' claims. Raises Added.
    InstrumentSession& Add(std::unique_ptr<InstrumentSession> session);
    // Raises Removed while the session still exists, then destroys it and raises ClaimsChanged.
    // Whatever presents or drives the session must be gone or let go of it by then.
    void Remove(InstrumentSession& session);

    // In the order they were added.
    QList<InstrumentSession*> Sessions() const;
    bool Contains(const InstrumentSession* session) const;
    bool IsEmpty() const { return mSessions.empty(); }

    // The session that holds `device`, other than `asker`; null when none does.
    InstrumentSession* HolderOtherThan(const VendorDevice& device, const InstrumentSession* asker) const;
    bool IsHeldByOther(const VendorDevice& device, const InstrumentSession* asker) const {
        return HolderOtherThan(device, asker) != nullptr;
    }
    // `devices` without those another session holds.
    QList<VendorDevice> FreeFor(const QList<VendorDevice>& devices, const InstrumentSession* asker) const;

signals:
    void Added(InstrumentSession* session);
    // `session` is about to be destroyed.
    void Removed(InstrumentSession* session);
    // A session took or gave up an instrument, or left the bench.
    void ClaimsChanged();

private:
    void mForget(InstrumentSession& session);

    std::vector<std::unique_ptr<InstrumentSession>> mSessions;
};
