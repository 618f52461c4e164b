// The value-range partition: ranges, counts, offsets and input order.
#include "client/Buckets.hpp"
#include "process/Descriptors.hpp"
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace client;

// 3500 numbers that fill every range, with some far outside 0 .. 999.
std::vector<std::int32_t> mixedInput() {
    std::vector<std::int32_t> numbers(kInputSize);
    // Since 7919 shares no factor with 1000, each run of 1000 steps meets every remainder from 0
    // to 999 once: k = 0 gives 13, k = 1 gives 932. The largest product, 3499 * 7919, still fits
    // in an int.
    for (int k = 0; k < kInputSize; ++k) {
        numbers[static_cast<size_t>(k)] = (k * 7919 + 13) % 1000;
    }
    const std::int32_t outliers[] = {-5, 1000, INT_MIN, INT_MAX, -1, 5000};
    for (size_t k = 0; k < std::size(outliers); ++k) {
        // The outliers replace numbers at 0, 500, 1000 and so on up to 2500, so they lie among
        // ordinary values and the input keeps its size.
        numbers[k * 500] = outliers[k];
    }
    return numbers;
}

// Runs createBucket over n fresh buckets and discards the console text it prints meanwhile.
// createBucket gets a bare pointer with no length, so `numbers` must hold kInputSize values.
std::vector<Bucket> build(std::int32_t n, const std::vector<std::int32_t> &numbers) {
    std::vector<Bucket> table(static_cast<size_t>(n));
    testing::internal::CaptureStdout();
    createBucket(table.data(), n, numbers.data());
    testing::internal::GetCapturedStdout();
    return table;
}

class PartitionOverN : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(PartitionOverN, EveryNumberLandsOnceInItsRangeInInputOrder) {
    const std::int32_t n = GetParam();
    // Integer division drops the remainder, which falls to the last bucket: for n = 7 the width is
    // 142, and bucket 6 starts at 852 and also takes 994 to 999.
    const std::int32_t width = kValueRange / n;
    std::vector<std::int32_t> numbers = mixedInput();
    std::vector<Bucket> table = build(n, numbers);

    // Running sum of the counts so far. A bucket's offset must equal it, which makes the buckets
    // adjoin without gaps or overlaps.
    std::int32_t offset = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const Bucket &bucket = table[static_cast<size_t>(i)];
        EXPECT_EQ(bucket.port, protocol::kBasePort + i);
        EXPECT_STREQ(bucket.ip, "127.0.0.1");
        EXPECT_EQ(bucket.offset, offset) << "bucket " << i;
        // The bucket's own numbers, gathered here in input order.
        std::vector<std::int32_t> expected;
        for (std::int32_t v : numbers) {
            // The first bucket has no lower bound and the last no upper one, so INT_MIN and -5
            // belong to bucket 0, and 5000 and INT_MAX to bucket n - 1.
            bool aboveLower = i == 0 || v >= i * width;
            bool belowUpper = i == n - 1 || v < (i + 1) * width;
            if (aboveLower && belowUpper) {
                expected.push_back(v);
            }
        }
        EXPECT_EQ(bucket.values, expected) << "bucket " << i;
        EXPECT_EQ(bucket.count, static_cast<std::int32_t>(expected.size()));
        offset += bucket.count;
    }
    EXPECT_EQ(offset, kInputSize);
    // total_offset outlives the call, so with several tests in one process this holds only if
    // createBucket starts it afresh each time.
    EXPECT_EQ(total_offset, kInputSize);
}

// 999 and 1000 both give a width of 1. With 999 buckets the last one takes 998 as well as 999.
INSTANTIATE_TEST_SUITE_P(Table, PartitionOverN, ::testing::Values(1, 2, 3, 4, 7, 10, 999, 1000));

