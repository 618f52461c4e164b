// One bucket as the listener serves it, over a socket pair: the count, the
// words, the sorted words sent back, and what is left unread.
#include "server/Listener.hpp"
#include "protocol/Sockets.hpp"
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include <sys/socket.h>

namespace {

using namespace server;

using protocol::Transfer;

struct BucketCase {
    const char *name;
    std::vector<std::int32_t> sent;   // the words the client sends, then it ends its stream
    Served::Step step;
    std::vector<std::int32_t> reply;  // what comes back
    std::vector<std::int32_t> unread; // the words it must leave in the stream
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BucketCase &c, std::ostream *os) {
    *os << '"' << c.name << '"';
}

class ServeBucketCases : public ::testing::TestWithParam<BucketCase> {};

TEST_P(ServeBucketCases, ReceivesCountThenWordsAndSendsThemBackSorted) {
    const BucketCase &c = GetParam();
    harness::SocketPair pair;
    harness::sendRaw(pair.a.get(), c.sent);
    ::shutdown(pair.a.get(), SHUT_WR);
    // Small replies: the socket buffer holds them until they are read.
    const Served served = serveBucket(pair.b.get());
    ::shutdown(pair.b.get(), SHUT_WR);
    EXPECT_EQ(served.step, c.step);
    if (c.step == Served::Receive) {
        EXPECT_EQ(served.transfer, Transfer::Closed);
    }
    if (!c.sent.empty()) {
        EXPECT_EQ(served.count, c.sent[0]) << "the count word as it arrived";
    }
    EXPECT_EQ(harness::recvUntilClosed(pair.a.get()), c.reply);
    EXPECT_EQ(harness::recvUntilClosed(pair.b.get()), c.unread);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServeBucketCases,
    ::testing::Values(
        BucketCase{"threeWords", {3, 2, 9, 1}, Served::Done, {1, 2, 9}, {}},
        BucketCase{"extraWordsStayUnread", {1, -7, 55}, Served::Done, {-7}, {55}},
        BucketCase{"zeroCount", {0}, Served::Done, {}, {}},
        BucketCase{"negativeCount", {-3, 1, 2, 3}, Served::Done, {}, {1, 2, 3}},
        BucketCase{"mostNegativeCount", {INT_MIN}, Served::Done, {}, {}},
        BucketCase{"nothingSent", {}, Served::Receive, {}, {}},
        BucketCase{"fewerWordsThanCounted", {5, 1, 2}, Served::Receive, {}, {}},
        BucketCase{"countOneAboveTheLargestBucket", {3501, 1, 2}, Served::TooLarge, {}, {1, 2}},
        BucketCase{"largestCount", {INT_MAX, 4}, Served::TooLarge, {}, {4}}),
    [](const ::testing::TestParamInfo<BucketCase> &param) { return param.param.name; });

TEST(ServeBucket, WordCutInHalfIsAnEndedReceive) {
    harness::SocketPair pair;
    harness::sendRaw(pair.a.get(), {2, 10});
    harness::sendBytes(pair.a.get(), std::string("\x00\x00", 2));
    pair.a.reset();
    const Served served = serveBucket(pair.b.get());
    EXPECT_EQ(served.step, Served::Receive);
    EXPECT_EQ(served.transfer, Transfer::Closed);
}

// A client gone before its reply: the send fails, with the system's
// reason, and no signal ends the process.
TEST(ServeBucket, ClientGoneBeforeTheReplyIsAFailedSend) {
    harness::SocketPair pair;
    harness::sendRaw(pair.a.get(), {2, 10, 3});
    pair.a.reset();
    const Served served = serveBucket(pair.b.get());
    EXPECT_EQ(served.step, Served::Send);
    EXPECT_EQ(served.transfer, Transfer::Failed);
    EXPECT_EQ(served.transfer.error, EPIPE);
}

} // namespace

namespace {

// The connection line names the peer in dotted decimal, as inet_ntoa
// gives it: no leading zeros, each octet from 0 to 255, in network order.
TEST(ConnectionLine, NamesThePeerInDottedDecimal) {
    for (const char *address : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "10.2.30.199", "1.10.100.254"}) {
        sockaddr_in peer{};
        ASSERT_TRUE(sockets::socketAddress(address, 5000, peer));
        char buffer[64];
        EXPECT_EQ(server::connectionLine(peer, buffer), std::string("Conexión recibida desde: ") + address + "\n");
    }
}

} // namespace
