/*
 * Checks AppSupport's folder helpers against real files in a temporary folder, and its platform
 * strings against fixed inputs. Each file-system test works in a subfolder of its own from
 * mFreshFolder, named after the running test and data row, so rows never see each other's
 * leftovers. The folder tests look at what stands at a path before and after CheckIsFolder,
 * MoveAside and ApplicationSupport. The platform tests feed PlatformFromSwVers and
 * PlatformFromSysInfo fixed facts, so they give the same results on any host; only
 * platformOfThisMachine asks the machine itself.
 */
#include "support/AppSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

// Replaces the whole file with content. A failed QVERIFY or QCOMPARE here returns only from this
// helper, so the calling test goes on, and its own later checks are what fail it.
void mWriteFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Names what stands at path in the four words the checkIsFolder table uses. The link test comes
// first because QFileInfo::exists follows links, so a link to nothing would otherwise read as
// missing. A link to an existing folder or file reads as that folder or file.
QString mKind(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("dangling link");
    if (!info.exists())
        return QStringLiteral("missing");
    return info.isDir() ? QStringLiteral("folder") : QStringLiteral("file");
}

} // namespace

// One temporary folder serves the whole run and is removed when the test object is destroyed.
class TestAppSupport : public QObject {
    Q_OBJECT

private:
    QTemporaryDir mTemp;

