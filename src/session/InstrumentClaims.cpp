#include "session/InstrumentClaims.h"

#include "link/VendorDevice.h"
#include "session/InstrumentSession.h"

InstrumentClaims& InstrumentClaims::Instance() {
    static InstrumentClaims claims;
    return claims;
}

InstrumentSession* InstrumentClaims::HolderOtherThan(const VendorDevice& device,
                                                     const InstrumentSession* asker) const {
    for (InstrumentSession* session : mSessions) {
        if (session != asker && session->Holds(device))
            return session;
    }
    return nullptr;
}

QList<VendorDevice> InstrumentClaims::FreeFor(const QList<VendorDevice>& devices,
                                              const InstrumentSession* asker) const {
    QList<VendorDevice> free;
    for (const VendorDevice& device : devices) {
        if (!IsHeldByOther(device, asker))
            free.append(device);
    }
    return free;
}

void InstrumentClaims::Enter(InstrumentSession* session) {
    if (!mSessions.contains(session))
        mSessions.append(session);
}

void InstrumentClaims::Leave(InstrumentSession* session) {
    if (mSessions.removeAll(session) > 0)
        emit Changed();
}
