#pragma once

// Last-resort switch-off of the supply output when the program cannot end in order: it writes the
// output-off command straight to the descriptor of the open serial port (see
// SynchronousSerial::OpenDescriptor), bypassing the engine, its queue and the event loop.
class SupplySafety {
public:
    static constexpr int kReplyWaitMilliseconds = 1500;
    // How long the reply may still grow after a line has arrived (a command in flight answers first).
    static constexpr int kQuietMilliseconds = 50;

    // Writes the output-off command to `descriptor` and waits for a reply line, at most 1.5 s.
    // Returns true when a reply arrived; false when nothing is open, the write failed or the
    // instrument stayed silent.
    static bool SwitchOutputOff(int descriptor);
    static bool SwitchOutputOff();

    // A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes the output-off command to the open
    // port, then takes its default course. Installed once; later calls do nothing.
    static void InstallFatalSignalHandlers();
};
