// The one way both programs run their threads: one per table entry, all
// started before any is waited for, then waited for in index order.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <vector>

#include <pthread.h>

// Names the calling thread "<label> index", as ps -T, top -H and debuggers
// show it. The kernel keeps the first 15 bytes.
//
// The name is put together with to_chars rather than snprintf: printf's
// large stack frame would cost every thread a page of memory more.
inline void nameThisThread(const char *label, int index) {
    char name[16];
    std::size_t length = ::strnlen(label, sizeof name - 2);
    std::memcpy(name, label, length);
    name[length++] = ' ';
    auto [end, error] = std::to_chars(name + length, name + sizeof name - 1, index);
    *(error == std::errc() ? end : name + length - 1) = '\0'; // no room: the label alone
    ::pthread_setname_np(::pthread_self(), name);
}

namespace threads {

// Each thread starts up to this many others before it does its own work:
// thread i starts threads kFanOut * i + 1 ... kFanOut * i + kFanOut.
//
// Only for speed: a thread start costs the starter some 30 µs in the
// kernel, so one starter alone needs 30 ms or more for 1000 threads. With
// the stacks below, the tree took the client's 1000 buckets from about
// 86 ms to 18 (bench/results/).
inline constexpr std::size_t kFanOut = 4;

// The stacks of all the threads of one run, in one mapping: slot i is a
// guard page and then thread i's stack. Empty where the threads run on
// glibc's own stacks (under the sanitizers, which need larger ones).
struct Stacks {
    char *base = nullptr;
    std::size_t slot = 0;  // bytes per thread, guard page included
    std::size_t guard = 0; // bytes of the guard page
    std::size_t count = 0;
};

// Maps the stacks of `count` threads, each with its guard page in place, or
// ends the process with "Error creating thread %d" and the system's error
// number, as a thread that cannot be started does. Call it before any of
// those threads starts.
Stacks mapStacksOrDie(std::size_t count);
void unmapStacks(const Stacks &stacks);

// Starts body(arg) on a thread of its own, on stack slot `index`; its
// handle goes to *thread. A thread that cannot be started ends the process
// with "Error creating thread %d".
void startOrDie(pthread_t *thread, const Stacks &stacks, std::size_t index, void *(*body)(void *),
                void *arg);

// Keeps one malloc arena for the whole process. Call it before any thread
// starts.
//
// Only for speed: glibc would give each thread that starts threads an arena
// of its own for their thread-local storage, at six system calls each; that
// doubled the client's time at 1000 buckets.
void useOneMallocArena();

} // namespace threads

// Runs routine(&entry) on a thread of its own for every entry and returns
// when all have ended; the thread of entry i is named "<label> i". The
// entries must not move or change meanwhile. A thread that cannot be
// started ends the process with status 1.
//
// The threads start one another in a tree (see kFanOut), on stacks of
// their own with a guard page each (see Stacks), and are waited for in
// index order. Thread i's handle is written by the thread that starts it,
// which has a lower index, so it has been waited for, and its writes are
// seen, before thread i is.
template <typename Entry>
void runThreadPerEntry(const std::vector<Entry> &entries, void (*routine)(const Entry *),
                       const char *label) {
    struct Tree {
        struct Start {
            const Tree *tree;
            std::size_t index;
        };
        void (*routine)(const Entry *);
        const Entry *entries;
        const char *label;
        std::size_t count;
        pthread_t *handles;
        threads::Stacks stacks;
        Start *starts;

        // Thread i: starts its children, then does its own work.
        static void *body(void *arg) {
            const Start &start = *static_cast<const Start *>(arg);
            const Tree &tree = *start.tree;
            const std::size_t first = start.index * threads::kFanOut + 1;
            for (std::size_t child = first; child < first + threads::kFanOut && child < tree.count;
                 ++child) {
                threads::startOrDie(&tree.handles[child], tree.stacks, child, body, &tree.starts[child]);
            }
            nameThisThread(tree.label, static_cast<int>(start.index));
            tree.routine(&tree.entries[start.index]);
            return nullptr;
        }
    };
    const std::size_t count = entries.size();
    if (count == 0) {
        return;
    }
    threads::useOneMallocArena();
    std::vector<pthread_t> handles(count);
    std::vector<typename Tree::Start> starts(count);
    Tree tree{routine, entries.data(), label, count, handles.data(), threads::mapStacksOrDie(count),
              starts.data()};
    for (std::size_t i = 0; i < count; ++i) {
        starts[i] = {&tree, i};
    }
    threads::startOrDie(&handles[0], tree.stacks, 0, Tree::body, &starts[0]);
    for (std::size_t i = 0; i < count; ++i) {
        ::pthread_join(handles[i], nullptr);
    }
    threads::unmapStacks(tree.stacks);
}
