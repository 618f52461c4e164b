// The socket calls: the options every socket gets, what a failed accept
// calls for, and an accept that no retry can heal.
#include "protocol/Sockets.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using descriptors::Fd;

TEST(Socket, MadeWithReuseAndKeepAlive) {
    Fd sock = sockets::socketOrDie();
    ASSERT_GE(sock.get(), 0);
    for (int option : {SO_REUSEADDR, SO_KEEPALIVE}) {
        int value = 0;
        socklen_t length = sizeof value;
        ASSERT_EQ(::getsockopt(sock.get(), SOL_SOCKET, option, &value, &length), 0);
        EXPECT_EQ(value, 1) << "option " << option;
    }
    int type = 0;
    socklen_t length = sizeof type;
    ASSERT_EQ(::getsockopt(sock.get(), SOL_SOCKET, SO_TYPE, &type, &length), 0);
    EXPECT_EQ(type, SOCK_STREAM);
}

TEST(Socket, ConnectionsAcceptedOnOneOfOurSocketsSendWithoutDelay) {
    Fd listener = sockets::socketOrDie();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length), 0);
    Fd client = sockets::socketOrDie();
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    Fd accepted(::accept(listener.get(), nullptr, nullptr));
    for (int fd : {client.get(), accepted.get()}) {
        int value = 0;
        socklen_t size = sizeof value;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
        EXPECT_EQ(value, 1);
    }
}

using sockets::AcceptFailure;

struct ErrorCase {
    int error;
    AcceptFailure failure;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << "errno " << c.error; }

class AcceptError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AcceptError, CallsForWhatItsRowSays) {
    EXPECT_EQ(sockets::classifyAcceptError(GetParam().error), GetParam().failure);
}

// The decisions accept(2) leaves to its caller: a firewall's refusal
// (EPERM) and a network error of the new connection, EOPNOTSUPP among them,
// end only that connection, so the listener waits for the next; running
// out of memory or descriptors passes once another listener gives some
// back. Every other error is the listening socket's own, and fatal.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptError,
    ::testing::Values(ErrorCase{EPERM, AcceptFailure::Transient}, ErrorCase{EOPNOTSUPP, AcceptFailure::Transient},
                      ErrorCase{ENOBUFS, AcceptFailure::OutOfResources},
                      ErrorCase{ENOMEM, AcceptFailure::OutOfResources}, ErrorCase{EINVAL, AcceptFailure::Fatal}));

// A descriptor no accept can ever succeed on ends the process with its
// message, once, instead of spinning on it.
struct BadListener {
    const char *name;
    int (*make)(); // the descriptor to accept on
    const char *message;
};

void PrintTo(const BadListener &c, std::ostream *os) { *os << c.name; }

class AcceptThatCannotHeal : public ::testing::TestWithParam<BadListener> {};

TEST_P(AcceptThatCannotHeal, EndsTheProcessWithItsMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10); // a listener that spins instead is ended by the alarm
            sockaddr_in peer{};
            sockets::acceptOrDie(GetParam().make(), peer);
        },
        ::testing::ExitedWithCode(1), std::string("^") + GetParam().message + "$");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptThatCannotHeal,
    ::testing::Values(
        BadListener{"socket that does not listen", [] { return ::socket(AF_INET, SOCK_STREAM, 0); },
                    "Error accepting 22\n"},
        BadListener{"closed descriptor",
                    [] {
                        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                        ::close(fd);
                        return fd;
                    },
                    "Error accepting 9\n"},
        BadListener{"pipe",
                    [] {
                        int ends[2];
                        if (::pipe(ends) != 0) {
                            return -1;
                        }
                        ::close(ends[1]); // the read end then polls as ready
                        return ends[0];
                    },
                    "Error accepting 88\n"}));

} // namespace
