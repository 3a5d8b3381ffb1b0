#include "app/SupplySafety.h"

#include "support/LastResortPorts.h"
#include "support/Logging.h"

#include <QElapsedTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr char kOutputOff[] = "P0\r";
constexpr size_t kOutputOffLength = sizeof(kOutputOff) - 1;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Only async-signal-safe calls from here on.
void HandleFatalSignal(int signalNumber) {
    const int saved = errno;
    SupplySafety::WriteOutputOffToEveryPort();
    errno = saved;
    // SA_RESETHAND has put the default action back; raising again ends the process as the signal
    // would have (core dump included). A fault re-raised by the returning instruction does the same.
    ::raise(signalNumber);
}

void SwitchOffOnExit() {
    SupplySafety::SwitchOutputOff();
}

} // namespace

bool SupplySafety::SwitchOutputOff() {
    int descriptors[LastResortPorts::kCapacity];
    const int count = LastResortPorts::Snapshot(descriptors, LastResortPorts::kCapacity);
    bool everyAnswered = count > 0;
    for (int i = 0; i < count; ++i)
        everyAnswered = SwitchOutputOff(descriptors[i]) && everyAnswered;
    return everyAnswered;
}

bool SupplySafety::AnyPortOpen() {
    return LastResortPorts::First() >= 0;
}

void SupplySafety::WriteOutputOffToEveryPort() {
    int descriptors[LastResortPorts::kCapacity];
    const int count = LastResortPorts::Snapshot(descriptors, LastResortPorts::kCapacity);
    for (int i = 0; i < count; ++i) {
        if (::fcntl(descriptors[i], F_GETFD) != -1) {
            [[maybe_unused]] const ssize_t written = ::write(descriptors[i], kOutputOff, kOutputOffLength);
        }
    }
}

bool SupplySafety::SwitchOutputOff(int descriptor) {
    if (descriptor < 0 || ::fcntl(descriptor, F_GETFD) == -1)
        return false;
    size_t done = 0;
    while (done < kOutputOffLength) {
        const ssize_t n = ::write(descriptor, kOutputOff + done, kOutputOffLength - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{descriptor, POLLOUT, 0};
            ::poll(&out, 1, 10);
        }
    }

    QElapsedTimer clock;
    clock.start();
    bool lineSeen = false;
    while (true) {
        const qint64 left = kReplyWaitMilliseconds - clock.elapsed();
        if (left <= 0)
            return lineSeen;
        pollfd in{descriptor, POLLIN, 0};
        const int ready = ::poll(&in, 1, int(lineSeen ? std::min<qint64>(left, kQuietMilliseconds) : left));
        if (ready == 0) {
            if (lineSeen)
                return true;
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return lineSeen;
        }
        if (in.revents & (POLLERR | POLLHUP | POLLNVAL))
            return lineSeen;
        char buffer[256];
        const ssize_t n = ::read(descriptor, buffer, sizeof buffer);
        if (n > 0 && std::memchr(buffer, '\n', size_t(n)) != nullptr)
            lineSeen = true;
        else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return lineSeen;
    }
}

void SupplySafety::InstallFatalSignalHandlers() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    // A stack overflow leaves no stack for the handler; it runs on one of its own.
    static char alternateStack[64 * 1024];
    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_handler = HandleFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int s : kFatalSignals)
        ::sigaction(s, &action, nullptr);
}

void SupplySafety::InstallExitHandler() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    std::atexit(SwitchOffOnExit);
}

void SupplySafety::TerminateUnhandled(const std::function<void(const QString& text)>& tell) {
    static std::atomic<bool> entered{false};
    if (entered.exchange(true))
        std::abort();
    SwitchOutputOff();
    QString text = QStringLiteral("terminate called without an active exception");
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            Logging::Log(e, QStringLiteral("std::terminate"), QString());
            text = Logging::TypeName(e) + QStringLiteral(": ") + QString::fromUtf8(e.what());
        } catch (...) {
            text = QStringLiteral("an exception of unknown type");
            Logging::Log(std::runtime_error("unknown exception"), QStringLiteral("std::terminate"),
                         QString());
        }
    } else {
        Logging::Log(std::runtime_error(text.toStdString()), QStringLiteral("std::terminate"), QString());
    }
    Logging::Flush();
    std::fprintf(stderr, "wrenbox: unhandled error: %s\n", qPrintable(text));
    if (tell)
        tell(text);
    std::abort();
}
