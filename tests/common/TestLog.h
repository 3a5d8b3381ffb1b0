#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Points logging at a temporary folder for the life of a test and reads back what was written.
class TestLog {
public:
    TestLog();
    ~TestLog();
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    bool IsValid() const { return mFolder.isValid(); }
    QString Path() const { return mFolder.path(); }

    // Every day file in the folder, in name order, as written.
    QString Text() const { return FolderText(mFolder.path()); }
    // Whole lines, timestamps included.
    QStringList Lines() const;
    // The messages alone, without their timestamps.
    QStringList Messages() const;

    static QString FolderText(const QString& folder);

private:
    QTemporaryDir mFolder;
};
