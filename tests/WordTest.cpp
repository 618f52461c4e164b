// Exchange words over a socket pair: the byte order, short transfers, end of
// stream, errors and a peer that has gone away.
#include "tests/support/Harness.hpp"
#include "protocol/Protocol.hpp"
#include "protocol/Sockets.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using descriptors::Fd;
using protocol::Transfer;

using Pair = harness::SocketPair;

class WordValues : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(WordValues, SurviveTheRoundTrip) {
    Pair pair;
    ASSERT_EQ(protocol::sendWord(pair.a.get(), GetParam()), Transfer::Done);
    // The starting value is not in the table, so a receive that reports Done without storing
    // anything fails the comparison.
    std::int32_t received = 12345;
    ASSERT_EQ(protocol::recvWord(pair.b.get(), received), Transfer::Done);
    EXPECT_EQ(received, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, WordValues,
                         ::testing::Values(0, 1, -1, -7, 999, INT_MAX, INT_MIN, 0x12345678));

TEST(Word, GoesOutBigEndianInFourBytes) {
    Pair pair;
    ASSERT_EQ(protocol::sendWord(pair.a.get(), -2), Transfer::Done);
    ASSERT_EQ(protocol::sendWord(pair.a.get(), 0x01020304), Transfer::Done);
    // Closing the sending end gives the read loop its end of stream; with it open, the read after
    // the last byte would block.
    pair.a.reset();
    // There is room for twice the expected bytes, so surplus ones show up in the total.
    unsigned char bytes[16];
    ssize_t total = 0;
    for (ssize_t n; (n = ::read(pair.b.get(), bytes + total, sizeof bytes - total)) > 0;) {
        total += n;
    }
    ASSERT_EQ(total, 8);
    // In two's complement -2 is 0xfffffffe, and the most significant byte goes first.
    const unsigned char expected[8] = {0xff, 0xff, 0xff, 0xfe, 0x01, 0x02, 0x03, 0x04};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
    }
}

TEST(Word, ArrivingAByteAtATimeIsReadWhole) {
    Pair pair;
    std::thread trickle([&] {
        // The bytes are 0x80000000, which is INT_MIN, and 0x000003e7, which is 3 * 256 + 231 =
        // 999.
        const unsigned char bytes[8] = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xe7};
        for (unsigned char byte : bytes) {
            ::send(pair.a.get(), &byte, 1, MSG_NOSIGNAL);
            // The pause lets the receiver run between bytes, so that it meets a word that is still
            // incomplete.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::int32_t first = 0, second = 0;
    // These are EXPECTs because a failed ASSERT would return before the join, and destroying a
    // joinable thread terminates the process.
    EXPECT_EQ(protocol::recvWord(pair.b.get(), first), Transfer::Done);
    EXPECT_EQ(protocol::recvWord(pair.b.get(), second), Transfer::Done);
    trickle.join();
    EXPECT_EQ(first, INT_MIN);
    EXPECT_EQ(second, 999);
}

TEST(Word, EndOfStreamIsClosedNotFailed) {
    // The stream ends between two words (0 bytes) or inside one (1 and 3 bytes); the outcome is
    // the same.
    for (int partial : {0, 1, 3}) {
        Pair pair;
        const char bytes[3] = {1, 2, 3};
        ASSERT_EQ(::send(pair.a.get(), bytes, partial, 0), partial);
        pair.a.reset();
        std::int32_t value = 77;
        EXPECT_EQ(protocol::recvWord(pair.b.get(), value), Transfer::Closed) << partial << " bytes";
        EXPECT_EQ(value, 77) << "a cut word is not stored";
    }
}

TEST(Word, ReceiveErrorIsFailedWithItsErrorNumber) {
    Pair pair;
    // The wait is 20000 microseconds. Nothing is ever sent, so the receive runs into this timeout,
    // which the kernel reports as EAGAIN, instead of blocking.
    timeval shortWait{0, 20000};
    ASSERT_EQ(::setsockopt(pair.b.get(), SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait), 0);
    std::int32_t value = 0;
    Transfer got = protocol::recvWord(pair.b.get(), value);
    errno = 0; // the number travels with the outcome, whatever runs after
    EXPECT_EQ(got, Transfer::Failed);
    EXPECT_EQ(got.error, EAGAIN);
}

TEST(Word, SendToAClosedPeerFailsWithoutASignal) {
    Pair pair;
    pair.b.reset();
    // SIGPIPE's default action would end this test process here.
    Transfer sent = protocol::sendWord(pair.a.get(), 5);
    EXPECT_EQ(sent, Transfer::Failed);
    EXPECT_EQ(sent.error, EPIPE);
}

struct PushCase {
    size_t index, total;
    bool more;
};

// Index 255 is the 256th word and ends a run although 3245 words still follow; index 256 opens the
// next run. Index 3500 is the last of 3501 and ends a shorter one.
TEST(Word, RunsArePushedEveryFewHundredWordsAndAtTheirEnd) {
    const PushCase cases[] = {{0, 1, false},   {0, 2, true},     {1, 2, false},  {254, 3501, true},
                              {255, 3501, false}, {256, 3501, true}, {3499, 3501, true},
                              {3500, 3501, false}};
    for (const PushCase &c : cases) {
        EXPECT_EQ(protocol::moreFollows(c.index, c.total), c.more) << c.index << " of " << c.total;
    }
}

} // namespace
