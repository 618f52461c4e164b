#include "process/Threads.hpp"

#include "process/Console.hpp"
#include "process/Stacks.hpp"

#include <charconv>
#include <cstring>

#include <malloc.h>
#include <pthread.h>

namespace threads {

namespace {

// What every thread of one runThreads call shares.
struct Run {
    void (*routine)(void *, std::size_t);
    void *context;
    const char *label;
    std::size_t count;
    pthread_t *handles;
    Stacks stacks;
    struct Start {
        const Run *run;
        std::size_t index;
    } *starts;
};

void startChildrenInATree(const Run &run, std::size_t first);

} // namespace

// A thread per entry, then a wait for each in index order.
//
// Thread i's handle is written by the thread that starts it: the main
// thread itself, or a thread of a lower index, which has been waited for,
// and its writes are seen, before thread i is.
void runThreads(std::size_t count, void (*routine)(void *, std::size_t), void *context, const char *label) {
    if (count == 0) {
        return;
    }
    // Only for speed: one malloc arena, not one per thread that starts
    // threads (docs/performance.md, "One malloc arena").
    ::mallopt(M_ARENA_MAX, 1);
    std::vector<pthread_t> handles(count);
    std::vector<Run::Start> starts(count);
    Run run{routine, context, label, count, handles.data(), mapStacksOrDie(count), starts.data()};
    for (std::size_t i = 0; i < count; ++i) {
        run.starts[i] = {&run, i};
    }
    startChildrenInATree(run, 0);
    for (std::size_t i = 0; i < count; ++i) {
        ::pthread_join(handles[i], nullptr);
    }
}

namespace {

// Each thread starts up to this many others before it does its own work.
// Only for speed: one starter alone pays every thread start in turn
// (docs/performance.md, "Threads start one another, four each").
constexpr std::size_t kFanOut = 4;

void *runThread(void *arg);

// Starts thread i, on its own stack slot. Only for memory: a call of its
// own, so that the attributes are off the stack before the starter's own
// work (docs/performance.md, "Messages and thread starts in frames of
// their own").
[[gnu::noinline]] void startThread(const Run &run, std::size_t i) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    placeOnStackOrDie(run.stacks, i, attributes);
    const int error = ::pthread_create(&run.handles[i], &attributes, runThread, &run.starts[i]);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
        console::die(console::kErr, "Error creating thread %d\n", error);
    }
}

// Starts the kFanOut threads from `first` on, or those of them there are:
// the main thread's children from 0, thread i's from kFanOut * (i + 1).
// Only for speed: the main thread starts the first kFanOut itself and then
// only waits, so that no thread's start waits behind its starter's own
// work on the starter's CPU (docs/performance.md, "The main thread starts
// the tree's first four threads, then only waits").
void startChildrenInATree(const Run &run, std::size_t first) {
    for (std::size_t child = first; child < first + kFanOut && child < run.count; ++child) {
        startThread(run, child);
    }
}

// Names the calling thread "<label> index", as ps -T, top -H and debuggers
// show it. The kernel keeps the first 15 bytes. Put together with to_chars
// rather than snprintf, whose large stack frame would cost every thread a
// page of memory more.
void nameThisThread(const char *label, std::size_t index) {
    char name[16];
    std::size_t length = ::strnlen(label, sizeof name - 2);
    std::memcpy(name, label, length);
    name[length++] = ' ';
    auto [end, error] = std::to_chars(name + length, name + sizeof name - 1, index);
    *(error == std::errc() ? end : name + length - 1) = '\0'; // no room: the label alone
    ::pthread_setname_np(::pthread_self(), name);
}

// Thread i: starts its children, then does its own work.
void *runThread(void *arg) {
    const Run::Start &start = *static_cast<const Run::Start *>(arg);
    const Run &run = *start.run;
    startChildrenInATree(run, (start.index + 1) * kFanOut);
    nameThisThread(run.label, start.index);
    run.routine(run.context, start.index);
    return nullptr;
}

} // namespace

} // namespace threads
