// Any bytes from a client, over a socket pair: the listener's side of one
// exchange either gets the whole bucket and sends it back sorted, or sees
// the end of the stream, or refuses a count above the largest bucket
// without reading a word after it, and never holds more than the largest
// bucket.
#include "server/Listener.hpp"
#include "protocol/Protocol.hpp"
#include "server/Sort.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace server;

using descriptors::Fd;
using protocol::Transfer;

namespace {

// What the listener must make of the bytes: the whole words in them, the
// first one the count, and, where the bucket is there whole, its numbers.
struct Reference {
    std::vector<std::int32_t> words;
    Receipt::Kind expected = Receipt::Closed;
    std::vector<std::int32_t> bucket;
};

Reference referenceOf(const std::uint8_t *data, size_t size) {
    Reference r;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        std::uint32_t big = 0;
        std::memcpy(&big, data + at, 4);
        r.words.push_back(static_cast<std::int32_t>(ntohl(big)));
    }
    if (!r.words.empty() && r.words[0] > protocol::kMaxBucket) {
        r.expected = Receipt::TooLarge;
    } else if (!r.words.empty()) {
        std::int64_t count = std::max(r.words[0], 0);
        if (static_cast<std::int64_t>(r.words.size()) - 1 >= count) {
            r.expected = Receipt::Done;
            r.bucket.assign(r.words.begin() + 1, r.words.begin() + 1 + count);
        }
    }
    return r;
}

// A refused count leaves every byte after it unread: there is no reply,
// and the listener waited for no word of the bucket.
void checkLeftUnread(int server, const std::uint8_t *data, size_t size) {
    std::vector<std::uint8_t> rest(size);
    size_t left = 0;
    for (ssize_t n; (n = ::recv(server, rest.data() + left, size - left, 0)) > 0;) {
        left += static_cast<size_t>(n);
    }
    if (left != size - 4 || !std::equal(rest.begin(), rest.begin() + left, data + 4)) {
        std::abort();
    }
}

// The bucket received is sorted and sent back as the listener does, and
// the client reads exactly the numbers sorted, then nothing more.
void checkReply(Fd &server, const Fd &client, std::span<std::int32_t> received, std::vector<std::int32_t> bucket,
                size_t size) {
    gnomeSort(received.data(), static_cast<std::int32_t>(received.size()));
    std::sort(bucket.begin(), bucket.end());
    // The reply goes out as the listener sends it, from a thread of its own:
    // a word per call fills the socket buffer long before a large bucket is
    // out, so it must be read while it is sent.
    std::thread reply([&] {
        if (protocol::sendWords(server.get(), received) != Transfer::Done) {
            std::abort();
        }
        server.reset();
    });
    for (std::int32_t value : bucket) {
        std::int32_t back = 0;
        if (protocol::recvWord(client.get(), back) != Transfer::Done || back != value) {
            std::abort();
        }
    }
    // Nothing follows the sorted words. (Bytes the listener never read
    // make its close a reset instead, which the reply does not depend on.)
    reply.join();
    std::int32_t extra = 0;
    bool allRead = size == 4 * (1 + bucket.size());
    if (allRead && protocol::recvWord(client.get(), extra) != Transfer::Closed) {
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
    Fd client(fds[0]), server(fds[1]);
    // The inputs are small enough to sit whole in the socket buffer.
    if (size > 0 && ::send(client.get(), data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    ::shutdown(client.get(), SHUT_WR);

    // The room of the largest bucket: 14 KiB, too much to fill afresh on
    // every input's stack. The listener's own room is sized by the count.
    static std::array<std::int32_t, protocol::kMaxBucket> room;
    const std::int32_t untouched = static_cast<std::int32_t>(size * 2654435761u);
    room.fill(untouched);
    std::int32_t count = 0;
    Receipt outcome = receiveCount(server.get(), count);
    if (outcome == Receipt::Done) {
        outcome = receiveWords(server.get(), {room.data(), bucketSize(count)});
    }
    if (outcome != ref.expected || (!ref.words.empty() && count != ref.words[0])) {
        std::abort();
    }
    // Nothing is written beyond the bucket's words that were received.
    size_t written = 0;
    if (!ref.words.empty() && outcome != Receipt::TooLarge) {
        written = std::min(static_cast<size_t>(std::max(ref.words[0], 0)), ref.words.size() - 1);
    }
    if (!std::all_of(room.begin() + static_cast<std::ptrdiff_t>(written), room.end(),
                     [&](std::int32_t v) { return v == untouched; })) {
        std::abort();
    }
    if (outcome == Receipt::TooLarge) {
        checkLeftUnread(server.get(), data, size);
    } else if (outcome == Receipt::Done) {
        std::span<std::int32_t> received(room.data(), bucketSize(count));
        if (!std::equal(received.begin(), received.end(), ref.bucket.begin(), ref.bucket.end())) {
            std::abort();
        }
        checkReply(server, client, received, ref.bucket, size);
    }
    return 0;
}
