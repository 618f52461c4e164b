// Any bytes from a client, over a socket pair, to the listener's real
// serveBucket: it either gets the whole bucket and sends it back sorted,
// or sees the end of the stream and sends nothing, or refuses a count
// above the largest bucket without reading a word after it.
#include "process/Descriptors.hpp"
#include "protocol/Protocol.hpp"
#include "server/Listener.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

using server::Served;
using descriptors::Fd;
using protocol::Transfer;

namespace {

// What the listener must make of the bytes: the whole words in them, the
// first one the count, and, where the bucket is there whole, its numbers
// sorted.
struct Reference {
    std::vector<std::int32_t> words;
    Served::Step expected = Served::Receive;
    std::vector<std::int32_t> sorted;
};

Reference referenceOf(const std::uint8_t *data, size_t size) {
    Reference r;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        std::uint32_t big = 0;
        std::memcpy(&big, data + at, 4);
        r.words.push_back(static_cast<std::int32_t>(ntohl(big)));
    }
    if (!r.words.empty() && r.words[0] > protocol::kMaxBucket) {
        r.expected = Served::TooLarge;
    } else if (!r.words.empty()) {
        std::int64_t count = std::max(r.words[0], 0);
        if (static_cast<std::int64_t>(r.words.size()) - 1 >= count) {
            r.expected = Served::Done;
            r.sorted.assign(r.words.begin() + 1, r.words.begin() + 1 + count);
            std::sort(r.sorted.begin(), r.sorted.end());
        }
    }
    return r;
}

// A refused count leaves every byte after it unread: the listener waited
// for no word of the bucket.
void checkLeftUnread(int listening, const std::uint8_t *data, size_t size) {
    std::vector<std::uint8_t> rest(size);
    size_t left = 0;
    for (ssize_t n; (n = ::recv(listening, rest.data() + left, size - left, MSG_DONTWAIT)) > 0;) {
        left += static_cast<size_t>(n);
    }
    if (left != size - 4 || !std::equal(rest.begin(), rest.begin() + left, data + 4)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    const Reference ref = referenceOf(data, size);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::abort();
    }
    Fd client(fds[0]), listening(fds[1]);
    // The inputs are small enough to sit whole in the socket buffer.
    if (size > 0 && ::send(client.get(), data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    ::shutdown(client.get(), SHUT_WR);

    // The listener serves from a thread of its own, as in the server: a
    // word per call fills the socket buffer long before a large bucket is
    // out, so the reply must be read while it is sent. Its end of the
    // stream then tells the client that nothing more follows.
    Served served;
    std::thread listener([&] {
        served = server::serveBucket(listening.get());
        ::shutdown(listening.get(), SHUT_WR);
    });
    std::vector<std::int32_t> reply;
    for (std::int32_t back = 0; protocol::recvWord(client.get(), back) == Transfer::Done;) {
        reply.push_back(back);
    }
    listener.join();

    if (served.step != ref.expected || (!ref.words.empty() && served.count != ref.words[0])) {
        std::abort();
    }
    if (served.step == Served::Receive && served.transfer != Transfer::Closed) {
        std::abort();
    }
    if (reply != ref.sorted) {
        std::abort();
    }
    if (served.step == Served::TooLarge) {
        checkLeftUnread(listening.get(), data, size);
    }
    return 0;
}
