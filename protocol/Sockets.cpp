#include "protocol/Sockets.hpp"

#include "process/Console.hpp"
#include "protocol/Protocol.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace sockets {

using descriptors::Fd;

namespace {

bool setOption(int sock, int level, int option) {
    const int on = 1;
    return ::setsockopt(sock, level, option, &on, sizeof on) == 0;
}

} // namespace

Fd socketOrDie() {
    Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    if (sock.get() < 0) {
        descriptors::dieWithoutSocket(errno);
    }
    // TCP_NODELAY, only for speed, is inherited by the connections accepted
    // on a listener: a pushed run of words leaves at once rather than wait
    // for the peer's delayed ack (docs/performance.md, "Words pushed in runs
    // of 256").
    if (!setOption(sock.get(), SOL_SOCKET, SO_REUSEADDR) || !setOption(sock.get(), SOL_SOCKET, SO_KEEPALIVE) ||
        !setOption(sock.get(), IPPROTO_TCP, TCP_NODELAY)) {
        console::die(console::kOut, "Error setting options %d\n", errno);
    }
    return sock;
}

void bindOrDie(int listener, const sockaddr_in &address) {
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        const int error = errno;
        const int port = ntohs(address.sin_port);
        if (error == EADDRINUSE) {
            // Another program holds the port: say how to find which.
            char buffer[128];
            const std::string_view why = console::describeError(error, buffer);
            console::die(console::kErr,
                         "Error binding to socket, make sure nothing else is listening on this port %d\n"
                         "port %d: %.*s\nss -ltnp 'sport = :%d' shows which program holds it\n",
                         error, port, static_cast<int>(why.size()), why.data(), port);
        }
        char where[16];
        std::snprintf(where, sizeof where, "port %d", port);
        console::dieBecause(console::kErr, error, where,
                            "Error binding to socket, make sure nothing else is listening on this port %d\n",
                            error);
    }
}

void listenOrDie(int listener) {
    if (::listen(listener, protocol::kBacklog) < 0) {
        console::die(console::kErr, "Error listening %d\n", errno);
    }
}

namespace {

// The out-of-resources accept error last reported, by any listener.
std::atomic<int> lastShortage{0};

} // namespace

Fd acceptOrDie(int listener, sockaddr_in &peer) {
    for (;;) {
        // Only for scale: wait in poll, not in accept. A blocked accept
        // already holds the descriptor of the connection to come, and a
        // thousand listeners would then need two thousand descriptors.
        pollfd ready{listener, POLLIN, 0};
        socklen_t length = sizeof peer;
        int connection = ::poll(&ready, 1, -1) < 0
                             ? -1
                             : ::accept(listener, reinterpret_cast<sockaddr *>(&peer), &length);
        if (connection >= 0) {
            // A shortage that has cleared is told again if it comes back.
            if (lastShortage.load(std::memory_order_relaxed) != 0) {
                lastShortage.store(0, std::memory_order_relaxed);
            }
            return Fd(connection);
        }
        int error = errno;
        switch (classifyAcceptError(error)) {
        case AcceptFailure::Transient:
            console::say(console::kErr, "Error accepting %d\n", error);
            break;
        case AcceptFailure::OutOfResources:
            // Every listener waiting meets it at once, and again at each
            // retry: only the first to meet this error says so.
            if (lastShortage.exchange(error) != error) {
                console::say(console::kErr, "Error accepting %d\n", error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        case AcceptFailure::Fatal:
            console::die(console::kErr, "Error accepting %d\n", error);
        }
    }
}

AcceptFailure classifyAcceptError(int error) {
    switch (error) {
    case EINTR:        // a signal came first
    case EAGAIN:       // poll woke, but the connection went before accept took it
    case ECONNABORTED: // the peer gave up before it was accepted
    case EPROTO:
    case EPERM:        // a firewall rule refused this one connection
    // Linux hands a pending network error of the new connection to accept.
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EOPNOTSUPP: // on a listening TCP socket, only ever a network error of the new connection
        return AcceptFailure::Transient;
    // The process ran out of something: retrying at once would only spin
    // until another listener gives a descriptor back.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::OutOfResources;
    default: // EBADF, EINVAL, ENOTSOCK, EFAULT: no retry can heal it
        return AcceptFailure::Fatal;
    }
}

namespace {

// Only for memory: a failure's message is put together in a frame of its
// own, off the stack of every call that succeeds (docs/performance.md,
// "Messages and thread starts in frames of their own").
[[noreturn, gnu::cold, gnu::noinline]] void dieConnecting(int error) {
    const console::Place &here = console::place();
    char line[48], buffer[128], advice[64];
    std::snprintf(line, sizeof line, "Error connecting socket %d\n", error);
    std::snprintf(advice, sizeof advice, "is \"server N\" running with N of at least %d?",
                  std::max(here.buckets, here.index + 1));
    console::dieWhere(console::kErr, line, console::describeError(error, buffer), advice);
}

} // namespace

void connectOrDie(int sock, const sockaddr_in &address) {
    if (::connect(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        dieConnecting(errno);
    }
}

sockaddr_in addressOrDie(const char *ip, std::int32_t port) {
    sockaddr_in address{};
    if (!socketAddress(ip, port, address)) {
        dieConnecting(EINVAL);
    }
    return address;
}

bool socketAddress(const char *ip, std::int32_t port, sockaddr_in &address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    return true;
}

} // namespace sockets
