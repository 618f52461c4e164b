#include "process/Stacks.hpp"

#include "process/Console.hpp"

#include <cerrno>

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
// The sanitizers' own frames overflow small stacks, and ThreadSanitizer
// refuses stacks this small: glibc's stacks serve there (docs/performance.md
// says what each did).
constexpr bool kOwnStacks = false;
#else
constexpr bool kOwnStacks = true;
#endif

// What the deepest thread holds, with room to spare: a listener's bucket of
// up to 3500 words (14 000 bytes) and a formatted message; glibc places the
// thread's own control block and thread-local storage at its top.
constexpr std::size_t kStackSize = 64 * 1024;

#ifndef MADV_GUARD_INSTALL
#define MADV_GUARD_INSTALL 102 // Linux 6.13; older headers lack it
#endif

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
    // thread it starts (placeOnStackOrDie). Elsewhere mprotect places all of them
    // here, before any thread runs.
    Stacks stacks{static_cast<char *>(base), slot, page, count, false};
    if (guards == Guards::Best && ::madvise(base, page, MADV_GUARD_INSTALL) == 0) {
        // Only for speed: a guard region leaves the mapping whole, where
        // each mprotect splits it in two and every later call, page fault
        // and the unmapping at the end pay for the many areas; and placed
        // by the starters, the guards cost the main thread one call, not
        // one per thread, before the first thread runs (docs/performance.md,
        // "Guard regions instead of mprotect", "Each guard region placed by
        // its thread's starter").
        stacks.guardEach = true;
        return stacks;
    }
    // Only for speed: all placed here, as mprotect by each starter would
    // wait for the address space's lock behind the page faults of the
    // threads already running (docs/performance.md, "mprotect guards all in
    // place before any thread starts").
    for (std::size_t i = 0; i < count; ++i) {
        if (::mprotect(stacks.base + i * slot, page, PROT_NONE) != 0) {
            console::die(console::kErr, "Error creating thread %d\n", errno);
        }
    }
    return stacks;
}

void placeOnStackOrDie(const Stacks &stacks, std::size_t index, pthread_attr_t &attributes) {
    if (stacks.base == nullptr) {
        return;
    }
    char *slot = stacks.base + index * stacks.slot;
    if (stacks.guardEach && ::madvise(slot, stacks.guard, MADV_GUARD_INSTALL) != 0) {
        console::die(console::kErr, "Error creating thread %d\n", errno);
    }
    ::pthread_attr_setstack(&attributes, slot + stacks.guard, stacks.slot - stacks.guard);
}

} // namespace threads
