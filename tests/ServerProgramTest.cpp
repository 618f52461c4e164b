// The server program as a user meets it, driven by small test peers on the
// real ports 5000 and up.
#include "tests/support/CountCases.hpp"
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/time.h>

namespace {

using harness::Child;
using harness::Result;
using harness::TempDir;
using descriptors::Fd;
using namespace std::chrono_literals;

// Sends one bucket on its own connection and returns what comes back.
std::vector<std::int32_t> exchangeOn(int port, const std::vector<std::int32_t> &words) {
    Fd sock = harness::connectTo(port);
    EXPECT_GE(sock.get(), 0) << "no listener on " << port;
    harness::sendRaw(sock.get(), words);
    return harness::recvUntilClosed(sock.get());
}

struct ArgumentCase {
    std::vector<std::string> args;
    int status;
    std::string out;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ArgumentCase &c, std::ostream *os) {
    for (const std::string &arg : c.args) {
        *os << '"' << arg << "\" ";
    }
}

class ServerArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ServerArguments, WritesItsMessageAndExits) {
    TempDir dir;
    Result r = harness::run(kServer, GetParam().args, "", dir.path());
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
}

// The refusal of a count: the argument, then the range.
std::string refused(const std::string &arg) {
    return "Error en el numero de hilos: " + arg +
           "\nthe count of listeners must be a whole number from 0 to 60536\n";
}

// The server's arguments: every form of a count it refuses, and those of
// 0, which it takes and then has nothing to serve; and what is not one
// count (none, one more, a request for help).
std::vector<ArgumentCase> argumentCases() {
    std::vector<ArgumentCase> all = {
        {{}, 1, "Error en el numero de argumentos \nthe count of listeners must be a whole number from 0 to 60536\n"},
        {{"0", "extra"}, 0, serverStarted(0)},
        {{"--help"}, 0, kServerUsage},
        {{"-h", "4"}, 0, kServerUsage}};
    for (const counts::CountCase &c : counts::programCases()) {
        if (!counts::takes(c, 0, 60536)) {
            all.push_back({{c.text}, 1, refused(c.text)});
        } else if (c.count == 0) {
            all.push_back({{c.text}, 0, serverStarted(0)});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, ServerArguments, ::testing::ValuesIn(argumentCases()));

// The first port is held while a bad argument is refused: a server that
// bound or connected before it looked at its argument would fail to bind,
// and say so, or reach the held listener.
TEST(ServerProgram, BadArgumentOpensNoSocket) {
    Workspace w;
    descriptors::Fd held = harness::listenOn(protocol::kBasePort);
    Child child = w.startServer({"3x"});
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, refused("3x"));
    EXPECT_EQ(r.err, "");
    EXPECT_LT(harness::acceptWithin(held.get(), 0ms).get(), 0);
}

TEST(ServerProgram, ServesThreeBucketsSortedAndExitsZero) {
    Workspace w;
    Child child = w.startServer({"3"});
    EXPECT_EQ(exchangeOn(protocol::kBasePort, {3, 2, 9, 1}), (std::vector<std::int32_t>{1, 2, 9}));
    EXPECT_EQ(exchangeOn(protocol::kBasePort + 1, {4, INT_MAX, -7, INT_MIN, 0}),
              (std::vector<std::int32_t>{INT_MIN, -7, 0, INT_MAX}));
    EXPECT_EQ(exchangeOn(protocol::kBasePort + 2, {2, 5, 5}), (std::vector<std::int32_t>{5, 5}));
    Result r = harness::finish(child);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, serverOutput(3));
    EXPECT_EQ(r.err, "");
}

