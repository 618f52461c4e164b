// The scripts a user runs by hand, with the programs under test.
#include "Harness.hpp"
#include "Programs.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

const std::string kDemo = SOURCE_DIR "/demo.sh";
const std::string kTimeline = SOURCE_DIR "/scripts/timeline";
const std::string kBin = std::filesystem::path(kServer).parent_path();

// A script run in dir with args, on the programs under test.
Result script(const std::string &path, const TempDir &dir, const std::vector<std::string> &args) {
    TempDir capture;
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    harness::Child child = harness::start("/bin/bash", all, "", dir.path(), capture,
                                          "export BUCKETSORT_BIN='" + kBin + "' &&");
    return harness::finish(child, 60s);
}

Result demo(const TempDir &dir, const std::vector<std::string> &args) { return script(kDemo, dir, args); }

class DemoArgument : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoArgument, GetsTheUsageLineBeforeAnythingStarts) {
    TempDir dir;
    Result r = demo(dir, {GetParam()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: demo.sh [buckets from 1 to 1000]\n");
    EXPECT_FALSE(harness::fileExists(dir.file("numeros.txt"))) << "nothing is written first";
    EXPECT_LT(harness::connectTo(5000, 0ms).get(), 0) << "no server was started";
}

INSTANTIATE_TEST_SUITE_P(Table, DemoArgument,
                         ::testing::Values("0", "000", "1001", "-4", "+4", "abc", "4x", "", "1.5",
                                           "99999999999999999999"));

// Counts with leading zeros are decimal, and the check compares numbers: an
// input far longer than 3500 numbers, written with signs and leading zeros.
TEST(Demo, LeadingZerosAreDecimalAndTheCheckComparesNumbers) {
    TempDir dir;
    std::vector<std::int32_t> numbers = harness::sampleInput(13);
    std::string text = "+7 007 -0 " + harness::asLines(std::vector<std::int32_t>(numbers.begin() + 3,
                                                                                  numbers.end()));
    for (int copy = 0; copy < 60; ++copy) {
        text += harness::asLines(numbers); // 210 000 numbers after the first 3500
    }
    harness::writeFile(dir.file("numeros.txt"), text);
    for (const char *count : {"08", "010"}) {
        Result r = demo(dir, {count});
        EXPECT_EQ(r.status, 0) << count << ": " << r.err;
        const std::string n = std::to_string(std::stoi(count));
        EXPECT_EQ(r.out.rfind("demo: 3500 numbers sorted with " + n + " buckets from 0 to ", 0), 0u)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    std::vector<std::int32_t> first(numbers.begin() + 3, numbers.end());
    first.insert(first.end(), {7, 7, 0});
    std::sort(first.begin(), first.end());
    EXPECT_EQ(harness::readFile(dir.file("numeros_ordenados.txt")), harness::asLines(first));
}

struct BadArguments {
    std::vector<std::string> args;
};

void PrintTo(const BadArguments &c, std::ostream *os) {
    for (const std::string &arg : c.args) {
        *os << '"' << arg << "\" ";
    }
}

class TimelineArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(TimelineArguments, GetTheUsageLineBeforeAnythingStarts) {
    TempDir dir;
    Result r = script(kTimeline, dir, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: scripts/timeline [buckets from 1 to 1000]\n");
    EXPECT_TRUE(harness::filesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, TimelineArguments,
                         ::testing::Values(BadArguments{{"0"}}, BadArguments{{"1001"}},
                                           BadArguments{{"x"}}, BadArguments{{""}},
                                           BadArguments{{"-2"}}, BadArguments{{"4", "5"}}));

TEST(Timeline, WithoutNumerosTxtSortsFreshNumbersAndDrawsEveryBucket) {
    TempDir dir;
    Result r = script(kTimeline, dir, {"3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "timeline: no numeros.txt here, so 3500 random numbers from 0 to 999 are sorted\n" +
                         dir.file("timeline.json") + "\n" + dir.file("timeline.png") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::filesIn(dir.path()), (std::set<std::string>{"timeline.json", "timeline.png"}));
    EXPECT_EQ(harness::readFile(dir.file("timeline.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");

    // The joined file holds both programs' tracks, on one time axis.
    nlohmann::json joined = nlohmann::json::parse(harness::readFile(dir.file("timeline.json")));
    std::set<std::string> processes, tracks;
    for (const nlohmann::json &e : joined.at("traceEvents")) {
        if (e.at("name") == "process_name") {
            processes.insert(e.at("args").at("name").get<std::string>());
        } else if (e.at("name") == "thread_name") {
            tracks.insert(e.at("args").at("name").get<std::string>());
        }
    }
    EXPECT_EQ(processes, (std::set<std::string>{"client", "server"}));
    EXPECT_EQ(tracks, (std::set<std::string>{"main", "bucket 0", "bucket 1", "bucket 2", "listener 0",
                                             "listener 1", "listener 2"}));
    EXPECT_EQ(joined.at("traceEvents").size(), 2u + 7u + 4u * 7u);
}

} // namespace
