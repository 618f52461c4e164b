// Peers that misbehave, against the real programs: neither program may die
// by a signal, hang, or report success with a wrong or partial result.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace {

using harness::Child;
using harness::Result;
using descriptors::Fd;
using namespace std::chrono_literals;

const std::vector<std::int32_t> kNumbers = harness::sampleInput(11);

// What each side says of a peer that went away: the client of its one
// bucket's reply cut short, the server of a send that failed.
#define REPLY_CUT "bucket 0: 127.0.0.1 port 5000: the reply ended before the whole bucket came back; " \
                  "the server's messages say why\n"
const std::string kClosedEarly = "ERROR al intentar leer del socket: connection closed early\n" REPLY_CUT;
const std::string kResetEarly = "ERROR al intentar leer del socket: Connection reset by peer\n" REPLY_CUT;
const std::string kSendFailed32 =
    "Error sending data 32\nlistener 0: port 5000: Broken pipe; the client went away before its bucket came back\n";
const std::string kSendFailed104 = "Error sending data 104\nlistener 0: port 5000: Connection reset by peer; the "
                                   "client went away before its bucket came back\n";

// The client with one bucket against a stand-in listener on the base port.
template <typename Peer> Result clientAgainst(Workspace &w, Peer peer) {
    return w.clientAgainst(1, [&](int, Fd &connection) { peer(connection); });
}

TEST(HostileServer, ReplyingOneByteAtATimeStillGivesTheSortedResult) {
    Workspace w;
    w.input(harness::asLines(kNumbers));
    Result r = clientAgainst(w, [](const Fd &connection) {
        std::vector<std::int32_t> words = harness::recvWords(connection.get(), 3501);
        ASSERT_EQ(words.size(), 3501u);
        std::vector<std::int32_t> bucket(words.begin() + 1, words.end());
        std::sort(bucket.begin(), bucket.end());
        for (char byte : harness::wireBytes(bucket)) {
            ASSERT_EQ(::send(connection.get(), &byte, 1, MSG_NOSIGNAL), 1);
        }
    });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.result(), sortedLines(kNumbers));
}

// A stand-in server that takes the whole bucket and ends its stream with
// less of the reply than the bucket holds: none of it, or three words.
struct ShortReply {
    const char *name;
    std::vector<std::int32_t> reply;
};

void PrintTo(const ShortReply &c, std::ostream *os) { *os << c.name; }

class ServerThatEndsEarly : public ::testing::TestWithParam<ShortReply> {};

TEST_P(ServerThatEndsEarly, EndsTheClientWithoutAResult) {
    Workspace w;
    w.input(harness::asLines(kNumbers));
    Result r = clientAgainst(w, [](const Fd &connection) {
        EXPECT_EQ(harness::recvWords(connection.get(), 3501).size(), 3501u);
        harness::sendRaw(connection.get(), GetParam().reply);
    });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kClosedEarly);
    EXPECT_FALSE(w.hasResult());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerThatEndsEarly,
                         ::testing::Values(ShortReply{"beforeReplying", {}},
                                           ShortReply{"partWayThroughTheReply", {1, 2, 3}}),
                         [](const ::testing::TestParamInfo<ShortReply> &param) { return param.param.name; });

// The second line of a worker's failure names its own bucket and port:
// here bucket 1's, while bucket 0 is served as it should be.
std::string replyCut(int bucket, const std::string &why) {
    return "ERROR al intentar leer del socket: " + why + "\nbucket " + std::to_string(bucket) + ": 127.0.0.1 port " +
           std::to_string(protocol::kBasePort + bucket) +
           ": the reply ended before the whole bucket came back; the server's messages say why\n";
}

// Serves a bucket as a listener does, where the client stays to send it.
void serveHonestly(const Fd &connection) {
    std::vector<std::int32_t> words = harness::recvWords(connection.get(), 1);
    if (words.size() != 1) {
        return; // the client ended first, at another bucket's failure
    }
    std::vector<std::int32_t> bucket = harness::recvWords(connection.get(), static_cast<size_t>(words[0]));
    std::sort(bucket.begin(), bucket.end());
    harness::sendRaw(connection.get(), bucket);
}

