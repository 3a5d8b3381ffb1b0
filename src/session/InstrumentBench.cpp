#include "session/InstrumentBench.h"

#include "session/InstrumentSession.h"

#include <algorithm>

InstrumentBench::InstrumentBench(QObject* parent) : QObject(parent) {}

InstrumentBench::~InstrumentBench() {
    while (!mSessions.empty()) {
        std::unique_ptr<InstrumentSession> last = std::move(mSessions.back());
        mSessions.pop_back();
        mForget(*last);
        last.reset();
    }
}

InstrumentSession& InstrumentBench::Add(std::unique_ptr<InstrumentSession> session) {
    InstrumentSession& added = *session;
    mSessions.push_back(std::move(session));
    added.SetFreeFilter(
        [this, &added](const QList<VendorDevice>& devices) { return FreeFor(devices, &added); });
    connect(&added, &InstrumentSession::HoldingChanged, this, &InstrumentBench::ClaimsChanged);
    emit Added(&added);
    return added;
}

void InstrumentBench::Remove(InstrumentSession& session) {
    const auto it = std::find_if(mSessions.begin(), mSessions.end(),
                                 [&session](const auto& s) { return s.get() == &session; });
    if (it == mSessions.end())
        return;
    emit Removed(&session);
    // Removed's listeners may have removed others: look again.
    const auto now = std::find_if(mSessions.begin(), mSessions.end(),
                                  [&session](const auto& s) { return s.get() == &session; });
    if (now == mSessions.end())
        return;
    std::unique_ptr<InstrumentSession> removed = std::move(*now);
    mSessions.erase(now);
    mForget(*removed);
    removed.reset();
    emit ClaimsChanged();
}

void InstrumentBench::mForget(InstrumentSession& session) {
    // Whatever it reports while it is destroyed concerns nobody here any more.
    QObject::disconnect(&session, nullptr, this, nullptr);
    session.SetFreeFilter({});
}

QList<InstrumentSession*> InstrumentBench::Sessions() const {
    QList<InstrumentSession*> sessions;
    for (const auto& s : mSessions)
        sessions.append(s.get());
    return sessions;
}

bool InstrumentBench::Contains(const InstrumentSession* session) const {
    return std::any_of(mSessions.begin(), mSessions.end(),
                       [session](const auto& s) { return s.get() == session; });
}

InstrumentSession* InstrumentBench::HolderOtherThan(const VendorDevice& device,
                                                    const InstrumentSession* asker) const {
    for (const auto& s : mSessions) {
        if (s.get() != asker && s->Holds(device))
            return s.get();
    }
    return nullptr;
}

QList<VendorDevice> InstrumentBench::FreeFor(const QList<VendorDevice>& devices,
                                             const InstrumentSession* asker) const {
    QList<VendorDevice> free;
    for (const VendorDevice& device : devices) {
        if (!IsHeldByOther(device, asker))
            free.append(device);
    }
    return free;
}
