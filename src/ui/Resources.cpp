#include "ui/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static bool RegisterWrenboxResources() {
    Q_INIT_RESOURCE(wrenbox);
    return true;
}

void Resources::Init() {
    static const bool registered = RegisterWrenboxResources();
    Q_UNUSED(registered)
}
