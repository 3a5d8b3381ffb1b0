#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <initializer_list>

// The built program against the built simulator, each in a child process, with a home of their
// own in a temporary folder: what reached the instrument is the simulator's record, what the
// program did is in the day files it logged there. Destroying it ends the simulator.
class ProcessBench {
public:
    ProcessBench();
    ~ProcessBench();
    ProcessBench(const ProcessBench&) = delete;
    ProcessBench& operator=(const ProcessBench&) = delete;

    bool IsValid() const { return mValid; }

    // The folder of the test executables, where the programs are built next to them.
    static QString Binaries();
    // Whether every one of the programs is there.
    static bool Built(std::initializer_list<const char*> programs);

    // A file in the temporary folder.
    QString FilePath(const QString& name) const { return mFolder.filePath(name); }

    // Starts wrenbox-sim, recording what it receives, with the extra options given; fails the test
    // unless it tells its port.
    void StartSimulator(const QStringList& extra = {});
    QProcess& Simulator() { return mSimulator; }
    // The pseudo-terminal the simulator told.
    QString Port() const { return mPort; }

    // The program's environment: the temporary home and folders, no system bus, and the agreement
    // taken as given when skipAgreement.
    QProcessEnvironment Environment(bool skipAgreement) const;
    // Starts wrenbox in `process` with that environment, on the port given.
    void StartProgram(QProcess& process, bool skipAgreement, const QString& port) const;

    // The commands the simulator received so far, in order.
    QStringList Recorded() const;
    // Every day file the program logged, in name order.
    QString LogText() const;

    // Kills each process still running and waits for its end.
    static void Kill(std::initializer_list<QProcess*> processes);

private:
    QTemporaryDir mFolder;
    bool mValid = false;
    QProcess mSimulator;
    QString mPort;
};
