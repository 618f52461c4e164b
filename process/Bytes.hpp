// Moving a run of bytes through a descriptor whole: the one loop that
// completes a short transfer, under the console's writes and the words of
// the wire alike.
#pragma once

#include <cerrno>
#include <cstddef>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace bytes {

// How a transfer ended: Done; Closed, the other end gave no more before the
// whole run had moved; or Failed, with the system's error number of the
// call that failed in `error`, so that no later call can change it.
struct Transfer {
    enum Kind { Done, Closed, Failed };
    Kind kind = Done;
    int error = 0;

    // A bare Kind is an outcome: `return Transfer::Done;`.
    // cppcheck-suppress noExplicitConstructor
    Transfer(Kind k, int e = 0) : kind(k), error(e) {}
    friend bool operator==(const Transfer &t, Kind k) { return t.kind == k; }
};

// Calls `call(at, left)`, a read or a write of up to `left` bytes at `at`
// that returns what it moved, until all `size` bytes of `data` have moved:
// a short call is followed by one for the rest, an interrupted one is made
// again. A call that moves nothing ends the transfer as Closed.
template <typename Byte, typename Call> Transfer complete(Byte *data, std::size_t size, Call call) {
    std::size_t moved = 0;
    while (moved < size) {
        const ssize_t n = call(data + moved, size - moved);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {Transfer::Failed, errno};
        }
        if (n == 0) {
            return Transfer::Closed;
        }
        moved += static_cast<std::size_t>(n);
    }
    return Transfer::Done;
}

// write(2), whole.
inline Transfer writen(int fd, const char *data, std::size_t size) {
    return complete(data, size, [fd](const char *at, std::size_t left) { return ::write(fd, at, left); });
}

// send(2) with `flags`, whole.
inline Transfer sendn(int fd, const char *data, std::size_t size, int flags) {
    return complete(data, size, [fd, flags](const char *at, std::size_t left) { return ::send(fd, at, left, flags); });
}

// recv(2), whole: Closed where the peer ends the stream first.
inline Transfer recvn(int fd, char *data, std::size_t size) {
    return complete(data, size, [fd](char *at, std::size_t left) { return ::recv(fd, at, left, 0); });
}

} // namespace bytes
