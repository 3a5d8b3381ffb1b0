#include "app/TerminationSignals.h"

#include "support/Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gPair[2] = {-1, -1};

void HandleSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing to do when the pair is full: a shutdown is already on its way.
    [[maybe_unused]] ssize_t written = ::write(gPair[0], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : TerminationSignals({SIGINT, SIGTERM}, parent) {}

TerminationSignals::TerminationSignals(const QList<int>& signalNumbers, QObject* parent)
    : QObject(parent), mSignals(signalNumbers) {
    if (gPair[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPair) != 0) {
        Logging::Log(QStringLiteral("Unable to watch for termination signals"));
        return;
    }
    ::fcntl(gPair[0], F_SETFL, ::fcntl(gPair[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(gPair[1], F_SETFL, ::fcntl(gPair[1], F_GETFL) | O_NONBLOCK);
    mNotifier = new QSocketNotifier(gPair[1], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &TerminationSignals::mReadSignal);

    struct sigaction action = {};
    action.sa_handler = HandleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : mSignals)
        ::sigaction(s, &action, nullptr);
    mInstalled = true;
}

TerminationSignals::~TerminationSignals() {
    if (!mInstalled)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : mSignals)
        ::sigaction(s, &action, nullptr);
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
