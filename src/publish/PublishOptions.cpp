#include "publish/PublishOptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

namespace {

using Keys = Preferences::PublishingKeys;

QString mString(const QVariantMap& map, const QString& key, const QString& fallback) {
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

} // namespace

QVariantMap PublishOptions::ToMap() const {
    return {{Keys::Enabled, Enabled},   {Keys::Url, Url},
            {Keys::ClientId, ClientId}, {Keys::Prefix, Prefix},
            {Keys::Rate, Rate},         {Keys::CaFile, CaFile},
            {Keys::Username, Username}, {Keys::PasswordFile, PasswordFile}};
}

PublishOptions PublishOptions::FromMap(const QVariantMap& map) {
    PublishOptions o;
    if (map.value(Keys::Enabled).typeId() == QMetaType::Bool)
        o.Enabled = map.value(Keys::Enabled).toBool();
    o.Url = mString(map, Keys::Url, o.Url);
    if (o.Url.trimmed().isEmpty())
        o.Url = kDefaultUrl;
    o.ClientId = mString(map, Keys::ClientId, o.ClientId);
    o.Prefix = mString(map, Keys::Prefix, o.Prefix);
    if (o.Prefix.isEmpty())
        o.Prefix = kDefaultPrefix;
    bool ok = false;
    const int rate = map.value(Keys::Rate).toInt(&ok);
    if (ok)
        o.Rate = std::clamp(rate, kMinRate, kMaxRate);
    o.CaFile = mString(map, Keys::CaFile, o.CaFile);
    o.Username = mString(map, Keys::Username, o.Username);
    o.PasswordFile = mString(map, Keys::PasswordFile, o.PasswordFile);
    return o;
}

QString PublishOptions::EffectiveClientId() const {
    if (!ClientId.isEmpty())
        return ClientId;
    return QStringLiteral("wrenbox-%1-%2")
        .arg(QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid());
}

std::optional<BrokerAddress> BrokerAddress::Parse(const QString& url, QString* error) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    BrokerAddress a;
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != "mqtt" && scheme != "mqtts")) {
        *error = QStringLiteral("The broker URL must look like mqtt://host:1883 or mqtts://host:8883: %1")
                     .arg(url);
        return std::nullopt;
    }
    if (u.host().isEmpty()) {
        *error = QStringLiteral("The broker URL names no host: %1").arg(url);
        return std::nullopt;
    }
    if (!u.password().isEmpty()) {
        *error = QStringLiteral("The broker URL holds a password; put it in a password file or in %1 instead")
                     .arg(PublishOptions::kPasswordVariable);
        return std::nullopt;
    }
    if (!u.path().isEmpty() && u.path() != "/") {
        *error = QStringLiteral("The broker URL has a path, which MQTT does not use: %1").arg(url);
        return std::nullopt;
    }
    a.Tls = scheme == "mqtts";
    a.Host = u.host();
    a.Port = u.port(a.Tls ? 8883 : 1883);
    a.Username = u.userName();
    return a;
}

bool ReadPassword(const PublishOptions& options, QString* password, QString* error) {
    password->clear();
    if (options.PasswordFile.isEmpty()) {
        *password = qEnvironmentVariable(qPrintable(PublishOptions::kPasswordVariable));
        return true;
    }
    const QByteArray path = QFile::encodeName(options.PasswordFile);
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        *error = QStringLiteral("The MQTT password file %1 cannot be read").arg(options.PasswordFile);
        return false;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        *error = QStringLiteral("The MQTT password file %1 can be read by others; make it readable by you "
                                "alone (chmod 600)")
                     .arg(options.PasswordFile);
        return false;
    }
    QFile f(options.PasswordFile);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The MQTT password file %1 cannot be read").arg(options.PasswordFile);
        return false;
    }
    // The first line is the password; a trailing line end is not part of it.
    QByteArray text = f.readAll();
    const qsizetype end = text.indexOf('\n');
    if (end >= 0)
        text.truncate(end);
    if (text.endsWith('\r'))
        text.chop(1);
    *password = QString::fromUtf8(text);
    return true;
}
