#pragma once

#include <array>
#include <atomic>

// The descriptors of the serial ports this process holds open, for the last-resort switch-off: a
// crash handler, a signal handler or an exit handler writes the output-off command to each of them
// without the engines, their queues or the event loop. Adding, removing and reading are lock-free
// and async-signal-safe; several instruments may be open at once.
class LastResortPorts {
public:
    static constexpr int kCapacity = 16;

    // False when every slot is taken (the port then has no last-resort switch-off).
    static bool Add(int descriptor);
    static void Remove(int descriptor);
    // Copies the open descriptors into `out` (at most `capacity`) and returns how many there are.
    static int Snapshot(int* out, int capacity);
    // The first open descriptor, or -1 when none is open.
    static int First();

private:
    static std::array<std::atomic<int>, kCapacity> sDescriptors;
};
