#include "app/TerminationSignals.h"

#include "app/SupplySafety.h"
#include "support/Logging.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gPair[2] = {-1, -1};
// Monotonic milliseconds of the first signal handled, 0 before any.
std::atomic<long long> gFirstSignalAt{0};

long long MonotonicMilliseconds() {
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 + 1;
}

// Only async-signal-safe calls here.
void HandleSignal(int signalNumber) {
    const int saved = errno;
    const long long now = MonotonicMilliseconds();
    long long first = 0;
    if (!gFirstSignalAt.compare_exchange_strong(first, now) && signalNumber != SIGPIPE &&
        now - first > TerminationSignals::kForceAfterMilliseconds) {
        // The orderly end was asked for long ago and has not come: the event loop is stuck. The
        // instrument hears the switch-off directly, then the signal does what it would have done.
        SupplySafety::WriteOutputOffToEveryPort();
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
        // Blocked while this handler runs: delivered, with its default action, on the way out.
        ::raise(signalNumber);
        errno = saved;
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing to do when the pair is full: a shutdown is already on its way.
    [[maybe_unused]] ssize_t written = ::write(gPair[0], &byte, 1);
    errno = saved;
}

bool InheritedAsIgnored(int signalNumber) {
    struct sigaction current = {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

QList<int> TerminationSignals::EndingSignals() {
    QList<int> list{SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGUSR1, SIGUSR2, SIGALRM,
                    SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGXCPU, SIGXFSZ};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        list.append(s);
    return list;
}

QList<int> TerminationSignals::WatchableEndingSignals() {
    QList<int> list;
    for (int s : EndingSignals()) {
        if (!InheritedAsIgnored(s))
            list.append(s);
    }
    return list;
}

QString TerminationSignals::Name(int signalNumber) {
    if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX)
        return QStringLiteral("SIGRTMIN+%1").arg(signalNumber - SIGRTMIN);
    if (const char* abbreviation = ::sigabbrev_np(signalNumber))
        return QStringLiteral("SIG") + QString::fromLatin1(abbreviation);
    return QStringLiteral("signal %1").arg(signalNumber);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    mInstall(WatchableEndingSignals());
}

TerminationSignals::TerminationSignals(const QList<int>& signalNumbers, QObject* parent) : QObject(parent) {
    mInstall(signalNumbers);
}

void TerminationSignals::mInstall(const QList<int>& signalNumbers) {
    if (gPair[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPair) != 0) {
        Logging::Log(QStringLiteral("Unable to watch for termination signals"));
        return;
    }
    ::fcntl(gPair[0], F_SETFL, ::fcntl(gPair[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(gPair[1], F_SETFL, ::fcntl(gPair[1], F_GETFL) | O_NONBLOCK);
    mNotifier = new QSocketNotifier(gPair[1], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &TerminationSignals::mReadSignal);
    gFirstSignalAt.store(0);

    struct sigaction action = {};
    action.sa_handler = HandleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : signalNumbers) {
        struct sigaction previous = {};
        if (::sigaction(s, &action, &previous) == 0) {
            mSignals.append(s);
            mPrevious.append(previous);
        }
    }
    mInstalled = true;
}

TerminationSignals::~TerminationSignals() {
    if (!mInstalled)
        return;
    for (qsizetype i = 0; i < mSignals.size(); ++i)
        ::sigaction(mSignals[i], &mPrevious[i], nullptr);
    delete mNotifier;
    ::close(gPair[0]);
    ::close(gPair[1]);
    gPair[0] = gPair[1] = -1;
}

void TerminationSignals::mReadSignal() {
    unsigned char byte = 0;
    while (::read(gPair[1], &byte, 1) == 1)
        emit Received(int(byte));
}
