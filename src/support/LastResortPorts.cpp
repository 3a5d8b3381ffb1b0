/*
 * Keeps a fixed table of open port descriptors in atomic slots, with no locks or allocation, so
 * that handlers can read it at any time. Add claims an empty slot unless the descriptor is
 * present, Remove empties each slot holding it, and Snapshot and First read the table.
 */
#include "support/LastResortPorts.h"

// Slots hold descriptor + 1, so that the zero-initialised array (ready before any constructor runs)
// means "nothing open".
std::array<std::atomic<int>, LastResortPorts::kCapacity> LastResortPorts::sDescriptors{};

bool LastResortPorts::Add(int descriptor) {
    if (descriptor < 0)
        return false;
    for (std::atomic<int>& slot : sDescriptors) {
        // Adding a descriptor twice keeps one slot.
        if (slot.load() == descriptor + 1)
            return true;
    }
    for (std::atomic<int>& slot : sDescriptors) {
        int expected = 0;
        // Compare-and-exchange claims only an empty slot, so concurrent adders never overwrite
        // each other.
        if (slot.compare_exchange_strong(expected, descriptor + 1))
            return true;
    }
    return false;
}

void LastResortPorts::Remove(int descriptor) {
    if (descriptor < 0)
        return;
    for (std::atomic<int>& slot : sDescriptors) {
        int expected = descriptor + 1;
        slot.compare_exchange_strong(expected, 0);
    }
}

int LastResortPorts::Snapshot(int* out, int capacity) {
    int count = 0;
    for (const std::atomic<int>& slot : sDescriptors) {
        const int stored = slot.load();
        // The returned count is of copied descriptors, at most capacity.
        if (stored > 0 && count < capacity)
            out[count++] = stored - 1;
    }
    return count;
}

int LastResortPorts::First() {
    for (const std::atomic<int>& slot : sDescriptors) {
        const int stored = slot.load();
        if (stored > 0)
            return stored - 1;
    }
    return -1;
}
