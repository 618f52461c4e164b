/*
 * Checks gnomeSort, which takes a pointer and a signed count, against three kinds of evidence. A
 * table of small arrays with hand-written results covers the edge cases, two single tests pin down
 * what the count means, and random arrays are compared with std::sort.
 */
#include "server/Sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace {

using namespace server;

struct SortCase {
    const char *name;
    std::vector<std::int32_t> input;
    std::vector<std::int32_t> expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SortCase &c, std::ostream *os) {
    *os << '"' << c.name << '"';
}

class GnomeSortCases : public ::testing::TestWithParam<SortCase> {};

// Sorts a copy, since the parameter is const and shared; an empty vector's data() may be null, so
// the count of 0 must be enough.
TEST_P(GnomeSortCases, SortsAscendingInPlace) {
    std::vector<std::int32_t> values = GetParam().input;
    gnomeSort(values.data(), static_cast<std::int32_t>(values.size()));
    EXPECT_EQ(values, GetParam().expected);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, GnomeSortCases,
    ::testing::Values(
        SortCase{"empty", {}, {}},
        SortCase{"one", {42}, {42}},
        SortCase{"two", {5, 3}, {3, 5}},
        SortCase{"bucketFromTheWire", {2, 9, 1}, {1, 2, 9}},
        SortCase{"alreadySorted", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        SortCase{"reversed", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        SortCase{"duplicates", {2, 1, 2, 1}, {1, 1, 2, 2}},
        SortCase{"allEqual", {7, 7, 7, 7, 7}, {7, 7, 7, 7, 7}},
        SortCase{"negatives", {0, -1, 5, -10}, {-10, -1, 0, 5}},
        SortCase{"extremes", {INT_MAX, 0, INT_MIN, -1, INT_MAX, INT_MIN},
                 {INT_MIN, INT_MIN, -1, 0, INT_MAX, INT_MAX}}),
    [](const ::testing::TestParamInfo<SortCase> &param) { return param.param.name; });

// The values descend, so any sorting at all would show.
TEST(GnomeSort, NegativeCountTouchesNothing) {
    std::vector<std::int32_t> values = {3, 2, 1};
    gnomeSort(values.data(), -3);
    EXPECT_EQ(values, (std::vector<std::int32_t>{3, 2, 1}));
}

// The 0 left outside is the smallest value: a sort that ran one element too far would give 0, 1,
// 2, 3.
TEST(GnomeSort, CountShorterThanArraySortsOnlyThePrefix) {
    std::vector<std::int32_t> values = {3, 2, 1, 0};
    gnomeSort(values.data(), 3);
    EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2, 3, 0}));
}

TEST(GnomeSort, AgreesWithStdSortOnRandomArrays) {
    // A fixed seed repeats the same arrays on each run with the same library; all rounds draw from
    // this one generator, so changing the sizes changes later arrays.
    std::mt19937 random(20261218);
    for (int size : {3, 17, 100, 101, 1000, 3500}) {
        for (bool narrow : {false, true}) {
            // Narrow values make many duplicates; wide ones cover the extremes.
            std::uniform_int_distribution<std::int32_t> value =
                narrow ? std::uniform_int_distribution<std::int32_t>(0, 9)
                       : std::uniform_int_distribution<std::int32_t>(INT_MIN, INT_MAX);
            std::vector<std::int32_t> values(static_cast<size_t>(size));
            std::generate(values.begin(), values.end(), [&] { return value(random); });
            std::vector<std::int32_t> expected = values;
            std::sort(expected.begin(), expected.end());
            gnomeSort(values.data(), size);
            ASSERT_EQ(values, expected) << "size " << size << (narrow ? " narrow" : " wide");
        }
    }
}

} // namespace
