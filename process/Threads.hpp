// The one way both programs run their threads: one per table entry,
// started by one another in a tree, and waited for in index order.
#pragma once

#include <cstddef>
#include <vector>

#include <pthread.h>

namespace threads {

// Runs routine(context, i) for every i from 0 to count - 1, each on a
// thread of its own named "<label> i", and returns when all have ended. A
// thread that cannot be started ends the process with "Error creating
// thread %d" and status 1.
//
// The threads start one another in a tree: the calling thread starts
// threads 0 ... kFanOut - 1 and then only waits, and thread i starts
// kFanOut * (i + 1) ... kFanOut * (i + 1) + kFanOut - 1 before it does its
// own work, on stacks of their own with a guard page each (see
// mapStacksOrDie).
void runTree(std::size_t count, void (*routine)(void *context, std::size_t index), void *context,
             const char *label);

// Runs routine(&entries[i], i) on a thread of its own for every entry, as
// runTree does. The entries must not move or change meanwhile.
template <typename Entry>
void runThreadPerEntry(const std::vector<Entry> &entries, void (*routine)(const Entry *, int),
                       const char *label) {
    struct Call {
        const Entry *entries;
        void (*routine)(const Entry *, int);
    } call{entries.data(), routine};
    runTree(entries.size(),
            [](void *context, std::size_t i) {
                const Call &c = *static_cast<const Call *>(context);
                c.routine(&c.entries[i], static_cast<int>(i));
            },
            &call, label);
}

// How the guard page below each stack is made: by the kernel's guard
// regions (Linux 6.13 and later), which leave the stacks one mapping, or
// by mprotect, one memory area more per thread. Best takes the first where
// the kernel has it.
enum class Guards { Best, Protect };

// The stacks of `count` threads, in one mapping: slot i is a guard page
// and then thread i's stack. Empty where the threads run on glibc's own
// stacks (under the sanitizers, which need larger ones).
struct Stacks {
    char *base = nullptr;
    std::size_t slot = 0;  // bytes per thread, guard page included
    std::size_t guard = 0; // bytes of the guard page
    std::size_t count = 0;
    bool guardEach = false; // each guard is placed as its thread starts
};

// Maps the stacks, or ends the process with "Error creating thread %d" and
// the system's error number, as a thread that cannot be started does. Each
// guard page is in place before its thread starts: all of them here with
// mprotect, or each by startOrDie with guard regions. The mapping is never unmapped: each program
// runs its threads once, and the process's end releases it.
Stacks mapStacksOrDie(std::size_t count, Guards guards = Guards::Best);

// Starts body(arg) on a thread of its own, on stack slot `index`; its
// handle goes to *thread. A thread that cannot be started ends the process
// with "Error creating thread %d".
void startOrDie(pthread_t *thread, const Stacks &stacks, std::size_t index, void *(*body)(void *),
                void *arg);

} // namespace threads
