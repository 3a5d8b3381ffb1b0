#include "publish/PublishOptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>

const QString PublishOptions::kDefaultPrefix = QStringLiteral("wrenbox");
const QString PublishOptions::kDefaultUrl = QStringLiteral("mqtt://localhost:1883");
const QString PublishOptions::kPasswordVariable = QStringLiteral("WRENBOX_MQTT_PASSWORD");

namespace {

const QString kEnabledKey = QStringLiteral("Enabled");
const QString kUrlKey = QStringLiteral("Broker URL");
const QString kClientIdKey = QStringLiteral("Client ID");
const QString kPrefixKey = QStringLiteral("Topic Prefix");
const QString kRateKey = QStringLiteral("Rate");
const QString kCaFileKey = QStringLiteral("CA File");
const QString kUsernameKey = QStringLiteral("Username");
const QString kPasswordFileKey = QStringLiteral("Password File");

QString mString(const QVariantMap& map, const QString& key, const QString& fallback) {
    const QVariant v = map.value(key);
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

} // namespace

QVariantMap PublishOptions::ToMap() const {
    return {{kEnabledKey, Enabled},   {kUrlKey, Url},
            {kClientIdKey, ClientId}, {kPrefixKey, Prefix},
            {kRateKey, Rate},         {kCaFileKey, CaFile},
            {kUsernameKey, Username}, {kPasswordFileKey, PasswordFile}};
}

PublishOptions PublishOptions::FromMap(const QVariantMap& map) {
    PublishOptions o;
    if (map.value(kEnabledKey).typeId() == QMetaType::Bool)
        o.Enabled = map.value(kEnabledKey).toBool();
    o.Url = mString(map, kUrlKey, o.Url);
    o.ClientId = mString(map, kClientIdKey, o.ClientId);
    o.Prefix = mString(map, kPrefixKey, o.Prefix);
    if (o.Prefix.isEmpty())
        o.Prefix = kDefaultPrefix;
    bool ok = false;
    const int rate = map.value(kRateKey).toInt(&ok);
    if (ok)
        o.Rate = std::clamp(rate, kMinRate, kMaxRate);
    o.CaFile = mString(map, kCaFileKey, o.CaFile);
    o.Username = mString(map, kUsernameKey, o.Username);
    o.PasswordFile = mString(map, kPasswordFileKey, o.PasswordFile);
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
