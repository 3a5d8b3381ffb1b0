/*
 * Finds and creates the per-user application-support folder and builds a one-line description of
 * the operating system. ApplicationSupport checks the data folder, the vendor folder and the
 * application folder in that order through CheckIsFolder, which moves a file standing in a
 * folder's place aside with MoveAside before creating the folder; any failure throws
 * std::runtime_error through mFail. GetPlatform runs sw_vers on macOS and formats its output with
 * PlatformFromSwVers; elsewhere, or when sw_vers fails, it formats QSysInfo values with
 * PlatformFromSysInfo.
 */
#include "support/AppSupport.h"

#include "support/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <cstdio>
#include <stdexcept>

#ifdef Q_OS_MACOS
#include <QOperatingSystemVersion>
#include <sys/sysctl.h>
#endif

namespace {

const QString kVendorFolder = QStringLiteral("Brindle Wick");

// The message reads what, a space and the quoted path in native separators; being noreturn lets
// callers skip any return after it.
[[noreturn]] void mFail(const QString& what, const QString& path) {
    throw std::runtime_error(
        QStringLiteral("%1 \"%2\"").arg(what, QDir::toNativeSeparators(path)).toStdString());
}

// Can be empty; ApplicationSupport checks for that, but ApplicationSupportPath does not.
QString mDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

#ifdef Q_OS_MACOS
// The sysctl gives 1 for a translated process; when the name is unknown to the system the call
// fails and the process counts as native.
bool mIsTranslated() {
    int translated = 0;
    size_t size = sizeof(translated);
    if (sysctlbyname("sysctl.proc_translated", &translated, &size, nullptr, 0) != 0)
        return false;
    return translated == 1;
}
#endif

} // namespace

// Debug builds get a folder of their own, so they never share preferences or logs with release
// builds.
QString AppSupport::ApplicationFolderName() {
#ifdef WRENBOX_DEBUG_BUILD
    return QStringLiteral("Wrenbox Debug");
#else
    return QStringLiteral("Wrenbox");
#endif
}

QString AppSupport::ApplicationSupportPath() {
    return QDir(mDataFolder()).filePath(kVendorFolder + QLatin1Char('/') + ApplicationFolderName());
}

QString AppSupport::ApplicationSupport() {
    const QString dataFolder = mDataFolder();
    // Throws before anything on disk is touched.
    if (dataFolder.isEmpty())
        throw std::runtime_error("The user's application-data folder is unknown");
    return ApplicationSupport(dataFolder);
}

QString AppSupport::ApplicationSupport(const QString& dataFolder) {
    const QString vendor = QDir(dataFolder).filePath(kVendorFolder);
    const QString application = QDir(vendor).filePath(ApplicationFolderName());
    // Going from outer to inner means a file blocking any level is moved aside before the level
    // below it is made.
    for (const QString& folder : {dataFolder, vendor, application}) {
        if (!CheckIsFolder(folder, true))
            mFail(QStringLiteral("Cannot create the folder"), folder);
    }
    return application;
}

bool AppSupport::CheckIsFolder(const QString& path, bool create) {
    const QFileInfo info(path);
    // A dangling link is neither file nor folder to QFileInfo::exists, but it blocks mkdir.
    const bool exists = info.exists() || info.isSymLink();
    // isDir follows links, so a link to a folder is accepted as it is.
    if (exists && info.isDir())
        return true;
    if (!create)
        return false;
    QString movedTo;
    // Reached for a plain file, a link to a file or a dangling link; each is renamed out of the
    // way.
    if (exists) {
        movedTo = MoveAside(path);
        if (movedTo.isEmpty())
            mFail(QStringLiteral("Cannot move aside the file"), path);
    }
    // mkpath also creates any missing parents.
    if (!QDir().mkpath(path))
        mFail(QStringLiteral("Cannot create the folder"), path);
    if (!movedTo.isEmpty()) {
        const QString text =
            QStringLiteral("A file stood where the folder \"%1\" belongs; it was moved to \"%2\"")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(movedTo));
        std::fprintf(stderr, "wrenbox: %s\n", qPrintable(text));
        // The preferences store may be opening (it asks for its folder): Log would wait for it.
        Logging::Defer(text);
    }
    return true;
}

QString AppSupport::MoveAside(const QString& path) {
    // The names tried are path.bad, then path.bad-2 up to path.bad-100.
    for (int attempt = 1; attempt <= kMoveAsideAttempts; ++attempt) {
        const QString aside =
            path + QStringLiteral(".bad") + (attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt));
        const QFileInfo taken(aside);
        // A dangling link at the candidate name also counts as taken.
        if (taken.exists() || taken.isSymLink())
            continue;
        // rename(2) itself: QDir::rename would copy a link's target rather than move the link.
        if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) == 0)
            return aside;
        // A rename failing on a free name ends the search instead of trying further names.
        return {};
    }
    return {};
}

