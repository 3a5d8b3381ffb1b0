#pragma once

#include <QList>
#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns the signals that would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1,
// SIGALRM, the real-time signals and the rest whose default action is the end) into a Qt signal on
// the thread that owns this object, so the program can shut down in order instead of dying
// mid-command with the supply on. The handler only writes the signal number into a socket pair;
// everything else happens in the event loop. When the event loop cannot answer (another such
// signal arrives long after the first and the process still runs), the handler writes the
// output-off command to every open port itself and lets the signal take its default course.
//
// A signal the process inherited as ignored (nohup, a background job) stays ignored: it cannot end
// the process. At most one instance may exist at a time; destroying it restores the handlers it
// replaced.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // After this long without the end, a further signal ends the process at once.
    static constexpr int kForceAfterMilliseconds = 5000;

    explicit TerminationSignals(QObject* parent = nullptr);
    // Watches exactly these signals, whatever their inherited disposition.
    explicit TerminationSignals(const QList<int>& signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool IsInstalled() const { return mInstalled; }
    // The signals whose default action ends the process, apart from the crashes (SIGSEGV, SIGBUS,
    // SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), which the last-resort handlers take.
    static QList<int> EndingSignals();
    // The signals of EndingSignals that this process did not inherit as ignored.
    static QList<int> WatchableEndingSignals();
    // "SIGHUP" for SIGHUP, "SIGRTMIN+3" for a real-time signal.
    static QString Name(int signalNumber);

signals:
    void Received(int signalNumber);

private:
    void mInstall(const QList<int>& signalNumbers);
    void mReadSignal();

    QList<int> mSignals;
    QList<struct sigaction> mPrevious;
    QSocketNotifier* mNotifier = nullptr;
    bool mInstalled = false;
};
