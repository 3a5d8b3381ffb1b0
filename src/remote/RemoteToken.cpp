#include "remote/RemoteToken.h"

#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions kOthersMayRead =
    QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;

bool Create(const QString& path, QString* error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().exists(folder)) {
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("Cannot create the folder of the remote token file %1").arg(path);
            return false;
        }
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QByteArray token;
    QRandomGenerator* random = QRandomGenerator::system();
    for (int i = 0; i < 4; ++i)
        token += QByteArray::number(random->generate(), 16).rightJustified(8, '0');
    token += '\n';
    // Created with the owner's mode only, before the token is in it; never over another file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, token.constData(), size_t(token.size())) == token.size();
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        *error = QStringLiteral("Cannot write the remote token file %1").arg(path);
        return false;
    }
    Logging::Log(QStringLiteral("Remote Token Created In ") + path);
    return true;
}

} // namespace

bool RemoteToken::Load(const QString& path, QByteArray* token, QString* error) {
    QString message;
    if (!QFileInfo::exists(path) && !Create(path, &message)) {
        *error = message;
        return false;
    }
    if (QFileInfo(path).permissions() & kOthersMayRead) {
        *error = QStringLiteral("The remote token file %1 may be read by others; make it readable by you "
                                "alone (chmod 600) and start again")
                     .arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the remote token file %1").arg(path);
        return false;
    }
    const QByteArray text = file.readLine(4096).trimmed();
    if (text.isEmpty()) {
        *error = QStringLiteral("The remote token file %1 holds no token").arg(path);
        return false;
    }
    *token = text;
    return true;
}