// Example: lines "ProductName: N", "ProductVersion: V", "ProductVersionExtra: (a)", "BuildVersion:
// B" give values [N, V, (a), B]; the extra tag moves to the end, and on Sierra or later the result
// is "macOS V (Build B (a))".
QString AppSupport::PlatformFromSwVers(const QString& output, const MacHost& host, const QString& fallback) {
    QStringList lines = output.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // The element after the final line end; output that lacks one loses nothing.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QStringList values;
    qsizetype extraTag = -1;
    for (const QString& line : std::as_const(lines)) {
        // Only the first colon splits, so a value may itself contain colons; a line without one is
        // kept whole.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 0 && line.left(colon).trimmed().compare(QLatin1String("ProductVersionExtra"),
                                                             Qt::CaseInsensitive) == 0)
            extraTag = values.size();
        values.append((colon < 0 ? line : line.mid(colon + 1)).trimmed());
    }
    // sw_vers prints the extra tag right after the version, before the build; it belongs after it.
    if (extraTag >= 0 && extraTag != values.size() - 1)
        values.append(values.takeAt(extraTag));
    // Empty output splits into one empty line, which is removed above, so it ends here with the
    // fallback.
    if (values.size() < 3)
        return fallback;

    if (host.AtLeastSierra)
        values[0] = QStringLiteral("macOS");
    if (host.AtLeastBigSur) {
        QString prefix;
        // A native ARM process takes precedence over the translation flag.
        if (host.NativeArm)
            prefix = QStringLiteral("Apple Silicon, ");
        else if (host.Translated)
            prefix = QStringLiteral("Rosetta, ");
        values[0] = prefix + values[0].trimmed();
    }

    QString text = values[0] + QLatin1Char(' ') + values[1] + QStringLiteral(" (Build ") + values[2];
    if (values.size() > 3)
        text += QLatin1Char(' ') + values[3];
    return text + QLatin1Char(')');
}

// Example: ("Name 5", "5", "linux", "k", "arm64") gives "Name 5 (Kernel linux k, arm64)": the
// version is dropped because the name already holds it.
QString AppSupport::PlatformFromSysInfo(const QString& prettyProductName, const QString& productVersion,
                                        const QString& kernelType, const QString& kernelVersion,
                                        const QString& cpuArchitecture) {
    QString text = prettyProductName.trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Unknown system");
    const QString version = productVersion.trimmed();
    if (!version.isEmpty() && version != QLatin1String("unknown") && !text.contains(version))
        text += QLatin1Char(' ') + version;

    QStringList details;
    // The outer trim removes the joining space when either half is empty, so an all-empty kernel
    // adds nothing.
    const QString kernel = (kernelType.trimmed() + QLatin1Char(' ') + kernelVersion.trimmed()).trimmed();
    if (!kernel.isEmpty())
        details.append(QStringLiteral("Kernel ") + kernel);
    if (!cpuArchitecture.trimmed().isEmpty())
        details.append(cpuArchitecture.trimmed());
    if (!details.isEmpty())
        text += QStringLiteral(" (") + details.join(QStringLiteral(", ")) + QLatin1Char(')');
    return text;
}

QString AppSupport::SysInfoPlatform() {
    return PlatformFromSysInfo(QSysInfo::prettyProductName(), QSysInfo::productVersion(),
                               QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                               QSysInfo::currentCpuArchitecture());
}

QString AppSupport::GetPlatform() {
#ifdef Q_OS_MACOS
    QProcess process;
    process.start(QStringLiteral("sw_vers"), QStringList());
    // sw_vers gets up to 5 seconds to start and 10 to finish; a timeout, crash or nonzero exit
    // falls back to QSysInfo.
    const bool finished = process.waitForStarted(5000) && process.waitForFinished(10000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return SysInfoPlatform();
    const QOperatingSystemVersion version = QOperatingSystemVersion::current();
    MacHost host;
    host.AtLeastSierra = version >= QOperatingSystemVersion::MacOSSierra;
    host.AtLeastBigSur = version >= QOperatingSystemVersion::MacOSBigSur;
    // The build architecture is that of this binary, so an ARM build is native; an Intel build on
    // an ARM machine is recognised through the sysctl instead.
    host.NativeArm = QSysInfo::buildCpuArchitecture().startsWith(QLatin1String("arm"));
    host.Translated = !host.NativeArm && mIsTranslated();
    return PlatformFromSwVers(QString::fromUtf8(process.readAllStandardOutput()), host, SysInfoPlatform());
#else
    return SysInfoPlatform();
#endif
}
