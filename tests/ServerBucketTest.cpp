// One bucket as the listener receives it, over a socket pair.
#include "server/Listener.hpp"
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>

#include <sys/socket.h>

namespace {

using namespace server;

using descriptors::Fd;

constexpr std::int32_t kUntouched = 0x5a5a5a5a; // fills the room before a receive

using BucketRoom = std::array<std::int32_t, protocol::kMaxBucket>;

// A bucket received the way a listener receives it: the count, then that
// many words into room.
Receipt receiveBucket(int connection, BucketRoom &room, std::int32_t &count) {
    Receipt receipt = receiveCount(connection, count);
    return receipt == Receipt::Done ? receiveWords(connection, {room.data(), bucketSize(count)}) : receipt;
}

struct BucketCase {
    const char *name;
    std::vector<std::int32_t> sent;   // the words the client sends, then it closes
    Receipt::Kind outcome;
    std::vector<std::int32_t> bucket; // what receiveBucket holds afterwards (if Done)
    std::vector<std::int32_t> unread; // the words it must leave in the stream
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
    BucketRoom room;
    room.fill(kUntouched);
    std::int32_t count = 12345;
    EXPECT_EQ(receiveBucket(pair.b.get(), room, count), GetParam().outcome);
    if (!GetParam().sent.empty()) {
        EXPECT_EQ(count, GetParam().sent[0]) << "the count word as it arrived";
    }
    // What may have been written: the bucket's words that arrived.
    const std::vector<std::int32_t> &sent = GetParam().sent;
    size_t size = 0;
    if (!sent.empty() && GetParam().outcome != Receipt::TooLarge) {
        size = std::min(static_cast<size_t>(std::max(sent[0], 0)), sent.size() - 1);
    }
    if (GetParam().outcome == Receipt::Done) {
        std::span<std::int32_t> bucket(room.data(), bucketSize(count));
        EXPECT_EQ(std::vector<std::int32_t>(bucket.begin(), bucket.end()), GetParam().bucket);
    }
    EXPECT_TRUE(std::all_of(room.begin() + static_cast<std::ptrdiff_t>(size), room.end(),
                            [](std::int32_t v) { return v == kUntouched; }))
        << "nothing is written beyond the bucket's own words";
    EXPECT_EQ(harness::recvUntilClosed(pair.b.get()), GetParam().unread);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveBucketCases,
    ::testing::Values(
        BucketCase{"threeWords", {3, 2, 9, 1}, Receipt::Done, {2, 9, 1}, {}},
        BucketCase{"extraWordsStayUnread", {1, -7, 55}, Receipt::Done, {-7}, {55}},
        BucketCase{"zeroCount", {0}, Receipt::Done, {}, {}},
        BucketCase{"negativeCount", {-3, 1, 2, 3}, Receipt::Done, {}, {1, 2, 3}},
        BucketCase{"mostNegativeCount", {INT_MIN}, Receipt::Done, {}, {}},
        BucketCase{"nothingSent", {}, Receipt::Closed, {}, {}},
        BucketCase{"fewerWordsThanCounted", {5, 1, 2}, Receipt::Closed, {}, {}},
        BucketCase{"countOneAboveTheLargestBucket", {3501, 1, 2}, Receipt::TooLarge, {}, {1, 2}},
        BucketCase{"largestCount", {INT_MAX, 4}, Receipt::TooLarge, {}, {4}}),
    [](const ::testing::TestParamInfo<BucketCase> &param) { return param.param.name; });

TEST(ReceiveBucket, WordCutInHalfIsClosed) {
    harness::SocketPair pair;
    harness::sendRaw(pair.a.get(), {2, 10});
    harness::sendBytes(pair.a.get(), std::string("\x00\x00", 2));
    pair.a.reset();
    BucketRoom room;
    std::int32_t count = 0;
    EXPECT_EQ(receiveBucket(pair.b.get(), room, count), Receipt::Closed);
}

} // namespace

namespace {

// The connection line names the peer in dotted decimal, as inet_ntoa
// gives it: no leading zeros, each octet from 0 to 255, in network order.
TEST(ConnectionLine, NamesThePeerInDottedDecimal) {
    for (const char *address : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.2.30.199", "1.10.100.254"}) {
        sockaddr_in peer{};
        ASSERT_TRUE(protocol::socketAddress(address, 5000, peer));
        char buffer[64];
        EXPECT_EQ(server::connectionLine(peer, buffer), std::string("Conexión recibida desde: ") + address + "\n");
    }
}

} // namespace
