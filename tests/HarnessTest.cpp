// The test harness itself: a program a test starts never outlives the test.
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace {

using harness::TempDir;

TEST(StartedProgram, ThatIsNotCollectedIsEndedAndReapedAtScopeExit) {
    TempDir dir;
    pid_t pid = -1;
    {
        harness::Child child = harness::start("/bin/sleep", dir.path(), dir, {.args = {"30"}});
        pid = child.pid;
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(harness::stillRunning(child));
    } // as when an assertion fails between start() and finish()
    EXPECT_EQ(::kill(pid, 0), -1) << "the program is still there, running or unreaped";
    EXPECT_EQ(errno, ESRCH);
}

// A program that outlasts its limit is killed at the limit and said to
// have timed out; one that ends first is not.
TEST(StartedProgram, IsKilledAtItsLimitAndOnlyThen) {
    TempDir dir;
    harness::Child slow = harness::start("/bin/sleep", dir.path(), dir, {.args = {"3"}});
    const auto started = std::chrono::steady_clock::now();
    harness::Result r = harness::finish(slow, std::chrono::milliseconds(100));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_LT(r.ended - started, std::chrono::seconds(2)) << "the wait went past its limit";
    harness::Child quick = harness::start("/bin/true", dir.path(), dir);
    harness::Result q = harness::finish(quick, std::chrono::seconds(10));
    EXPECT_FALSE(q.timedOut);
    EXPECT_EQ(q.status, 0);
}

} // namespace
