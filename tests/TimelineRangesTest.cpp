// The values a bucket's row label says it takes are the ones the client's
// partition puts in it, for counts of buckets around every edge of the
// rule.
#include "client/Buckets.hpp"
#include "process/Descriptors.hpp"
#include "tools/ValueRanges.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Whether `value` is among those that `range` names.
bool takes(const std::string &range, std::int32_t value) {
    if (range == "every number") {
        return true;
    }
    if (range.rfind("below ", 0) == 0) {
        return value < std::stoi(range.substr(6));
    }
    if (range.size() > 3 && range.compare(range.size() - 3, 3, " up") == 0) {
        return value >= std::stoi(range);
    }
    const size_t dash = range.find("–");
    return value >= std::stoi(range.substr(0, dash)) && value <= std::stoi(range.substr(dash + std::string("–").size()));
}

class ValueRange : public ::testing::TestWithParam<int> {};

TEST_P(ValueRange, IsWhatThePartitionPutsInEachBucket) {
    const int n = GetParam();
    // Every value from -5 to 1004 at least once, then 0 ... 999 again.
    std::vector<std::int32_t> numbers(client::kInputSize);
    for (int k = 0; k < client::kInputSize; ++k) {
        numbers[static_cast<size_t>(k)] = k < 1010 ? k - 5 : (k - 1010) % 1000;
    }
    std::vector<client::Bucket> table(static_cast<size_t>(n));
    // The partition's console lines go nowhere.
    std::fflush(stdout);
    descriptors::Fd saved(::dup(STDOUT_FILENO));
    descriptors::Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(null.get(), STDOUT_FILENO);
    client::createBucket(table.data(), n, numbers.data());
    ::dup2(saved.get(), STDOUT_FILENO);
    for (int i = 0; i < n; ++i) {
        const std::string range = timeline::valueRange(i, n);
        for (std::int32_t value : table[static_cast<size_t>(i)].values) {
            ASSERT_TRUE(takes(range, value)) << value << " is in bucket " << i << " of " << n << ", not " << range;
        }
        for (int other = 0; other < n; ++other) {
            if (other != i && !table[static_cast<size_t>(other)].values.empty()) {
                EXPECT_FALSE(takes(range, table[static_cast<size_t>(other)].values.front()))
                    << "bucket " << i << " of " << n << " (" << range << ") claims a number of bucket " << other;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ValueRange, ::testing::Values(1, 2, 3, 4, 7, 16, 24, 100, 333, 499, 500, 501, 999, 1000));

} // namespace
