// A count as both programs read it: the server from its argument, the
// client from the line typed at its prompt.
#include "process/CommandLine.hpp"
#include "tests/support/CountCases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using counts::CountCase;

class CountForms : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountForms, AreTakenOrRefusedAlikeInEitherRange) {
    const CountCase &c = GetParam();
    int count = -1;
    const bool taken = counts::takes(c, 0, 60536);
    EXPECT_EQ(command_line::parseCount(c.text.c_str(), 0, 60536, count), taken);
    EXPECT_EQ(count, taken ? c.count : -1) << "a refusal leaves the count alone";
}

INSTANTIATE_TEST_SUITE_P(Table, CountForms, ::testing::ValuesIn(counts::cases()));

TEST(CountForms, RangeBoundsAreInclusive) {
    int count = 0;
    EXPECT_TRUE(command_line::parseCount("1", 1, 1000, count));
    EXPECT_TRUE(command_line::parseCount("1000", 1, 1000, count));
    EXPECT_EQ(count, 1000);
    EXPECT_FALSE(command_line::parseCount("0", 1, 1000, count));
    EXPECT_FALSE(command_line::parseCount("1001", 1, 1000, count));
}

} // namespace
