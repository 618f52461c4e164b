// The test harness itself: a program a test starts never outlives the test.
#include "tests/support/Harness.hpp"
#include "protocol/Sockets.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Runs of consecutive numbers are written as their ends, in either style.
TEST(InRuns, WritesEachRunOfConsecutiveNumbersAsItsEnds) {
    EXPECT_EQ(harness::inRuns({}, "-", " "), "");
    EXPECT_EQ(harness::inRuns({7}, "-", " "), "7");
    EXPECT_EQ(harness::inRuns({0, 1, 2, 3, 5}, "-", " "), "0-3 5");
    EXPECT_EQ(harness::inRuns({5000, 5002, 5003, 5009}, " to ", ", "), "5000, 5002 to 5003, 5009");
}

struct StallCase {
    const char *name;
    const char *command; // run by /bin/sh
    bool stalls;
};

void PrintTo(const StallCase &c, std::ostream *os) { *os << c.name; }

class WaitOnAChild : public ::testing::TestWithParam<StallCase> {};

std::string reported;

// A child that neither runs nor is stopped, and whose children do not,
// stalls the wait on it long before its limit, and the report names the
// threads of each process; one that works, or is held stopped (as a
// tracer holds its tracee), runs to the limit.
TEST_P(WaitOnAChild, GivesUpOnceNothingMovesAndOnlyThen) {
    reported.clear();
    const harness::StallCheck before = harness::giveUpWhenStalled(
        {std::chrono::milliseconds(300), [](const std::string &what) { reported = what; }});
    TempDir dir;
    harness::Child child = harness::start("/bin/sh", dir.path(), dir, {.args = {"-c", GetParam().command}});
    const pid_t pid = child.pid;
    harness::Result r = harness::finish(child, std::chrono::seconds(2));
    harness::giveUpWhenStalled(before);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.stalled, GetParam().stalls) << "a stall is seen before the limit, and only then";
    if (GetParam().stalls) {
        EXPECT_NE(reported.find("\n  sh (pid " + std::to_string(pid) + ", state S), threads: sh"), std::string::npos)
            << reported;
        EXPECT_NE(reported.find("\n  sleep (pid "), std::string::npos) << reported;
    } else {
        EXPECT_EQ(reported, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, WaitOnAChild,
                         ::testing::Values(StallCase{"asleep", "sleep 30; :", true},
                                           StallCase{"working", "while :; do :; done", false},
                                           StallCase{"heldStopped", "kill -STOP $$; :", false}),
                         [](const ::testing::TestParamInfo<StallCase> &param) { return param.param.name; });

// A wait for a connection that does not come gives up at its limit, with
// no connection, instead of blocking in accept; and takes one that comes.
TEST(AcceptWithin, GivesUpAtItsLimitAndTakesAConnectionThatComes) {
    descriptors::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    ASSERT_TRUE(sockets::socketAddress(protocol::kServerAddress, 0, address)); // any free port
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length), 0);
    auto waited = std::async(std::launch::async, [&] {
        return harness::acceptWithin(listener.get(), std::chrono::milliseconds(100)).get();
    });
    const bool gaveUp = waited.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(gaveUp) << "still waiting after its limit";
    // A connection ends a wait that is stuck in accept, so the test ends.
    descriptors::Fd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(first.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const int stuck = waited.get();
    if (gaveUp) {
        EXPECT_LT(stuck, 0) << "a connection where none came";
        descriptors::Fd taken = harness::acceptWithin(listener.get());
        EXPECT_GE(taken.get(), 0) << "the connection that came was not taken";
    } else if (stuck >= 0) {
        ::close(stuck);
    }
}

} // namespace