struct RangeCase {
    std::int32_t n;
    std::int32_t index;
    std::int32_t lowest;  // the smallest number that belongs to the bucket
    std::int32_t highest; // the largest
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter.
void PrintTo(const RangeCase &c, std::ostream *os) {
    *os << "n=" << c.n << " bucket " << c.index;
}

class BucketRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BucketRanges, HoldExactlyTheirBounds) {
    const RangeCase &c = GetParam();
    // Every other number is far away in the middle of some other bucket,
    // except when the bucket under test is the only one.
    std::vector<std::int32_t> numbers(kInputSize, c.index == 0 ? 999 : 0);
    std::vector<std::int32_t> probes = {c.lowest, c.highest};
    // Both neighbours just outside the bounds are probed too. For n = 4, bucket 1, the probes are
    // 250, 499, 249 and 500, and the first two must be kept. The guards avoid signed overflow at
    // INT_MIN and INT_MAX.
    if (c.lowest > INT_MIN) {
        probes.push_back(c.lowest - 1);
    }
    if (c.highest < INT_MAX) {
        probes.push_back(c.highest + 1);
    }
    std::copy(probes.begin(), probes.end(), numbers.begin());
    std::vector<Bucket> table = build(c.n, numbers);
    std::vector<std::int32_t> inside(table[static_cast<size_t>(c.index)].values.begin(),
                                     table[static_cast<size_t>(c.index)].values.end());
    if (c.n == 1) {
        EXPECT_EQ(inside.size(), static_cast<size_t>(kInputSize));
        EXPECT_EQ(inside, numbers);
    } else {
        // The probes stand at the front with `lowest` first, so input order gives this pair. Where
        // both bounds are 500, the number is probed twice and must appear twice.
        EXPECT_EQ(inside, (std::vector<std::int32_t>{c.lowest, c.highest}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BucketRanges,
    ::testing::Values(RangeCase{1, 0, INT_MIN, INT_MAX}, RangeCase{4, 0, INT_MIN, 249},
                      RangeCase{4, 1, 250, 499}, RangeCase{4, 3, 750, INT_MAX},
                      RangeCase{7, 0, INT_MIN, 141}, RangeCase{7, 1, 142, 283},
                      RangeCase{7, 5, 710, 851}, RangeCase{7, 6, 852, INT_MAX},
                      RangeCase{10, 3, 300, 399}, RangeCase{10, 9, 900, INT_MAX},
                      RangeCase{1000, 500, 500, 500}, RangeCase{1000, 999, 999, INT_MAX}));

TEST(Partition, FourBucketsKeepInputOrderWithinEach) {
    std::vector<std::int32_t> numbers(kInputSize, 600);
    // With a width of 250, these go to buckets 3, 0, 2, 1, 1 and 1. The filler 600 belongs to
    // bucket 2, which ends with 3494 fillers and the 500.
    const std::int32_t head[] = {999, 0, 500, 250, 499, 251};
    std::copy(std::begin(head), std::end(head), numbers.begin());
    std::vector<Bucket> table = build(4, numbers);
    EXPECT_EQ(table[0].values, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(table[1].values, (std::vector<std::int32_t>{250, 499, 251}));
    EXPECT_EQ(table[2].count, kInputSize - 5);
    EXPECT_EQ(table[2].values.front(), 500);
    EXPECT_EQ(table[3].values, (std::vector<std::int32_t>{999}));
    EXPECT_EQ(table[3].offset, kInputSize - 1);
}

TEST(Partition, EmptyBucketSharesTheNextOffset) {
    std::vector<std::int32_t> numbers(kInputSize, 50);
    // With a width of 100, the 100 values of 350 fall in bucket 3 and the other 3400 in bucket 0,
    // leaving buckets 1 and 2 empty at offset 3400. Bucket 9, empty too, gets 3500, one past the
    // last number.
    std::fill(numbers.begin(), numbers.begin() + 100, 350);
    std::vector<Bucket> table = build(10, numbers);
    for (int i : {1, 2}) {
        EXPECT_EQ(table[static_cast<size_t>(i)].count, 0);
        EXPECT_TRUE(table[static_cast<size_t>(i)].values.empty());
        EXPECT_EQ(table[static_cast<size_t>(i)].offset, table[3].offset);
    }
    EXPECT_EQ(table[3].offset, kInputSize - 100);
    EXPECT_EQ(table[9].offset, kInputSize);
}

// What `body` writes to descriptor 1, the console's standard output.
template <typename Body> std::string standardOutputOf(Body body) {
    harness::TempDir dir;
    const std::string path = dir.file("out");
    descriptors::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    // Keeps the real standard output so that it can be put back after the body. What the body
    // leaves in a stdio buffer, not yet written to the descriptor, is not caught.
    descriptors::Fd saved(::dup(STDOUT_FILENO));
    ::dup2(file.get(), STDOUT_FILENO);
    body();
    ::dup2(saved.get(), STDOUT_FILENO);
    return harness::readFile(path);
}

TEST(Partition, WritesItsProgressLines) {
    // All numbers belong to bucket 0, so the lines for buckets 1 and 2 show that empty buckets are
    // announced too.
    std::vector<std::int32_t> numbers(kInputSize, 1);
    std::vector<Bucket> table(3);
    EXPECT_EQ(standardOutputOf([&] { createBucket(table.data(), 3, numbers.data()); }),
              "Inicializando cubetas.\n"
              "Inicializando cubeta: 0.\n"
              "Inicializando cubeta: 1.\n"
              "Inicializando cubeta: 2.\n");
}

} // namespace