TEST(HostileServer, ReplyCutForASecondBucketNamesThatBucketAndPort) {
    Workspace w;
    w.input(harness::asLines(kNumbers));
    std::atomic<bool> served{false};
    Result r = w.clientAgainst(2, [&served](int i, Fd &connection) {
        if (i == 0) {
            serveHonestly(connection);
            served = true;
            return;
        }
        // The whole bucket taken, and none of the reply sent, once bucket 0
        // has had its own: the stream then ends.
        std::vector<std::int32_t> count = harness::recvWords(connection.get(), 1);
        ASSERT_EQ(count.size(), 1u);
        harness::recvWords(connection.get(), static_cast<size_t>(count[0]));
        for (int k = 0; k < 1000 && !served; ++k) {
            std::this_thread::sleep_for(10ms);
        }
        connection.reset();
    });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, replyCut(1, "connection closed early"));
    EXPECT_FALSE(w.hasResult());
}

// A server that resets bucket 1's connection before the worker sends a
// word: its send fails, and says so for bucket 1 and its port. (strace
// holds each connect's return for half a second, while the stand-in
// resets; what strace itself says, as a tracee ends while held, goes
// nowhere, and the client's standard error is its own.)
TEST(HostileServer, SendRefusedForASecondBucketNamesThatBucketAndPort) {
    skipUnlessStrace();
    Workspace w;
    w.input(harness::asLines(kNumbers));
    const std::string port = std::to_string(protocol::kBasePort + 1);
    const std::set<std::string> failures = {
        "Error sending data 104\nbucket 1: 127.0.0.1 port " + port + ": Connection reset by peer\n",
        "Error sending data 32\nbucket 1: 127.0.0.1 port " + port + ": Broken pipe\n"};
    Result r = w.clientAgainst(
        2,
        [](int i, Fd &connection) {
            if (i == 0) {
                serveHonestly(connection);
            } else {
                harness::resetConnection(connection);
            }
        },
        [&w](const std::string &typed) {
            return harness::start(
                "/bin/sh", w.dir.path(), w.capture,
                {.args = {"-c",
                          "exec 3>&2 2>/dev/null; exec \"$0\" -f -qq -o /dev/null -e trace=connect -e "
                          "inject=connect:delay_exit=500000 /bin/sh -c 'exec 2>&3 3>&-; exec \"$0\"' \"$1\"",
                          kStrace, kClient},
                 .input = typed,
                 .env = {"ASAN_OPTIONS=detect_leaks=0"}});
        });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(failures.count(r.err), 1u) << r.err;
    EXPECT_FALSE(w.hasResult());
}

TEST(HostileServer, ResetWhileTheClientSendsEndsItWithoutAResult) {
    // Depending on how much of the bucket the kernel had taken before the
    // reset came, the client's send or its first receive fails.
    const std::set<std::string> failures = {
        "Error sending data 104\nbucket 0: 127.0.0.1 port 5000: Connection reset by peer\n",
        "Error sending data 32\nbucket 0: 127.0.0.1 port 5000: Broken pipe\n",
        kResetEarly};
    Workspace w;
    w.input(harness::asLines(kNumbers));
    Result r = clientAgainst(w, [](Fd &connection) {
        harness::recvWords(connection.get(), 1);
        harness::resetConnection(connection);
    });
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << "128 + 13 would be death by SIGPIPE";
    EXPECT_EQ(failures.count(r.err), 1u) << r.err;
    EXPECT_FALSE(w.hasResult());
}

// Lies a stand-in server can tell in a reply that is otherwise the sorted
// bucket. Each leaves the reply the same length; all but the swap leave it
// ascending, so only a check against the numbers sent can catch them.
void swapTwoNeighbours(std::vector<std::int32_t> &reply) {
    auto at = std::adjacent_find(reply.begin(), reply.end(), std::not_equal_to<>());
    std::iter_swap(at, at + 1);
}

void raiseTheLastByOne(std::vector<std::int32_t> &reply) {
    reply.back() += 1;
}

void copyOneOverItsNeighbour(std::vector<std::int32_t> &reply) {
    auto at = std::adjacent_find(reply.begin(), reply.end(), std::not_equal_to<>());
    *at = *(at + 1);
}

struct LiarCase {
    const char *name;
    int liar; // the bucket whose reply is a lie; -1 for none
    void (*lie)(std::vector<std::int32_t> &);
};

void PrintTo(const LiarCase &c, std::ostream *os) { *os << c.name; }

class LyingServer : public ::testing::TestWithParam<LiarCase> {};

