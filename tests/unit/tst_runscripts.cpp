#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The two commands of the README, run from a copy of the scripts with stand-ins for the package
// check, cmake, ctest and the program: what they build and what they say, in order.
class TestRunScripts : public QObject {
    Q_OBJECT
private:
    QTemporaryDir mTop;
    QString mSource;

    static QString SourceFolder() {
        QFile cache(QCoreApplication::applicationDirPath() + "/CMakeCache.txt");
        if (!cache.open(QIODevice::ReadOnly))
            return {};
        const QRegularExpression home("^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$",
                                      QRegularExpression::MultilineOption);
        return home.match(QString::fromUtf8(cache.readAll())).captured(1).trimmed();
    }

    void Write(const QString& name, const QByteArray& text) {
        QDir().mkpath(QFileInfo(mTop.filePath(name)).absolutePath());
        QFile file(mTop.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser));
    }

    // Standard output and error together, in the order they were written.
    QStringList Run(const QString& script) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", mTop.filePath("bin") + ":" + env.value("PATH"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("bash", {mTop.filePath("scripts/" + script)});
        if (!process.waitForFinished(60000))
            return {"TIMED OUT"};
        QStringList lines = QString::fromUtf8(process.readAll()).split('\n', Qt::SkipEmptyParts);
        lines.append(QStringLiteral("EXIT %1").arg(process.exitCode()));
        return lines;
    }

    static qsizetype IndexOf(const QStringList& lines, const QString& start, qsizetype from = 0) {
        for (qsizetype i = from; i < lines.size(); ++i)
            if (lines.at(i).startsWith(start))
                return i;
        return -1;
    }

private slots:
    void initTestCase() {
        mSource = SourceFolder();
        if (mSource.isEmpty() || !QFile::exists(mSource + "/scripts/run.sh"))
            QSKIP("the source folder is not known from the build folder");
        QVERIFY(mTop.isValid());
        for (const char* script : {"run.sh", "build.sh", "test.sh"}) {
            QFile file(mSource + "/scripts/" + script);
            QVERIFY(file.open(QIODevice::ReadOnly));
            Write(QStringLiteral("scripts/") + script, file.readAll());
        }
        Write("scripts/setup.sh", "#!/usr/bin/env bash\necho SETUP\n");
        Write("bin/cmake", "#!/usr/bin/env bash\necho \"CMAKE $*\"\n");
        Write("bin/ctest", "#!/usr/bin/env bash\necho \"CTEST $*\"\n");
        Write("build/wrenbox", "#!/usr/bin/env bash\necho \"WRENBOX $*\"\n");
    }

    void runBuildsOnlyTheProgramAndSaysWhatItDoes() {
        const QStringList lines = Run("run.sh");
        QCOMPARE(lines.last(), QString("EXIT 0"));
        const qsizetype setup = IndexOf(lines, "SETUP");
        const qsizetype firstCmake = IndexOf(lines, "CMAKE");
        const qsizetype build = IndexOf(lines, "CMAKE --build");
        const qsizetype program = IndexOf(lines, "WRENBOX");
        QVERIFY2(setup > 0, qPrintable(lines.join('\n')));              // a line before the setup
        QVERIFY2(firstCmake > setup + 1, qPrintable(lines.join('\n'))); // a line before the build
        QVERIFY2(program > build + 1, qPrintable(lines.join('\n')));    // a line before the start
        QCOMPARE(IndexOf(lines, "CMAKE --build", build + 1), -1);
        QVERIFY2(QRegularExpression(" --target wrenbox wrenbox-sim$").match(lines.at(build)).hasMatch(),
                 qPrintable(lines.at(build)));
        QVERIFY(lines.at(program) == "WRENBOX --simulate" || lines.at(program) == "WRENBOX ");
    }

    void testBuildsEverything() {
        const QStringList lines = Run("test.sh");
        QCOMPARE(lines.last(), QString("EXIT 0"));
        const qsizetype build = IndexOf(lines, "CMAKE --build");
        QVERIFY2(build >= 0, qPrintable(lines.join('\n')));
        QVERIFY2(!lines.at(build).contains("--target"), qPrintable(lines.at(build)));
        QVERIFY(IndexOf(lines, "CTEST", build) > build);
    }
};

QTEST_GUILESS_MAIN(TestRunScripts)
#include "tst_runscripts.moc"
