#include "process/Threads.hpp"

#include "process/Stacks.hpp"

#include <charconv>
#include <cstring>

#include <malloc.h>

namespace threads {

namespace {

// Each thread starts up to this many others before it does its own work.
// Only for speed: one starter alone pays every thread start in turn
// (docs/performance.md, "Choices made only for speed").
constexpr std::size_t kFanOut = 4;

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
