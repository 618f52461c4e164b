// The test harness itself: a program a test starts never outlives the test.
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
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

} // namespace
