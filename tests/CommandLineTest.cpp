// A count as both programs read it: the server from its argument, the
// client from the line typed at its prompt.
#include "process/CommandLine.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CountCase {
    const char *text;
    bool valid;
    int count;
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class CountForms : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountForms, AreTakenOrRefusedAlikeInEitherRange) {
    int count = -1;
    EXPECT_EQ(command_line::parseCount(GetParam().text, 0, 60536, count), GetParam().valid);
    EXPECT_EQ(count, GetParam().valid ? GetParam().count : -1) << "a refusal leaves the count alone";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CountForms,
    ::testing::Values(CountCase{"0", true, 0}, CountCase{"4", true, 4}, CountCase{"007", true, 7},
                      CountCase{"08", true, 8}, CountCase{"+4", true, 4}, CountCase{" 4", true, 4},
                      CountCase{"4 ", true, 4}, CountCase{"\t 4 \r\n", true, 4},
                      CountCase{"-0", true, 0}, CountCase{"60536", true, 60536},
                      CountCase{"0000000000000000000000060536", true, 60536},
                      CountCase{"60537", false, 0}, CountCase{"70000", false, 0},
                      CountCase{"-3", false, 0}, CountCase{"99999999999999999999", false, 0},
                      CountCase{"", false, 0}, CountCase{"  ", false, 0}, CountCase{"+", false, 0},
                      CountCase{"+-4", false, 0}, CountCase{"-+4", false, 0}, CountCase{"++4", false, 0},
                      CountCase{"--0", false, 0}, CountCase{"4+", false, 0}, CountCase{"abc", false, 0},
                      CountCase{"4x", false, 0}, CountCase{"4 5", false, 0},
                      CountCase{"4.0", false, 0}, CountCase{"0x10", false, 0}));

TEST(CountForms, RangeBoundsAreInclusive) {
    int count = 0;
    EXPECT_TRUE(command_line::parseCount("1", 1, 1000, count));
    EXPECT_TRUE(command_line::parseCount("1000", 1, 1000, count));
    EXPECT_EQ(count, 1000);
    EXPECT_FALSE(command_line::parseCount("0", 1, 1000, count));
    EXPECT_FALSE(command_line::parseCount("1001", 1, 1000, count));
}

} // namespace