TEST(ServerProgram, EmptyAndNegativeBucketsGetNoWordsAndTheServerStillEnds) {
    Workspace w;
    Child child = w.startServer({"2"});
    size_t leftover = 99;
    Fd empty = harness::connectTo(protocol::kBasePort);
    harness::sendRaw(empty.get(), {0});
    EXPECT_TRUE(harness::recvUntilClosed(empty.get(), 5s, &leftover).empty());
    EXPECT_EQ(leftover, 0u);
    Fd negative = harness::connectTo(protocol::kBasePort + 1);
    harness::sendRaw(negative.get(), {-5});
    EXPECT_TRUE(harness::recvUntilClosed(negative.get(), 5s, &leftover).empty());
    EXPECT_EQ(leftover, 0u);
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, serverOutput(2));
    EXPECT_EQ(r.err, "");
}

TEST(ServerProgram, FullBucketOf3500ComesBackSorted) {
    std::vector<std::int32_t> words = {3500};
    std::vector<std::int32_t> expected;
    for (int i = 0; i < 3500; ++i) {
        words.push_back((i * 7919) % 3500 - 1750);
        expected.push_back(i - 1750);
    }
    Workspace w;
    Child child = w.startServer({"1"});
    EXPECT_EQ(exchangeOn(protocol::kBasePort, words), expected);
    EXPECT_EQ(harness::finish(child).status, 0);
}

TEST(ServerProgram, PortAlreadyHeldMakesBindFail) {
    Fd held = harness::listenOn(protocol::kBasePort + 1);
    Workspace w;
    Child child = w.startServer({"3"});
    Result r = harness::finish(child);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, serverStarted(3));
    // The seed's line gives the error number where a port is expected; the
    // next one names the port and the reason, and the last how to find the
    // program that holds it.
    const std::string port = std::to_string(protocol::kBasePort + 1);
    EXPECT_EQ(r.err, "Error binding to socket, make sure nothing else is listening on this port 98\n"
                     "port " + port + ": Address already in use\n"
                     "ss -ltnp 'sport = :" + port + "' shows which program holds it\n");
}

struct EarlyCloseCase {
    const char *name;
    std::string bytes; // what the peer sends before it closes
    int listener;      // the one it sends to
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const EarlyCloseCase &c, std::ostream *os) {
    *os << '"' << c.name << '"';
}

class ServerEarlyClose : public ::testing::TestWithParam<EarlyCloseCase> {};

TEST_P(ServerEarlyClose, EndsTheServerWithStatusOne) {
    Workspace w;
    Child child = w.startServer({"2"});
    {
        Fd sock = harness::connectTo(protocol::kBasePort + GetParam().listener);
        ASSERT_GE(sock.get(), 0);
        harness::sendBytes(sock.get(), GetParam().bytes);
    }
    Result r = harness::finish(child);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, serverOutput(2, 1));
    EXPECT_EQ(r.err, receiveCut(GetParam().listener));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerEarlyClose,
    ::testing::Values(EarlyCloseCase{"nothing", "", 0},
                      EarlyCloseCase{"halfACount", std::string("\x00\x00", 2), 1},
                      EarlyCloseCase{"countOnly", std::string("\x00\x00\x00\x03", 4), 0},
                      EarlyCloseCase{"oneOfThree", std::string("\x00\x00\x00\x03\x00\x00\x00\x01", 8), 1}),
    [](const ::testing::TestParamInfo<EarlyCloseCase> &param) { return param.param.name; });

class ServerRefusesCount : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(ServerRefusesCount, EndsTheServerBeforeReadingAnyWord) {
    Workspace w;
    Child child = w.startServer({"2"});
    Fd sock = harness::connectTo(protocol::kBasePort);
    ASSERT_GE(sock.get(), 0);
    // Two words of the bucket follow, and the connection stays open: the
    // server must not wait for the rest.
    harness::sendRaw(sock.get(), {GetParam(), 1, 2});
    Result r = harness::finish(child);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, serverOutput(2, 1));
    EXPECT_EQ(r.err, "Error receiving data: count " + std::to_string(GetParam()) +
                         " is more than 3500\n");
    EXPECT_TRUE(harness::recvUntilClosed(sock.get()).empty()) << "nothing is sent back";
}

