// The one way both programs run their threads: a thread per table entry,
// then a wait for each in index order.
#pragma once

#include <cstddef>
#include <vector>

namespace threads {

// Runs routine(context, i) for every i from 0 to count - 1, each on a
// thread of its own named "<label> i", and returns when all have ended. A
// thread that cannot be started ends the process with "Error creating
// thread %d" and status 1.
//
// Only for speed, the threads start one another in a tree: the calling
// thread starts threads 0 ... kFanOut - 1 and then only waits, and thread i
// starts kFanOut * (i + 1) ... kFanOut * (i + 1) + kFanOut - 1 before it
// does its own work, each on a stack of its own with a guard page below it
// (process/Stacks.hpp).
void runThreads(std::size_t count, void (*routine)(void *context, std::size_t index), void *context,
                const char *label);

// One thread per entry, then wait for all: runs routine(&entries[i], i) on
// a thread of its own for every entry, and returns when all have ended. The
// entries must not move or change meanwhile.
template <typename Entry>
void runThreadPerEntry(const std::vector<Entry> &entries, void (*routine)(const Entry *, int),
                       const char *label) {
    struct Call {
        const Entry *entries;
        void (*routine)(const Entry *, int);
    } call{entries.data(), routine};
    runThreads(entries.size(),
               [](void *context, std::size_t i) {
                   const Call &c = *static_cast<const Call *>(context);
                   c.routine(&c.entries[i], static_cast<int>(i));
               },
               &call, label);
}

} // namespace threads
