// One bucket as the listener receives it, over a socket pair.
#include "Listener.hpp"
#include "Harness.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <sys/socket.h>

namespace {

using protocol::Fd;
using protocol::Transfer;


struct BucketCase {
    const char *name;
    std::vector<std::int32_t> sent;   // the words the client sends, then it closes
    Transfer outcome;
    std::vector<std::int32_t> bucket; // what receiveBucket holds afterwards (if Done)
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BucketCase &c, std::ostream *os) {
    *os << '"' << c.name << '"';
}

class ReceiveBucketCases : public ::testing::TestWithParam<BucketCase> {};

TEST_P(ReceiveBucketCases, ReceivesCountThenWords) {
    harness::SocketPair pair;
    harness::sendRaw(pair.a.get(), GetParam().sent);
    pair.a.reset();
    std::vector<std::int32_t> bucket;
    EXPECT_EQ(receiveBucket(pair.b.get(), bucket), GetParam().outcome);
    if (GetParam().outcome == Transfer::Done) {
        EXPECT_EQ(bucket, GetParam().bucket);
    }
    EXPECT_LE(bucket.capacity(), static_cast<size_t>(protocol::kMaxBucket));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveBucketCases,
    ::testing::Values(
        BucketCase{"threeWords", {3, 2, 9, 1}, Transfer::Done, {2, 9, 1}},
        BucketCase{"extraWordsStayUnread", {1, -7, 55}, Transfer::Done, {-7}},
        BucketCase{"zeroCount", {0}, Transfer::Done, {}},
        BucketCase{"negativeCount", {-3, 1, 2, 3}, Transfer::Done, {}},
        BucketCase{"mostNegativeCount", {INT_MIN}, Transfer::Done, {}},
        BucketCase{"nothingSent", {}, Transfer::Closed, {}},
        BucketCase{"fewerWordsThanCounted", {5, 1, 2}, Transfer::Closed, {}},
        BucketCase{"hugeCountThenClose", {INT_MAX, 4}, Transfer::Closed, {}}),
    [](const ::testing::TestParamInfo<BucketCase> &param) { return param.param.name; });

TEST(ReceiveBucket, WordCutInHalfIsClosed) {
    harness::SocketPair pair;
    harness::sendRaw(pair.a.get(), {2, 10});
    harness::sendBytes(pair.a.get(), std::string("\x00\x00", 2));
    pair.a.reset();
    std::vector<std::int32_t> bucket;
    EXPECT_EQ(receiveBucket(pair.b.get(), bucket), Transfer::Closed);
}

struct CountCase {
    const char *text;
    bool valid;
    int count;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CountCase &c, std::ostream *os) {
    *os << '"' << c.text << '"';
}

class ListenerCountCases : public ::testing::TestWithParam<CountCase> {};

TEST_P(ListenerCountCases, AcceptsOnlyWholeNumbersThatFitThePorts) {
    int count = -1;
    EXPECT_EQ(parseListenerCount(GetParam().text, count), GetParam().valid) << GetParam().text;
    if (GetParam().valid) {
        EXPECT_EQ(count, GetParam().count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListenerCountCases,
    ::testing::Values(CountCase{"0", true, 0}, CountCase{"4", true, 4}, CountCase{"007", true, 7},
                      CountCase{"1000", true, 1000}, CountCase{"60536", true, 60536},
                      CountCase{"60537", false, 0}, CountCase{"70000", false, 0},
                      CountCase{"99999999999999999999", false, 0}, CountCase{"", false, 0},
                      CountCase{"abc", false, 0}, CountCase{"-3", false, 0},
                      CountCase{"+4", false, 0}, CountCase{" 4", false, 0},
                      CountCase{"4 ", false, 0}, CountCase{"4x", false, 0}));

} // namespace