    // Each test function and data row gets its own folder; for the row "file, create" it is
    // checkIsFolder-file,_create, with spaces turned into underscores. The folder is wiped and
    // made again, so a rerun starts empty.
    QString mFreshFolder() {
        const QString folder = mTemp.filePath(
            QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') +
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    // Every folder test builds inside mTemp, so the run stops here if it could not be made.
    void initTestCase() { QVERIFY(mTemp.isValid()); }

    // Each of the four starting states is tried with and without create. With create, anything
    // that is not a folder becomes one and the call returns true. A check only returns true just
    // for an existing folder and changes nothing.
    void checkIsFolder_data() {
        QTest::addColumn<QString>("before"); // missing, folder, file, dangling link
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("after");
        QTest::newRow("missing, create") << "missing" << true << true << "folder";
        QTest::newRow("missing, check only") << "missing" << false << false << "missing";
        QTest::newRow("folder, create") << "folder" << true << true << "folder";
        QTest::newRow("folder, check only") << "folder" << false << true << "folder";
        QTest::newRow("file, create") << "file" << true << true << "folder";
        QTest::newRow("file, check only") << "file" << false << false << "file";
        QTest::newRow("dangling link, create") << "dangling link" << true << true << "folder";
        QTest::newRow("dangling link, check only") << "dangling link" << false << false << "dangling link";
    }
    void checkIsFolder() {
        QFETCH(QString, before);
        QFETCH(bool, create);
        QFETCH(bool, result);
        QFETCH(QString, after);
        // The item starts missing in the fresh folder; the branch below puts the row's starting
        // state there.
        const QString path = QDir(mFreshFolder()).filePath("item");
        // The dangling link points at a name that is never created, so it has no target.
        if (before == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (before == "file")
            mWriteFile(path, "plain file");
        else if (before == "dangling link")
            QVERIFY(QFile::link(path + "-target-that-does-not-exist", path));
        // Confirms the setup really made the state the row names before the call is judged.
        QCOMPARE(mKind(path), before);

        QCOMPARE(AppSupport::CheckIsFolder(path, create), result);
        QCOMPARE(mKind(path), after);
        // What stood in the folder's place is kept beside it.
        const bool movedAside = create && (before == "file" || before == "dangling link");
        // A moved-aside dangling link must still count as present, and exists() is false for a
        // link to nothing, so isSymLink() is checked as well.
        QCOMPARE(QFileInfo(path + ".bad").exists() || QFileInfo(path + ".bad").isSymLink(), movedAside);
        // Only the plain file has content to compare; matching content shows the file was renamed
        // and not replaced by a new one.
        if (before == "file" && create) {
            QFile aside(path + ".bad");
            QVERIFY(aside.open(QIODevice::ReadOnly));
            QCOMPARE(aside.readAll(), QByteArray("plain file"));
        }
    }

    // Both .bad and .bad-2 are taken, one by a file and one by a folder, so MoveAside has to pass
    // both and use .bad-3. A folder in the way counts as taken just as a file does.
    void moveAsideNeverReplacesAnEarlierOne() {
        const QString folder = mFreshFolder();
        const QString path = folder + "/item";
        mWriteFile(path + ".bad", "first");
        QVERIFY(QDir().mkdir(path + ".bad-2"));
        mWriteFile(path, "third");
        QCOMPARE(AppSupport::MoveAside(path), path + ".bad-3");
        QVERIFY(!QFileInfo::exists(path));
        QFile first(path + ".bad");
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(first.readAll(), QByteArray("first"));
        QVERIFY(QFileInfo(path + ".bad-2").isDir());
        QFile third(path + ".bad-3");
        QVERIFY(third.open(QIODevice::ReadOnly));
        QCOMPARE(third.readAll(), QByteArray("third"));
        // With nothing at the path there is nothing to move, and the result is an empty string.
        QCOMPARE(AppSupport::MoveAside(folder + "/not there"), QString());
    }

    // The data folder does not exist yet, so ApplicationSupport has to create it and both levels
    // below it.
    void applicationSupportMakesEveryLevel() {
        const QString data = QDir(mFreshFolder()).filePath("not yet there");
        const QString folder = AppSupport::ApplicationSupport(data);
        QCOMPARE(folder, data + "/Brindle Wick/" + AppSupport::ApplicationFolderName());
        QVERIFY(QFileInfo(folder).isDir());
    }

    // A plain file standing where the first folder level should be is renamed to .bad with its
    // content intact, and a folder is made in its place.
    void plainFileInTheWayIsMovedAside() {
        const QString data = mFreshFolder();
        mWriteFile(data + "/Brindle Wick", "not a folder");
        const QString folder = AppSupport::ApplicationSupport(data);
        QVERIFY(QFileInfo(data + "/Brindle Wick").isDir());
        QVERIFY(QFileInfo(folder).isDir());
        QFile aside(data + "/Brindle Wick.bad");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), QByteArray("not a folder"));
    }

    // The folder is removed between the calls, so the second call must create it again on disk and
    // still return the same path.
    void deletedFolderIsMadeAgain() {
        const QString data = mFreshFolder();
        const QString folder = AppSupport::ApplicationSupport(data);
        mWriteFile(folder + "/Preferences.json", "{}");
        QVERIFY(QDir(folder).removeRecursively());
        QCOMPARE(AppSupport::ApplicationSupport(data), folder);
        QVERIFY(QFileInfo(folder).isDir());
        // An existing folder is left as it is, content and all.
        mWriteFile(folder + "/Preferences.json", "{}");
        QCOMPARE(AppSupport::ApplicationSupport(data), folder);
        QVERIFY(QFile::exists(folder + "/Preferences.json"));
    }

    void uncreatableFolderThrows() {
        // Below a device file no folder can be made, not even by root.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, AppSupport::ApplicationSupport("/dev/null/data"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, AppSupport::CheckIsFolder("/dev/null/data", true));
        // Without create, the same impossible path is just reported as not a folder; the exception
        // comes only when making it was asked for.
        QCOMPARE(AppSupport::CheckIsFolder("/dev/null/data", false), false);
    }

    // Called with no argument, ApplicationSupport uses the generic data location, which the test
    // setup points into XDG_DATA_HOME. The path-only call and the creating call must give the same
    // string, and the folder exists afterwards.
    void sharedFolderFollowsStandardPaths() {
        // The tests run with their own data folder, never the user's.
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_DATA_HOME"));
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QVERIFY(data.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
        const QString expected = data + "/Brindle Wick/" + AppSupport::ApplicationFolderName();
        QCOMPARE(AppSupport::ApplicationSupportPath(), expected);
        QCOMPARE(AppSupport::ApplicationSupport(), expected);
        QVERIFY(QFileInfo(expected).isDir());
    }

    // The folder name depends on the debug build flag, so debug and release builds keep their
    // files apart.
    void debugBuildsKeepTheirOwnFolder() {
#ifdef WRENBOX_DEBUG_BUILD
        QCOMPARE(AppSupport::ApplicationFolderName(), QStringLiteral("Wrenbox Debug"));
#else
        QCOMPARE(AppSupport::ApplicationFolderName(), QStringLiteral("Wrenbox"));
#endif
    }

    // Each row gives the output of sw_vers and four host facts. Values are taken after the colon
    // and trimmed; known keys go by their name, so the extra tag follows the build even when it
    // comes before it, and unknown keys go by position. Mac OS X becomes macOS from the Sierra
    // flag on. A CPU prefix is added only from the Big Sur flag on, and only for native ARM or
    // translated hosts. Fewer than three lines give the fallback.
    void platformFromSwVers_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("sierra");
        QTest::addColumn<bool>("bigSur");
        QTest::addColumn<bool>("nativeArm");
        QTest::addColumn<bool>("translated");
        QTest::addColumn<QString>("expected");

        QTest::newRow("three lines before 10.12")
            << "ProductName:\tMac OS X\nProductVersion:\t10.11.6\nBuildVersion:\t15G31\n"
            << false << false << false << false << "Mac OS X 10.11.6 (Build 15G31)";
        QTest::newRow("10.12 names it macOS")
            << "ProductName:\tMac OS X\nProductVersion:\t10.12.6\nBuildVersion:\t16G29\n"
            << true << false << false << false << "macOS 10.12.6 (Build 16G29)";
        QTest::newRow("11 on Intel: no prefix")
            << "ProductName:\tmacOS\nProductVersion:\t11.7.10\nBuildVersion:\t20G1427\n"
            << true << true << false << false << "macOS 11.7.10 (Build 20G1427)";
        QTest::newRow("translated") << "ProductName:\tmacOS\nProductVersion:\t12.3.1\nBuildVersion:\t21E258\n"
                                    << true << true << false << true
                                    << "Rosetta, macOS 12.3.1 (Build 21E258)";
        QTest::newRow("native ARM") << "ProductName:\tmacOS\nProductVersion:\t12.3.1\nBuildVersion:\t21E258\n"
                                    << true << true << true << false
                                    << "Apple Silicon, macOS 12.3.1 (Build 21E258)";
        QTest::newRow("translated is not asked before 11")
            << "ProductName:\tMac OS X\nProductVersion:\t10.15.7\nBuildVersion:\t19H2\n"
            << true << false << false << true << "macOS 10.15.7 (Build 19H2)";
        QTest::newRow("four lines") << "ProductName:\tmacOS\nProductVersion:\t12.3.1\nBuildVersion:"
                                       "\t21E258\nProductVersionExtra:\t(a)\n"
                                    << true << true << false << true
                                    << "Rosetta, macOS 12.3.1 (Build 21E258 (a))";
        QTest::newRow("four lines, extra tag before the build")
            << "ProductName:\t\tmacOS\nProductVersion:\t\t13.3.1\nProductVersionExtra:\t(a)\n"
               "BuildVersion:\t\t22E772610a\n"
            << true << true << true << false << "Apple Silicon, macOS 13.3.1 (Build 22E772610a (a))";
        QTest::newRow("four unnamed values keep their order")
            << "A: w\nB: x\nC: y\nD: z\n"
            << false << false << false << false << "w x (Build y z)";
        QTest::newRow("CR LF line ends")
            << "ProductName: Mac OS X\r\nProductVersion: 10.14\r\nBuildVersion: 18A391\r\n"
            << true << false << false << false << "macOS 10.14 (Build 18A391)";
        QTest::newRow("no final line end")
            << "ProductName: macOS\nProductVersion: 14.1\nBuildVersion: 23B74" << true << true << true
            << false << "Apple Silicon, macOS 14.1 (Build 23B74)";
        QTest::newRow("too few lines") << "ProductName: macOS\nProductVersion: 14.1\n"
                                       << true << true << true << false << "FALLBACK";
        QTest::newRow("no output") << "" << true << true << false << false << "FALLBACK";
    }
    // MacHost is filled in by hand, so every branch runs the same way on any machine, macOS or
    // not.
    void platformFromSwVers() {
        QFETCH(QString, output);
        QFETCH(bool, sierra);
        QFETCH(bool, bigSur);
        QFETCH(bool, nativeArm);
        QFETCH(bool, translated);
        QFETCH(QString, expected);
        AppSupport::MacHost host;
        host.AtLeastSierra = sierra;
        host.AtLeastBigSur = bigSur;
        host.NativeArm = nativeArm;
        host.Translated = translated;
        QCOMPARE(AppSupport::PlatformFromSwVers(output, host, "FALLBACK"), expected);
    }

    // The version follows the name only when the name does not already contain it and it is not
    // "unknown". With empty kernel facts only the CPU stays in the parentheses, and with no facts
    // at all the text is "Unknown system".
    void platformFromSysInfo_data() {
        QTest::addColumn<QStringList>("facts"); // pretty name, version, kernel type, kernel version, CPU
        QTest::addColumn<QString>("expected");
        QTest::newRow("version already in the name")
            << QStringList{"Debian GNU/Linux 12 (bookworm)", "12", "linux", "6.1.0-18-amd64", "x86_64"}
            << "Debian GNU/Linux 12 (bookworm) (Kernel linux 6.1.0-18-amd64, x86_64)";
        QTest::newRow("version added") << QStringList{"FreeBSD", "14.0", "freebsd", "14.0-RELEASE", "amd64"}
                                       << "FreeBSD 14.0 (Kernel freebsd 14.0-RELEASE, amd64)";
        QTest::newRow("unknown version left out")
            << QStringList{"Arch Linux", "unknown", "linux", "6.6.1", "arm64"}
            << "Arch Linux (Kernel linux 6.6.1, arm64)";
        QTest::newRow("no kernel") << QStringList{"Some OS", "", "", "", "riscv64"} << "Some OS (riscv64)";
        QTest::newRow("nothing known") << QStringList{"", "", "", "", ""} << "Unknown system";
    }
    void platformFromSysInfo() {
        QFETCH(QStringList, facts);
        QFETCH(QString, expected);
        QCOMPARE(AppSupport::PlatformFromSysInfo(facts[0], facts[1], facts[2], facts[3], facts[4]), expected);
    }

    // On every system the platform text is one non-empty line. Off macOS it must also be the
    // SysInfoPlatform text and name this machine's CPU and kernel version.
    void platformOfThisMachine() {
        const QString platform = AppSupport::GetPlatform();
        QVERIFY(!platform.isEmpty());
        QVERIFY(!platform.contains(QLatin1Char('\n')));
#ifndef Q_OS_MACOS
        QCOMPARE(platform, AppSupport::SysInfoPlatform());
        QVERIFY2(platform.contains(QSysInfo::currentCpuArchitecture()), qPrintable(platform));
        QVERIFY2(platform.contains(QSysInfo::kernelVersion()), qPrintable(platform));
#endif
    }
};

QTEST_GUILESS_MAIN(TestAppSupport)
#include "tst_appsupport.moc"
