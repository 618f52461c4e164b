// The wrapper every program test runs in, tested from outside it: a
// wrapper that hid its command's failure would pass every failing program
// test, this one included if it ran inside.
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

// What the wrapper's command ends with is what the wrapper ends with.
struct StatusCase {
    const char *name;
    const char *command;
    int status;
};

void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }

class PrivateNetworkStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PrivateNetworkStatus, IsTheCommands) {
    Result r = harness::run(std::string(SOURCE_DIR) + "/scripts/in-private-network", {"sh", "-c", GetParam().command},
                            "", "/");
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, PrivateNetworkStatus,
                         ::testing::Values(StatusCase{"zero", "exit 0", 0}, StatusCase{"three", "exit 3", 3},
                                           StatusCase{"falseIsOne", "false", 1},
                                           StatusCase{"killed", "kill -KILL $$", 128 + SIGKILL},
                                           StatusCase{"terminated", "kill -TERM $$", 128 + SIGTERM}),
                         [](const auto &test) { return std::string(test.param.name); });

// Without ip the wrapper refuses, naming what is missing, rather than run
// the tests on the machine's own ports.
TEST(PrivateNetwork, WithoutIpRefusesAndSaysWhy) {
    TempDir bin;
    for (const char *tool : {"bash", "sh", "unshare", "touch"}) {
        std::filesystem::create_symlink("/usr/bin/" + std::string(tool), bin.file(tool));
    }
    const std::string wrapper = std::string(SOURCE_DIR) + "/scripts/in-private-network";
    const std::string command = "PATH=" + harness::shellWord(bin.path()) + " exec " + harness::shellWord(wrapper) +
                                " touch " + harness::shellWord(bin.file("ran"));
    Result r = harness::run("/bin/sh", {"-c", command}, "", "/");
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, "in-private-network: ip is missing (package iproute2): the private network cannot be set up\n");
    EXPECT_FALSE(harness::fileExists(bin.file("ran")));
}

// The pids of the processes whose first argument is `name`.
std::vector<pid_t> processesNamed(const std::string &name) {
    std::vector<pid_t> pids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (std::all_of(pid.begin(), pid.end(), ::isdigit) &&
            harness::readFile("/proc/" + pid + "/cmdline") == name + '\0' + "300" + '\0') {
            pids.push_back(std::stoi(pid));
        }
    }
    return pids;
}

// What runs in a private network ends with it: what its command left
// running, and everything it started when it is killed itself. A process
// left behind would hold the pipe open, and its reader would see no end.
class PrivateNetwork : public ::testing::TestWithParam<bool> {};

TEST_P(PrivateNetwork, EndsEverythingItsCommandStarted) {
    if (!harness::privateNetworkCanBeMade()) {
        GTEST_SKIP() << "no private network and PID namespace can be made here";
    }
    const bool killed = GetParam();
    // The sleep that is left behind carries a name of this test's own, so
    // that the test can end it if the network did not.
    const std::string name = "leftover-of-test-" + std::to_string(::getpid());
    const std::string command = "(exec -a " + name + " sleep 300) & echo started" + (killed ? "; wait" : "");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    descriptors::Fd reader(pipe[0]);
    const std::string wrapper = SOURCE_DIR "/scripts/in-private-network";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(pipe[1], 1);
        ::dup2(null, 2);
        ::close_range(3, ~0U, 0);
        ::execl(wrapper.c_str(), wrapper.c_str(), "bash", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
    harness::Child child(pid);
    ::close(pipe[1]);
    char line[8] = "";
    ASSERT_EQ(::read(reader.get(), line, sizeof line), 8) << "the command has started";
    if (killed) {
        ::kill(pid, SIGKILL);
    }
    Result r = harness::finish(child, 10s);
    EXPECT_EQ(r.status, killed ? 128 + SIGKILL : 0);
    pollfd end{reader.get(), POLLIN, 0};
    EXPECT_TRUE(::poll(&end, 1, 5000) == 1 && ::read(reader.get(), line, sizeof line) == 0)
        << "the pipe is still open at its other end";
    std::vector<pid_t> left = processesNamed(name);
    EXPECT_TRUE(left.empty()) << "a process the command started is still running";
    for (pid_t leftover : left) {
        ::kill(leftover, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PrivateNetwork, ::testing::Values(false, true),
                         [](const auto &test) { return test.param ? "Killed" : "Ended"; });

} // namespace