TEST_P(LyingServer, IsCaughtWithItsBucketAndNoResult) {
    constexpr int kBuckets = 4;
    Workspace w;
    w.input(harness::asLines(kNumbers));
    // Every stand-in listener sorts its bucket honestly; the liar holds its
    // reply back until every bucket has connected, so that the client is
    // caught with all its workers under way.
    std::atomic<int> connected = 0;
    Result r = w.clientAgainst(kBuckets, [&](int bucket, const Fd &connection) {
        ++connected;
        std::vector<std::int32_t> count = harness::recvWords(connection.get(), 1);
        if (count.size() != 1) {
            return;
        }
        std::vector<std::int32_t> reply =
            harness::recvWords(connection.get(), static_cast<size_t>(count[0]));
        std::sort(reply.begin(), reply.end());
        if (bucket == GetParam().liar) {
            GetParam().lie(reply);
            // Up to 5 s, and no longer than the client is there to wait.
            pollfd gone{connection.get(), POLLRDHUP, 0};
            for (int wait = 0; wait < 5000 && connected < kBuckets && ::poll(&gone, 1, 1) == 0; ++wait) {
            }
        }
        harness::sendRaw(connection.get(), reply);
    });

    EXPECT_FALSE(r.timedOut);
    if (GetParam().liar < 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(w.result(), sortedLines(kNumbers));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error in reply to bucket " + std::to_string(GetParam().liar) +
                         ": not its numbers in ascending order\n");
    EXPECT_EQ(r.out.find("Numeros ordenados"), std::string::npos) << r.out;
    EXPECT_FALSE(w.hasResult());
}

INSTANTIATE_TEST_SUITE_P(
    Table, LyingServer,
    ::testing::Values(LiarCase{"twoNumbersSwapped", 1, swapTwoNeighbours},
                      LiarCase{"oneNumberRaisedByOne", 3, raiseTheLastByOne},
                      LiarCase{"oneNumberOverItsNeighbour", 0, copyOneOverItsNeighbour},
                      LiarCase{"honest", -1, nullptr}),
    [](const ::testing::TestParamInfo<LiarCase> &param) { return param.param.name; });

TEST(HostileClient, CountThenSilenceKeepsTheListenerWaitingUntilTheEnd) {
    Workspace w;
    Child server = w.server(1);
    Fd sock = harness::connectTo(protocol::kBasePort);
    ASSERT_GE(sock.get(), 0);
    harness::sendRaw(sock.get(), {5});
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(harness::stillRunning(server)) << "four words are still owed";
    sock.reset();
    Result r = harness::finish(server);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, serverOutput(1));
    EXPECT_EQ(r.err, receiveCut(0));
}

TEST(HostileClient, ResetWhileRepliesGoOutNeverKillsTheServerBySignal) {
    // The replies may all have left before the reset arrives (a clean end)
    // or not (a failed send); a receive failure is possible if the reset
    // overtakes the last words of the bucket.
    const std::set<std::string> failures = {kSendFailed104, kSendFailed32,
                                            "Error receiving data 104\nlistener 0: port 5000: Connection reset by "
                                            "peer; the client went away before its whole bucket came\n"};
    for (int attempt = 0; attempt < 5; ++attempt) {
        Workspace w;
        Child server = w.server(1);
        Fd sock = harness::connectTo(protocol::kBasePort);
        ASSERT_GE(sock.get(), 0);
        std::vector<std::int32_t> bucket = {3500};
        for (int k = 0; k < 3500; ++k) {
            bucket.push_back(3500 - k);
        }
        harness::sendRaw(sock.get(), bucket);
        harness::recvWords(sock.get(), 1);
        harness::resetConnection(sock);
        Result r = harness::finish(server);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out, serverOutput(1));
        if (r.status == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1) << "128 + 13 would be death by SIGPIPE";
            EXPECT_EQ(failures.count(r.err), 1u) << r.err;
        }
    }
}

TEST(HostileClient, ClosingWithoutReadingTheRepliesNeverKillsTheServerBySignal) {
    Workspace w;
    Child server = w.server(1);
    {
        Fd sock = harness::connectTo(protocol::kBasePort);
        ASSERT_GE(sock.get(), 0);
        std::vector<std::int32_t> bucket(3501, 1);
        bucket[0] = 3500;
        harness::sendRaw(sock.get(), bucket);
    }
    Result r = harness::finish(server);
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
    if (r.status == 1) {
        EXPECT_TRUE(r.err == kSendFailed32 || r.err == kSendFailed104) << r.err;
    }
}

} // namespace