INSTANTIATE_TEST_SUITE_P(Table, ServerRefusesCount, ::testing::Values(3501, INT_MAX));

TEST(ServerProgram, FloodUnderAHugeCountEndsTheServerBeforeItCanBeBuffered) {
    Workspace w;
    Child child = w.startServer({"1"});
    Fd sock = harness::connectTo(protocol::kBasePort);
    ASSERT_GE(sock.get(), 0);
    timeval patience{5, 0}; // a server that stops reading must not hang the test
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    harness::sendRaw(sock.get(), {INT_MAX});
    // As many words as the count allows, until the connection fails. A
    // server that took them would hold 64 MiB by the time this stops.
    const std::string chunk = harness::wireBytes(std::vector<std::int32_t>(16384, 7));
    const size_t cap = 64u << 20;
    size_t sent = 0;
    int error = 0;
    while (sent < cap) {
        ssize_t n = ::send(sock.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n < 0) {
            error = errno;
            break;
        }
        sent += static_cast<size_t>(n);
    }
    EXPECT_TRUE(error == ECONNRESET || error == EPIPE)
        << "sent " << sent << " bytes, then errno " << error;
    EXPECT_LT(sent, cap);
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error receiving data: count 2147483647 is more than 3500\n");
}

TEST(ServerProgram, ListenersAreReachedOnLoopbackOnly) {
    if (!harness::isLocalAddress(harness::kOtherLocalAddress)) {
        // A skip where the network could be made would hide a wrapper that
        // no longer sets it up.
        ASSERT_FALSE(harness::privateNetworkCanBeMade())
            << "a private network can be made here, but this test does not run in one with "
            << harness::kOtherLocalAddress;
        GTEST_SKIP() << "no second local address outside the tests' private network";
    }
    Workspace w;
    Child child = w.startServer({"1"});
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 1));
    EXPECT_LT(harness::connectTo(protocol::kBasePort, 0ms, harness::kOtherLocalAddress).get(), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(exchangeOn(protocol::kBasePort, {3, 4, -2, 3}), (std::vector<std::int32_t>{-2, 3, 4}));
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, serverOutput(1));
    EXPECT_EQ(r.err, "");
}

TEST(ServerProgram, ConsoleReaderThatHasGoneDoesNotEndTheServer) {
    Workspace w;
    std::string console = w.dir.file("console");
    ASSERT_EQ(::mkfifo(console.c_str(), 0600), 0);
    Fd reader(::open(console.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(reader.get(), 0);
    Child child = w.startServer({"4"}, "exec >" + console + " &&");
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 4));
    reader.reset(); // every connection line now goes to a pipe nobody reads
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(exchangeOn(protocol::kBasePort + i, {3, 9 - i, -i, 5}), (std::vector<std::int32_t>{-i, 5, 9 - i}));
    }
    Result r = harness::finish(child);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(ServerProgram, SecondConnectDuringTheExchangeIsRefused) {
    Workspace w;
    Child child = w.startServer({"1"});
    Fd first = harness::connectTo(protocol::kBasePort);
    ASSERT_GE(first.get(), 0);
    harness::sendRaw(first.get(), {3, 30}); // the count and one of its three words
    // The listener writes its connection line once it has accepted.
    const std::string accepted = serverOutput(1);
    for (int i = 0; i < 5000 && harness::readFile(child.outPath) != accepted; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(harness::readFile(child.outPath), accepted);
    EXPECT_LT(harness::connectTo(protocol::kBasePort, 0ms).get(), 0) << "a second connection was queued";
    EXPECT_EQ(errno, ECONNREFUSED);
    harness::sendRaw(first.get(), {20, 10});
    EXPECT_EQ(harness::recvUntilClosed(first.get()), (std::vector<std::int32_t>{10, 20, 30}));
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, accepted);
    EXPECT_EQ(r.err, "");
}

