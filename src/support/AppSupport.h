#pragma once

#include <QString>

// The application's folders and the one-line host description. These are needed long before the
// GUI application object exists (preferences and logging use them), so they live in the core and
// the application object forwards to them.
class AppSupport {
public:
    // What GetPlatform needs to know about the running macOS system besides the sw_vers text.
    struct MacHost {
        bool AtLeastSierra = false; // 10.12 or later
        bool AtLeastBigSur = false; // 11 or later
        bool NativeArm = false;     // this process runs natively on an ARM processor
        bool Translated = false;    // an Intel process translated on an ARM machine
    };

    // The application-support folder ("Brindle Wick"/"Wrenbox" under the user's data folder),
    // created on every call if missing. Throws std::runtime_error when it cannot be created.
    static QString ApplicationSupport();
    // The same below another data folder; the shared one comes from QStandardPaths.
    static QString ApplicationSupport(const QString& dataFolder);
    // Where ApplicationSupport lies, without touching the disk.
    static QString ApplicationSupportPath();
    static QString ApplicationFolderName();

    // True when path is a folder afterwards. With create, a missing item is made a folder, and a
    // plain file (or a link) in its place is moved aside (MoveAside) for a folder, which is said on
    // stderr and in the log; throws std::runtime_error when that fails.
    static bool CheckIsFolder(const QString& path, bool create);
    // Renames the item at path to path + ".bad", or ".bad-2" and on when that is taken, and
    // returns the new path; empty when it cannot be moved.
    static QString MoveAside(const QString& path);
    static constexpr int kMoveAsideAttempts = 100;

    // One line describing the operating system, for logs and support mails.
    static QString GetPlatform();
    // The text from sw_vers' output; fallback is returned when the output has too few values.
    static QString PlatformFromSwVers(const QString& output, const MacHost& host, const QString& fallback);
    // The text on systems without sw_vers.
    static QString PlatformFromSysInfo(const QString& prettyProductName, const QString& productVersion,
                                       const QString& kernelType, const QString& kernelVersion,
                                       const QString& cpuArchitecture);
    static QString SysInfoPlatform();
};
