// The threads' own stacks: a thread that runs off its stack faults on the
// guard page below it instead of writing into its neighbour's stack, with
// either kind of guard.
#include "process/Stacks.hpp"
#include "process/Threads.hpp"
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <iterator>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Uses about a kilobyte of stack a call, `depth` calls deep, every byte of
// it written: the empty asm tells the compiler that the frame is read, so
// that it cannot leave it out.
__attribute__((noinline)) int descend(int depth) {
    char frame[1024];
    std::memset(frame, depth, sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
    int below = depth > 0 ? descend(depth - 1) : 0;
    asm volatile("" : : "r"(frame) : "memory");
    return below + frame[0] + frame[sizeof frame - 1];
}

// Runs `*depth` calls deep, and leaves their result in *depth.
void *descendTo(void *depth) {
    int &value = *static_cast<int *>(depth);
    value = descend(value);
    return nullptr;
}

// Runs body(arg) on a thread of its own on stack slot `index`, as the
// thread runner starts one, and waits for it.
void runOnSlot(const threads::Stacks &stacks, std::size_t index, void *(*body)(void *), void *arg) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    threads::placeOnStackOrDie(stacks, index, attributes);
    pthread_t thread;
    ASSERT_EQ(::pthread_create(&thread, &attributes, body, arg), 0);
    ::pthread_attr_destroy(&attributes);
    ::pthread_join(thread, nullptr);
}

// Runs descendTo(depth) on stack slot 1 of two.
int runOnSecondStack(threads::Guards guards, int depth) {
    threads::Stacks stacks = threads::mapStacksOrDie(2, guards);
    runOnSlot(stacks, 1, descendTo, &depth);
    return depth;
}

class StackGuard : public ::testing::TestWithParam<threads::Guards> {};

} // namespace

namespace threads {
void PrintTo(Guards guards, std::ostream *os) { *os << (guards == Guards::Best ? "Best" : "Protect"); }
} // namespace threads

namespace {

TEST_P(StackGuard, StopsAThreadThatRunsOffItsStack) {
    if (threads::mapStacksOrDie(1).base == nullptr) {
        GTEST_SKIP() << "the threads run on glibc's own stacks in this build";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // About 72 KiB of frames: past a 64 KiB stack and its 4 KiB guard, but
    // well within the stack of the slot below, which no thread uses.
    EXPECT_EXIT(std::exit(runOnSecondStack(GetParam(), 72) > 0 ? 0 : 1), ::testing::KilledBySignal(SIGSEGV),
                "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, StackGuard, ::testing::Values(threads::Guards::Best, threads::Guards::Protect),
                         [](const auto &test) {
                             return test.param == threads::Guards::Best ? "Best" : "Protect";
                         });

// Whether the byte at `at` may be read: copied into a pipe, which fails
// with EFAULT on a guard page of either kind.
bool readable(const char *at) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return false;
    }
    const bool copied = ::write(ends[1], at, 1) == 1;
    ::close(ends[0]);
    ::close(ends[1]);
    return copied;
}

void *nothing(void *) { return nullptr; }

// Every slot's lowest page is a guard by the time its thread has started,
// slot 0's as well as the others, and the stack above it is not.
TEST_P(StackGuard, IsBeneathEverySlotOnceItsThreadStarts) {
    threads::Stacks stacks = threads::mapStacksOrDie(3, GetParam());
    if (stacks.base == nullptr) {
        GTEST_SKIP() << "the threads run on glibc's own stacks in this build";
    }
    for (std::size_t i = 0; i < stacks.count; ++i) {
        runOnSlot(stacks, i, nothing, nullptr);
        const char *slot = stacks.base + i * stacks.slot;
        EXPECT_FALSE(readable(slot)) << "no guard beneath slot " << i;
        EXPECT_FALSE(readable(slot + stacks.guard - 1)) << "slot " << i << "'s guard is not a whole page";
        EXPECT_TRUE(readable(slot + stacks.guard)) << "slot " << i << "'s stack is not readable";
    }
}

// A thread that stays within its stack runs to its end.
TEST_P(StackGuard, LeavesAThreadWithinItsStackAlone) {
    EXPECT_EQ(runOnSecondStack(GetParam(), 40), 41 * 40 / 2 * 2);
}

} // namespace