TEST(ServerProgram, SecondConnectToAServedPortIsRefused) {
    Workspace w;
    Child child = w.startServer({"2"});
    EXPECT_EQ(exchangeOn(protocol::kBasePort, {1, 8}), (std::vector<std::int32_t>{8}));
    EXPECT_LT(harness::connectTo(protocol::kBasePort, 0ms).get(), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(exchangeOn(protocol::kBasePort + 1, {1, 9}), (std::vector<std::int32_t>{9}));
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

} // namespace

namespace {

struct ServerLimitCase {
    const char *name;
    const char *listeners;
    const char *shell; // the limit, set before the server starts
    std::string out;
    std::string err;
};

void PrintTo(const ServerLimitCase &c, std::ostream *os) { *os << c.name; }

class ServerUnderALimit : public ::testing::TestWithParam<ServerLimitCase> {};

TEST_P(ServerUnderALimit, EndsWithItsMessage) {
    skipUnlessStatic();
    Workspace w;
    Child child = w.startServer({GetParam().listeners}, GetParam().shell);
    Result r = harness::finish(child);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerUnderALimit,
    ::testing::Values(
        // Standard input, output and error fill the only three descriptors.
        ServerLimitCase{"noDescriptorForASocket", "1", "ulimit -n 3 &&",
                        serverStarted(1) + "Error initializing socket 24\n"
                        "the open-file limit (ulimit -n) is 3; 1 listener needs 5\n",
                        ""},
        // Every descriptor below the limit is in use, so that not even the
        // listing of those open can be made: all count as taken.
        ServerLimitCase{"everyDescriptorInUse", "1", "exec 3</dev/null 4</dev/null && ulimit -n 5 &&",
                        serverStarted(1) + "Error initializing socket 24\n"
                        "the open-file limit (ulimit -n) is 5; 1 listener needs 7\n",
                        ""},
        // Room for most listeners, not for all: one line, not one a listener.
        ServerLimitCase{"descriptorsForSomeListenersOnly", "100", "ulimit -n 64 &&",
                        serverStarted(100) + "Error initializing socket 24\n"
                        "the open-file limit (ulimit -n) is 64; 100 listeners need 104\n",
                        ""},
        // Address space for the program, not for the stacks of 200 threads.
        ServerLimitCase{"threadThatCannotBeStarted", "200", "ulimit -v 10000 &&",
                        serverStarted(200), "Error creating thread 12\n"}),
    [](const ::testing::TestParamInfo<ServerLimitCase> &param) { return param.param.name; });

// The CPU time a process has used so far, user and system, in clock ticks.
long cpuTicks(pid_t pid) {
    std::string stat = harness::readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) { // fields 14 and 15 of stat(5)
        if (k == 14) {
            user = std::stol(field);
        } else if (k == 15) {
            system = std::stol(field);
        }
    }
    return user + system;
}

TEST(ServerProgram, AcceptOutOfDescriptorsIsToldOnceAndRetriedAtAPace) {
    skipUnlessStatic();
    Workspace w;
    Child child = w.startServer({"1"});
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 1));
    // No room left for the connection to come: the limit is what is open.
    const size_t open = std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd"), {});
    rlimit full{};
    ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, nullptr, &full), 0);
    rlimit tight{open, full.rlim_max};
    ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &tight, nullptr), 0);
    Fd sock = harness::connectTo(protocol::kBasePort);
    ASSERT_GE(sock.get(), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(harness::stillRunning(child)) << "the listener keeps trying";
    // An unpaced retry would spend the whole half second on the CPU.
    EXPECT_LE(cpuTicks(child.pid), 10) << "clock ticks of CPU time";
    // Given room again, the listener takes its connection.
    ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &full, nullptr), 0);
    harness::sendRaw(sock.get(), {2, 9, 1});
    EXPECT_EQ(harness::recvUntilClosed(sock.get()), (std::vector<std::int32_t>{1, 9}));
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, serverOutput(1));
    EXPECT_EQ(r.err, "Error accepting 24\n") << "told once, not at every retry";
}

