// The scripts a user runs by hand, with the programs under test.
#include "Harness.hpp"
#include "Programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

const std::string kDemo = DEMO_SH;
const std::string kBin = std::filesystem::path(kServer).parent_path();

// demo.sh run in dir with args, on the programs under test.
Result demo(const TempDir &dir, const std::vector<std::string> &args) {
    TempDir capture;
    std::vector<std::string> all = {kDemo};
    all.insert(all.end(), args.begin(), args.end());
    harness::Child child = harness::start("/bin/bash", all, "", dir.path(), capture,
                                          "export BUCKETSORT_BIN='" + kBin + "' &&");
    return harness::finish(child, 60s);
}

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

} // namespace