namespace {

// What each thread of a runThreads call did: how often its routine ran, the
// name its thread had then, and that it finished.
struct Ran {
    std::atomic<int> times{0};
    std::atomic<bool> finished{false};
    char name[16] = {};
};

// What a tree run in a child process did, in memory shared with the test.
struct TreeRun {
    std::atomic<bool> returned{false};
    std::atomic<int> finishedAtReturn{0}; // how many had finished when runThreads returned
    Ran ran[300];
};

// A tree of `count` threads, and the index whose routine is made slow.
struct TreeCase {
    std::size_t count;
    std::size_t slow;
};

void PrintTo(const TreeCase &c, std::ostream *os) { *os << c.count << " threads, " << c.slow << " slow"; }

class RunTree : public ::testing::TestWithParam<TreeCase> {};

// The indices of `run` for which `is` holds, in runs: "4-7 12".
template <typename Holds> std::string indices(const TreeRun &run, std::size_t count, Holds is) {
    std::vector<long> held;
    for (std::size_t i = 0; i < count; ++i) {
        if (is(run.ran[i])) {
            held.push_back(static_cast<long>(i));
        }
    }
    return harness::inRuns(held, "-", " ");
}

// Every index runs exactly once, on a thread of its own named for it, and
// runThreads returns only once every routine has, whichever of them ends last:
// a thread that started others (0), one in the middle of the tree, or the
// last. Under ThreadSanitizer the handles are checked too: each is written
// by the thread that starts it, and a join out of index order would read
// one before its starter wrote it.
//
// The tree runs in a child process, so that one that never returns (a
// thread never started, and waited for) or crashes still ends the test
// within seconds, naming the indices that never ran.
TEST_P(RunTree, RunsEveryIndexOnceAndWaitsForAll) {
    const TreeCase tree = GetParam();
    ASSERT_LE(tree.count, std::size(TreeRun{}.ran));
    void *shared = ::mmap(nullptr, sizeof(TreeRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    TreeRun &run = *new (shared) TreeRun;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct Context {
            TreeRun *run;
            std::size_t slow;
        } context{&run, tree.slow};
        threads::runThreads(
            tree.count,
            [](void *raw, std::size_t i) {
                auto &c = *static_cast<Context *>(raw);
                Ran &mine = c.run->ran[i];
                mine.times.fetch_add(1);
                ::pthread_getname_np(::pthread_self(), mine.name, sizeof mine.name);
                if (i == c.slow) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                mine.finished.store(true);
            },
            &context, "t");
        int finished = 0;
        for (std::size_t i = 0; i < tree.count; ++i) {
            finished += run.ran[i].finished.load() ? 1 : 0;
        }
        run.finishedAtReturn.store(finished);
        run.returned.store(true);
        std::_Exit(0);
    }
    // Given up on once no routine has started or finished for five seconds:
    // generous for a sanitizer build on a busy machine, short beside the
    // test's own limit.
    int status = 0, seen = -1;
    auto quietSince = std::chrono::steady_clock::now();
    while (::waitpid(child, &status, WNOHANG) == 0) {
        int now = 0;
        for (std::size_t i = 0; i < tree.count; ++i) {
            now += run.ran[i].times.load() + (run.ran[i].finished.load() ? 1 : 0);
        }
        if (now != seen) {
            seen = now;
            quietSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(5)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "runThreads(" << tree.count << ") did not return, and nothing moved for 5 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the tree's process ended " << (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                                              : "with status " + std::to_string(WEXITSTATUS(status)));
    EXPECT_EQ(indices(run, tree.count, [](const Ran &r) { return r.times.load() == 0; }), "")
        << "these indices never ran";
    EXPECT_EQ(indices(run, tree.count, [](const Ran &r) { return r.times.load() > 1; }), "")
        << "these indices ran more than once";
    EXPECT_TRUE(run.returned.load()) << "runThreads never returned";
    EXPECT_EQ(run.finishedAtReturn.load(), static_cast<int>(tree.count))
        << "runThreads returned before every routine had finished";
    for (std::size_t i = 0; i < tree.count; ++i) {
        if (run.ran[i].times.load() > 0) {
            EXPECT_STREQ(run.ran[i].name, ("t " + std::to_string(i)).c_str());
        }
    }
    run.~TreeRun();
    ::munmap(shared, sizeof(TreeRun));
}

// Counts around the tree's edges: the main thread's four children alone, a
// level just filled and one just begun, and many levels; the slow one the
// last, or a thread that starts others, or a leaf in the middle.
INSTANTIATE_TEST_SUITE_P(Table, RunTree,
                         ::testing::Values(TreeCase{1, 0}, TreeCase{2, 1}, TreeCase{4, 3}, TreeCase{5, 4},
                                           TreeCase{5, 0}, TreeCase{20, 19}, TreeCase{21, 20}, TreeCase{21, 1},
                                           TreeCase{84, 83}, TreeCase{85, 84}, TreeCase{85, 42},
                                           TreeCase{300, 299}, TreeCase{300, 3}),
                         [](const ::testing::TestParamInfo<TreeCase> &param) {
                             return "threads" + std::to_string(param.param.count) + "_slow" +
                                    std::to_string(param.param.slow);
                         });

// True where this process may become nobody: as root, and not in a user
// namespace that maps no other user (a rootless container, unshare -r).
bool canBecomeNobody() {
    const pid_t child = ::fork();
    if (child == 0) {
        using harness::kNobody;
        std::_Exit(::setresgid(kNobody, kNobody, kNobody) == 0 && ::setresuid(kNobody, kNobody, kNobody) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a tree of twenty threads that wait forever, as nobody, with room
// for eight tasks in all; it should never return.
void runTwentyAsNobodyWithRoomForEight() {
    ::alarm(10); // a tree that hangs instead is ended by the alarm
    using harness::kNobody;
    const rlimit eight{8, 8};
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0 ||
        ::setrlimit(RLIMIT_NPROC, &eight) != 0) {
        std::fputs("cannot become nobody with a limit of eight tasks\n", stderr);
        std::_Exit(2);
    }
    threads::runThreads(20, [](void *, std::size_t) { ::pause(); }, nullptr, "t");
    std::_Exit(0);
}

// A start that fails inside the tree, where the threads of a level meet
// the limit at once: the process ends with one line, the first thread's,
// and status 1. The limit on a user's threads binds only a user other than
// root, so the test runs the tree as nobody, who runs nothing else here:
// the process and seven threads fit, the main thread's four children and
// three of theirs, and the other thirteen children cannot start.
TEST(RunTreeStart, ThatFailsMidTreeEndsTheProcessWithOneLine) {
    if (!canBecomeNobody()) {
        GTEST_SKIP() << "needs root with a user nobody (not in a user namespace that maps no other user), "
                        "to run the tree as a user with a limit on threads";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runTwentyAsNobodyWithRoomForEight(), ::testing::ExitedWithCode(1), "^Error creating thread 11\n$");
}

} // namespace
