#pragma once

#include <QString>

#include <functional>

// Last-resort switch-off of the supply output when the program cannot end in order: the output-off
// command goes straight to the descriptor of every open serial port (LastResortPorts), bypassing the
// engines, their queues and the event loop.
class SupplySafety {
public:
    static constexpr int kReplyWaitMilliseconds = 1500;
    // How long the reply may still grow after a line has arrived (a command in flight answers first).
    static constexpr int kQuietMilliseconds = 50;

    // Writes the output-off command to `descriptor` and waits for a reply line, at most 1.5 s.
    // Returns true when a reply arrived; false when nothing is open, the write failed or the
    // instrument stayed silent.
    static bool SwitchOutputOff(int descriptor);
    // The same for every open port, one after the other. True when at least one port is open and
    // every open port answered.
    static bool SwitchOutputOff();
    // Whether any port is open (a switch-off has somewhere to go).
    static bool AnyPortOpen();
    // Writes the output-off command to every open port without waiting for replies.
    // Async-signal-safe.
    static void WriteOutputOffToEveryPort();

    // A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) writes the output-off
    // command to every open port, then takes its default course. Installed once; later calls do
    // nothing.
    static void InstallFatalSignalHandlers();
    // Any exit() of the process (a platform plug-in that gives up on its display, a library that
    // exits) switches the output of every port still open off on the way out. Installed once; it
    // does nothing when the ports were closed in order.
    static void InstallExitHandler();
    // An error nothing caught, or a terminate without one (std::set_terminate): the output goes off
    // on every open port, the error is logged and written to stderr, `tell` may show it to the
    // user, then the process aborts. A second entry aborts at once.
    [[noreturn]] static void TerminateUnhandled(const std::function<void(const QString& text)>& tell = {});
};
