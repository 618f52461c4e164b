#include "Threads.hpp"

#include "Console.hpp"

#include <cerrno>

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
// 3500 words (14 000 bytes) and a formatted message; glibc places the
// thread's own control block and thread-local storage at its top.
constexpr std::size_t kStackSize = 64 * 1024;

} // namespace

Stacks mapStacksOrDie(std::size_t count) {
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
    // faults there instead of writing into the stack below it. They are all
    // put in place here, before any thread runs. (Only for speed: put in
    // place by each starter, they waited for the address space's lock
    // behind the page faults of the threads already running, and the pair
    // took 43 ms at 1000 buckets instead of 29.)
    for (std::size_t i = 0; i < count; ++i) {
        if (::mprotect(static_cast<char *>(base) + i * slot, page, PROT_NONE) != 0) {
            console::die(console::kErr, "Error creating thread %d\n", errno);
        }
    }
    return Stacks{static_cast<char *>(base), slot, page, count};
}

void unmapStacks(const Stacks &stacks) {
    if (stacks.base != nullptr) {
        ::munmap(stacks.base, stacks.slot * stacks.count);
    }
}

void startOrDie(pthread_t *thread, const Stacks &stacks, std::size_t index, void *(*body)(void *),
                void *arg) {
    pthread_attr_t attributes;
    pthread_attr_t *use = nullptr;
    if (stacks.base != nullptr) {
        char *slot = stacks.base + index * stacks.slot;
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

void useOneMallocArena() {
    ::mallopt(M_ARENA_MAX, 1);
}

} // namespace threads
