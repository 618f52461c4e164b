// bench/load.sh: how loaded the machine was, as each results file says it,
// and when a run is too loaded to count.
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using harness::Result;

Result sourced(const std::string &command) {
    return harness::run("/bin/bash", {"-c", "source '" SOURCE_DIR "/bench/load.sh' && " + command}, "", "/");
}

struct BusyCase {
    const char *name;
    const char *args; // busy ticks, all ticks, cores
    std::string lines;
};

void PrintTo(const BusyCase &c, std::ostream *os) { *os << c.name; }

class BusyCores : public ::testing::TestWithParam<BusyCase> {};

// More than half the cores busy is too loaded to count; half is not.
TEST_P(BusyCores, SaysHowManyAndWhenTooMany) {
    Result r = sourced(std::string("busy_line ") + GetParam().args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().lines);
    EXPECT_EQ(r.err, "");
}

const std::string kTooLoaded = "too loaded to count: more than half the cores were busy before the run\n";

INSTANTIATE_TEST_SUITE_P(
    Table, BusyCores,
    ::testing::Values(BusyCase{"idle", "0 200 2", "cores busy in the second before the run: 0.0 of 2\n"},
                      BusyCase{"exactlyHalf", "100 200 2", "cores busy in the second before the run: 1.0 of 2\n"},
                      BusyCase{"justOverHalf", "104 200 2",
                               "cores busy in the second before the run: 1.0 of 2\n" + kTooLoaded},
                      BusyCase{"allOfMany", "1500 1500 15",
                               "cores busy in the second before the run: 15.0 of 15\n" + kTooLoaded},
                      BusyCase{"noTicksAtAll", "0 0 4", "cores busy in the second before the run: 0.0 of 4\n"}),
    [](const ::testing::TestParamInfo<BusyCase> &param) { return param.param.name; });

// Read off this machine: its load averages, and how busy it is now.
TEST(BenchLoad, ReadsThisMachine) {
    Result load = sourced("load_average 'at the start'");
    double one = -1, five = -1, fifteen = -1;
    char end = 0;
    EXPECT_EQ(std::sscanf(load.out.c_str(), "load average at the start: %lf %lf %lf%c", &one, &five, &fifteen, &end), 4)
        << load.out;
    EXPECT_EQ(end, '\n') << load.out;
    EXPECT_GE(std::min({one, five, fifteen}), 0) << load.out;
    // Its second of looking shortened: a test that does nothing for longer
    // counts as stalled.
    Result busy = sourced("sleep() { command sleep 0.2; } && busy_cores");
    double used = -1;
    int cores = 0;
    EXPECT_EQ(std::sscanf(busy.out.c_str(), "cores busy in the second before the run: %lf of %d", &used, &cores), 2)
        << busy.out;
    EXPECT_GE(used, 0);
    EXPECT_LE(used, cores);
}

} // namespace
