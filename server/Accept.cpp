#include "server/Accept.hpp"

#include "process/Console.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace server {

using descriptors::Fd;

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

// The out-of-resources accept error last reported, by any listener.
std::atomic<int> lastShortage{0};

} // namespace

Fd acceptOneOrDie(int listener, sockaddr_in &peer) {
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

} // namespace server
