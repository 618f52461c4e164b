// The wrapper every program test runs in, tested from outside it: a
// wrapper that hid its command's failure would pass every failing program
// test, this one included if it ran inside.
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace {

using harness::Result;
using harness::TempDir;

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

} // namespace
