// One bucket worker against a small listener inside the test.
#include "client/Buckets.hpp"
#include "tests/support/Harness.hpp"
#include "client/Worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace client;

using descriptors::Fd;
using namespace std::chrono_literals;

// Differs from every value these tests send, so a slot still holding it was not written by the
// worker.
constexpr std::int32_t kUntouched = -424242;

// A listener on a free port, standing in for one server listener.
struct TestListener {
    Fd socket = harness::listenOn(0);
    int port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(socket.get(), reinterpret_cast<sockaddr *>(&address), &length);
        // Binding to port 0 lets the kernel choose a free port. getsockname reports it in network
        // byte order, hence ntohs.
        return ntohs(address.sin_port);
    }
};

Bucket bucketFor(int port, std::vector<std::int32_t> values, std::int32_t offset) {
    Bucket bucket{};
    bucket.port = port;
    std::snprintf(bucket.ip, sizeof bucket.ip, "%s", "127.0.0.1");
    // The size must be read before the move on the next line, which leaves the parameter's
    // contents unspecified.
    bucket.count = static_cast<std::int32_t>(values.size());
    bucket.values = std::move(values);
    bucket.offset = offset;
    return bucket;
}

class Worker : public ::testing::Test {
protected:
    // resultado outlives a single test, so it is refilled each time to keep one test's reply from
    // satisfying the next.
    void SetUp() override { resultado.fill(kUntouched); }
};

// Runs the worker while `peer` plays the server on the accepted connection.
template <typename Peer> void exchangeWith(const Bucket &bucket, TestListener &listener, Peer peer) {
    // The peer needs its own thread because Cliente runs on this one. Capturing by reference is
    // sound since the join comes before the return. A failed ASSERT inside leaves only the lambda.
    std::thread server([&] {
        Fd connection = harness::acceptWithin(listener.socket.get());
        ASSERT_GE(connection.get(), 0);
        peer(connection.get());
    });
    Cliente(&bucket, 0);
    server.join();
}

TEST_F(Worker, SendsTheBucketAndStoresTheReplyInItsOwnSlice) {
    TestListener listener;
    Bucket bucket = bucketFor(listener.port(), {7, 3, 5}, 10);
    std::vector<std::int32_t> received;
    exchangeWith(bucket, listener, [&](int connection) {
        // Four words: the count 3, then the three values in their unsorted order.
        received = harness::recvWords(connection, 4);
        harness::sendRaw(connection, {3, 5, 7});
    });
    EXPECT_EQ(received, (std::vector<std::int32_t>{3, 7, 3, 5}));
    for (int k = 0; k < kInputSize; ++k) {
        // Offset 10 with three values covers slots 10 to 12; every other slot must keep the
        // sentinel.
        std::int32_t expected = k == 10 ? 3 : k == 11 ? 5 : k == 12 ? 7 : kUntouched;
        ASSERT_EQ(resultado[static_cast<size_t>(k)], expected) << "element " << k;
    }
}

TEST_F(Worker, EmptyBucketSendsOneWordAndReadsNothing) {
    TestListener listener;
    Bucket bucket = bucketFor(listener.port(), {}, 0);
    std::vector<std::int32_t> received;
    // Starts nonzero so that the later check for 0 proves the helper set it.
    size_t leftover = 9;
    exchangeWith(bucket, listener, [&](int connection) {
        // The worker closes its end when it is done, so this ends by itself.
        received = harness::recvUntilClosed(connection, 5s, &leftover);
    });
    EXPECT_EQ(received, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(leftover, 0u);
    EXPECT_EQ(resultado[0], kUntouched);
}

TEST_F(Worker, ReplyArrivingAByteAtATimeIsReadWhole) {
    TestListener listener;
    Bucket bucket = bucketFor(listener.port(), {INT32_MAX, -7}, 3498);
    exchangeWith(bucket, listener, [&](int connection) {
        harness::recvWords(connection, 3);
        // Two big-endian words in ascending order: 0xfffffff9 is -7 and 0x7fffffff is INT32_MAX.
        const unsigned char reply[8] = {0xff, 0xff, 0xff, 0xf9, 0x7f, 0xff, 0xff, 0xff};
        for (unsigned char byte : reply) {
            ::send(connection, &byte, 1, MSG_NOSIGNAL);
            // The pause makes it likely that a read returns only part of a word.
            std::this_thread::sleep_for(1ms);
        }
    });
    EXPECT_EQ(resultado[3498], -7);
    EXPECT_EQ(resultado[3499], INT32_MAX);
    EXPECT_EQ(resultado[3497], kUntouched);
}

} // namespace
