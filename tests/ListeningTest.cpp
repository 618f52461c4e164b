// listening, which the scripts ask which ports listen.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tools/ListeningSockets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

// `listening`, which the scripts wait on, names the ports in the LISTEN
// state, in order, IPv6 ones too; with a PID only those of its sockets.
TEST(Listening, NamesTheListeningPortsAndWithAPidOnlyItsOwn) {
    descriptors::Fd first = harness::listenOn(protocol::kBasePort);
    descriptors::Fd third = harness::listenOn(protocol::kBasePort + 2);
    descriptors::Fd connected = harness::connectTo(protocol::kBasePort + 2);
    descriptors::Fd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_port = htons(protocol::kBasePort + 4);
    loopback.sin6_addr = in6addr_loopback;
    const bool hasV6 = v6.get() >= 0 &&
                       ::bind(v6.get(), reinterpret_cast<sockaddr *>(&loopback), sizeof loopback) == 0 &&
                       ::listen(v6.get(), 1) == 0;
    const std::string all = hasV6 ? "5000\n5002\n5004\n" : "5000\n5002\n";
    Result r = harness::run(kListening, {"5000", "6"}, "", "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, all) << "a connected socket is not a listener";
    r = harness::run(kListening, {"5000", "6", std::to_string(::getpid())}, "", "/");
    EXPECT_EQ(r.out, all);
    r = harness::run(kListening, {"5001", "1"}, "", "/");
    EXPECT_EQ(r.out, "");
    // Where a sandbox refuses sock_diag, the tables give the same sockets.
    auto asked = [](listening::Source source) {
        std::set<std::pair<int, unsigned long>> found;
        for (const listening::Socket &socket : listening::sockets(protocol::kBasePort, 6, source)) {
            found.insert({socket.port, socket.inode});
        }
        return found;
    };
    EXPECT_EQ(asked(listening::Source::Tables), asked(listening::Source::SockDiag));
    EXPECT_EQ(asked(listening::Source::Tables).size(), hasV6 ? 3u : 2u);
    // A process that holds none of them.
    TempDir capture;
    harness::Child other = harness::start("/bin/sleep", "/", capture, {.args = {"10"}});
    r = harness::run(kListening, {"5000", "6", std::to_string(other.pid)}, "", "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "the sockets of another process";
}

// Asked of sock_diag, the kernel answers even where the tables say
// nothing: here /proc/net is hidden under an empty folder, in a mount
// namespace of the child's own, so that only sock_diag can see the port.
TEST(Listening, SockDiagAnswersWhereTheTablesSayNothing) {
    descriptors::Fd held = harness::listenOn(protocol::kBasePort + 7);
    // Forked as it is, not started again: a second start could not listen
    // on the port this one holds.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::string net = "/proc/" + std::to_string(::getpid()) + "/net";
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", net.c_str(), "tmpfs", 0, nullptr) != 0) {
                std::fprintf(stderr, "no mount namespace here\n");
                std::_Exit(0);
            }
            const bool tablesEmpty = listening::sockets(protocol::kBasePort + 7, 1, listening::Source::Tables).empty();
            const size_t diag = listening::sockets(protocol::kBasePort + 7, 1, listening::Source::SockDiag).size();
            std::fprintf(stderr, "tables %s, sock_diag %zu\n", tablesEmpty ? "empty" : "not empty", diag);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^(no mount namespace here|tables empty, sock_diag 1)\n$");
}

struct ListeningMisuse {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const ListeningMisuse &c, std::ostream *os) { *os << c.name; }

class ListeningArguments : public ::testing::TestWithParam<ListeningMisuse> {};

TEST_P(ListeningArguments, GetTheUsageLine) {
    Result r = harness::run(kListening, GetParam().args, "", "/");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: listening FIRST COUNT [PID]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListeningArguments,
    ::testing::Values(ListeningMisuse{"none", {}}, ListeningMisuse{"noCount", {"5000"}},
                      ListeningMisuse{"portZero", {"0", "1"}},
                      ListeningMisuse{"pastTheLastPort", {"65535", "2"}},
                      ListeningMisuse{"notANumber", {"5000", "4x"}},
                      ListeningMisuse{"badPid", {"5000", "4", "-1"}},
                      ListeningMisuse{"fourArguments", {"5000", "4", "1", "2"}}),
    [](const ::testing::TestParamInfo<ListeningMisuse> &param) { return param.param.name; });

} // namespace