// A shortage that has cleared, and comes back for another listener, is
// told again: each time the descriptors run out, one line.
TEST(ServerProgram, AcceptShortageThatComesBackIsToldAgain) {
    skipUnlessStatic();
    Workspace w;
    Child child = w.startServer({"2"});
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 2));
    rlimit full{};
    ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, nullptr, &full), 0);
    std::string told;
    for (int listener = 0; listener < 2; ++listener) {
        // A limit at the lowest free descriptor leaves none to open.
        std::set<rlim_t> open;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd")) {
            open.insert(std::stoul(entry.path().filename().string()));
        }
        rlim_t lowestFree = 0;
        while (open.count(lowestFree) != 0) {
            ++lowestFree;
        }
        rlimit tight{lowestFree, full.rlim_max};
        ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &tight, nullptr), 0);
        Fd sock = harness::connectTo(protocol::kBasePort + listener);
        ASSERT_GE(sock.get(), 0);
        told += "Error accepting 24\n";
        for (int i = 0; i < 5000 && harness::readFile(child.errPath) != told; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(harness::readFile(child.errPath), told) << "listener " << listener;
        ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &full, nullptr), 0);
        harness::sendRaw(sock.get(), {2, 9, 1});
        EXPECT_EQ(harness::recvUntilClosed(sock.get()), (std::vector<std::int32_t>{1, 9}));
    }
    Result r = harness::finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Error accepting 24\nError accepting 24\n");
}

struct AcceptErrorCase {
    const char *name;
    const char *injected; // what strace makes the listener's first accept fail with
    int status;
    std::string err;
    bool served;
};

void PrintTo(const AcceptErrorCase &c, std::ostream *os) { *os << c.name; }

class FirstAcceptFails : public ::testing::TestWithParam<AcceptErrorCase> {};

// An accept that fails as a connection can make it fail (gone between
// poll and accept, or a network error pending on it) is told and tried
// again, and the bucket is served; one that no retry can heal ends the
// server. (strace makes the listener's first accept fail; the connection
// stays queued for the next.)
TEST_P(FirstAcceptFails, IsRetriedOrEndsTheServerAsItsKindSays) {
    skipUnlessStrace();
    Workspace w;
    Child child = harness::start(kStrace, w.dir.path(), w.capture,
                                 {.args = {"-f", "-qq", "-o", "/dev/null", "-e", "trace=accept,accept4", "-e",
                                           std::string("inject=accept,accept4:error=") + GetParam().injected +
                                               ":when=1",
                                           kServer, "1"},
                                  .env = {"ASAN_OPTIONS=detect_leaks=0"}});
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 1, 60s));
    if (GetParam().served) {
        EXPECT_EQ(exchangeOn(protocol::kBasePort, {3, 2, 9, 1}), (std::vector<std::int32_t>{1, 2, 9}));
    } else {
        Fd sock = harness::connectTo(protocol::kBasePort);
        EXPECT_GE(sock.get(), 0);
    }
    Result r = harness::finish(child, 60s);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, GetParam().served ? serverOutput(1) : serverStarted(1));
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FirstAcceptFails,
    ::testing::Values(AcceptErrorCase{"goneBeforeAccept", "EAGAIN", 0, "Error accepting 11\n", true},
                      AcceptErrorCase{"abortedByThePeer", "ECONNABORTED", 0, "Error accepting 103\n", true},
                      AcceptErrorCase{"networkErrorPending", "ENETUNREACH", 0, "Error accepting 101\n", true},
                      AcceptErrorCase{"interrupted", "EINTR", 0, "Error accepting 4\n", true},
                      AcceptErrorCase{"noSocketAtAll", "EBADF", 1, "Error accepting 9\n", false}),
    [](const ::testing::TestParamInfo<AcceptErrorCase> &param) { return param.param.name; });

} // namespace
