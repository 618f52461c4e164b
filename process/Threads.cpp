#include "process/Threads.hpp"

#include "process/Console.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace threads {

namespace {

// GCC says which sanitizer it builds with by a macro, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif

#ifdef SANITIZED_BUILD
// The sanitizers' own frames overflow small stacks (AddressSanitizer's in
// std::ranges::sort at 64 KiB), and ThreadSanitizer refuses stacks below
// about 900 KB: glibc's stacks serve there.
constexpr bool kOwnStacks = false;
#else
constexpr bool kOwnStacks = true;
#endif

// What the deepest thread holds, with room to spare: a listener's bucket of
// up to 3500 words (14 000 bytes) and a formatted message; glibc places the
// thread's own control block and thread-local storage at its top.
constexpr std::size_t kStackSize = 64 * 1024;

// Each thread starts up to this many others before it does its own work.
// Only for speed: one starter alone pays every thread start in turn
// (docs/performance.md, "Choices made only for speed").
constexpr std::size_t kFanOut = 4;

#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102 // Linux 6.13; older headers lack it
#endif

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

// What every thread of one runTree call shares.
struct Tree {
    void (*routine)(void *, std::size_t);
    void *context;
    const char *label;
    std::size_t count;
    pthread_t *handles;
    Stacks stacks;
    struct Start {
        const Tree *tree;
        std::size_t index;
    } *starts;
};

void *runNode(void *arg);

// Starts the kFanOut threads from `first` on, or those of them there are:
// the main thread's children from 0, thread i's from kFanOut * (i + 1).
void startChildren(const Tree &tree, std::size_t first) {
    for (std::size_t child = first; child < first + kFanOut && child < tree.count; ++child) {
        startOrDie(&tree.handles[child], tree.stacks, child, runNode, &tree.starts[child]);
    }
}

// Thread i: starts its children, then does its own work.
void *runNode(void *arg) {
    const Tree::Start &start = *static_cast<const Tree::Start *>(arg);
    const Tree &tree = *start.tree;
    startChildren(tree, (start.index + 1) * kFanOut);
    nameThisThread(tree.label, start.index);
    tree.routine(tree.context, start.index);
    return nullptr;
}

} // namespace

Stacks mapStacksOrDie(std::size_t count, Guards guards) {
    if (!kOwnStacks || count == 0) {
        return {};
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t slot = page + kStackSize;
    // Reserved, not committed: a stack takes memory only for the pages its
    // thread touches.
    void *base = ::mmap(nullptr, slot * count, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
        console::die(console::kErr, "Error creating thread %d\n", errno);
    }
    // The lowest page of each slot is its guard: a stack that overflows
    // faults there instead of writing into the stack below it. Where the
    // kernel has guard regions, slot 0's is placed here, which shows that
    // it has them, and every thread's starter places the guard of the
    // thread it starts (startOrDie). Elsewhere mprotect places all of them
    // here, before any thread runs.
    Stacks stacks{static_cast<char *>(base), slot, page, count, false};
    if (guards == Guards::Best && ::madvise(base, page, MADV_GUARD_INSTALL) == 0) {
        // Only for speed: a guard region leaves the mapping whole, where
        // each mprotect splits it in two and every later call, page fault
        // and the unmapping at the end pay for the many areas; and placed
        // by the starters, the guards cost the main thread one call, not
        // one per thread, before the first thread runs (docs/performance.md,
        // "Choices made only for speed").
        stacks.guardEach = true;
        return stacks;
    }
    // Only for speed: all placed here, as mprotect by each starter would
    // wait for the address space's lock behind the page faults of the
    // threads already running (docs/performance.md, "Choices made only for
    // speed").
    for (std::size_t i = 0; i < count; ++i) {
        if (::mprotect(stacks.base + i * slot, page, PROT_NONE) != 0) {
            console::die(console::kErr, "Error creating thread %d\n", errno);
        }
    }
    return stacks;
}

void startOrDie(pthread_t *thread, const Stacks &stacks, std::size_t index, void *(*body)(void *),
                void *arg) {
    pthread_attr_t attributes;
    pthread_attr_t *use = nullptr;
    if (stacks.base != nullptr) {
        char *slot = stacks.base + index * stacks.slot;
        if (stacks.guardEach && ::madvise(slot, stacks.guard, MADV_GUARD_INSTALL) != 0) {
            console::die(console::kErr, "Error creating thread %d\n", errno);
        }
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstack(&attributes, slot + stacks.guard, stacks.slot - stacks.guard);
        use = &attributes;
    }
    int error = ::pthread_create(thread, use, body, arg);
    if (use != nullptr) {
        ::pthread_attr_destroy(use);
    }
    if (error != 0) {
        console::die(console::kErr, "Error creating thread %d\n", error);
    }
}

// Thread i's handle is written by the thread that starts it: the main
// thread itself, or a thread of a lower index, which has been waited for,
// and its writes are seen, before thread i is.
void runTree(std::size_t count, void (*routine)(void *, std::size_t), void *context, const char *label) {
    if (count == 0) {
        return;
    }
    // Only for speed: glibc would give each thread that starts threads a
    // malloc arena of its own for their thread-local storage, at six system
    // calls each (docs/performance.md, "Choices made only for speed").
    ::mallopt(M_ARENA_MAX, 1);
    std::vector<pthread_t> handles(count);
    std::vector<Tree::Start> starts(count);
    Tree tree{routine, context, label, count, handles.data(), mapStacksOrDie(count), starts.data()};
    for (std::size_t i = 0; i < count; ++i) {
        tree.starts[i] = {&tree, i};
    }
    // Only for speed: the main thread starts the first kFanOut itself and
    // then only waits, so that no thread's start waits behind its starter's
    // own work on the starter's CPU (docs/performance.md, "Choices made
    // only for speed").
    startChildren(tree, 0);
    for (std::size_t i = 0; i < count; ++i) {
        ::pthread_join(handles[i], nullptr);
    }
}

} // namespace threads
