// A listener's accept: what it retries and what ends the process.
#include "server/Accept.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace server;

using descriptors::Fd;

struct ErrorCase {
    int error;
    AcceptFailure failure;
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << "errno " << c.error; }

class AcceptError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AcceptError, IsClassified) {
    EXPECT_EQ(classifyAcceptError(GetParam().error), GetParam().failure);
}

// Every error that accept(2) says to retry: a signal, a connection gone
// before it was taken, and the network errors Linux hands on from the new
// connection (EOPNOTSUPP among them, which on a listening TCP socket can
// mean nothing else).
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptError,
    ::testing::Values(ErrorCase{EINTR, AcceptFailure::Transient}, ErrorCase{EAGAIN, AcceptFailure::Transient},
                      ErrorCase{ECONNABORTED, AcceptFailure::Transient}, ErrorCase{EPROTO, AcceptFailure::Transient},
                      ErrorCase{EPERM, AcceptFailure::Transient}, ErrorCase{ENETDOWN, AcceptFailure::Transient},
                      ErrorCase{ENOPROTOOPT, AcceptFailure::Transient},
                      ErrorCase{EHOSTDOWN, AcceptFailure::Transient}, ErrorCase{ENONET, AcceptFailure::Transient},
                      ErrorCase{EHOSTUNREACH, AcceptFailure::Transient},
                      ErrorCase{EOPNOTSUPP, AcceptFailure::Transient},
                      ErrorCase{ENETUNREACH, AcceptFailure::Transient},
                      ErrorCase{EMFILE, AcceptFailure::OutOfResources},
                      ErrorCase{ENFILE, AcceptFailure::OutOfResources},
                      ErrorCase{ENOBUFS, AcceptFailure::OutOfResources},
                      ErrorCase{ENOMEM, AcceptFailure::OutOfResources}, ErrorCase{EBADF, AcceptFailure::Fatal},
                      ErrorCase{EINVAL, AcceptFailure::Fatal}, ErrorCase{ENOTSOCK, AcceptFailure::Fatal},
                      ErrorCase{EFAULT, AcceptFailure::Fatal}));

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
            acceptOneOrDie(GetParam().make(), peer);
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
