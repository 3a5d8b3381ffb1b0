#include "remote/RemoteInstrument.h"

QString RemoteInstrument::EndpointName(const QString& serialNumber) {
    QString name;
    for (const QChar c : serialNumber.left(kMaxNameLength)) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                             u == '_' || u == '-';
        name.append(allowed ? c : QLatin1Char('_'));
    }
    return name;
}
