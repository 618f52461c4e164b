#include "client/Worker.hpp"

#include "process/Console.hpp"
#include "protocol/Protocol.hpp"
#include "process/Trace.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include <netinet/in.h>
#include <sys/socket.h>

namespace client {

using protocol::Transfer;

namespace {

// Each bucket's numbers sorted, at the bucket's offset, as resultado will
// hold them. (Only for speed: a static table rather than a vector per
// worker, as malloc would give each new thread an arena of its own;
// docs/performance.md, "Choices made only for speed".)
std::array<std::int32_t, kInputSize> sortedCopies;

// Connects to the bucket's listener, at the bucket's address and port.
void connectOrDie(int sock, const Bucket &bucket) {
    char ip[16]; // the address as text, ended within its field
    const std::size_t length = ::strnlen(bucket.ip, sizeof ip - 1);
    std::memcpy(ip, bucket.ip, length);
    ip[length] = '\0';
    sockaddr_in address{};
    if (!protocol::socketAddress(ip, bucket.port, address) ||
        ::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        console::die(console::kErr, "Error connecting socket %d\n", errno);
    }
}

void sendOrDie(Transfer outcome) {
    if (outcome != Transfer::Done) {
        console::die(console::kErr, "Error sending data %d\n", outcome.error);
    }
}

void recvOrDie(int sock, std::int32_t &value) {
    const Transfer received = protocol::recvWord(sock, value);
    switch (received.kind) {
    case Transfer::Done:
        return;
    case Transfer::Closed:
        console::die(console::kErr, "ERROR al intentar leer del socket: connection closed early\n");
    case Transfer::Failed: {
        char buffer[128];
        std::string_view description = console::describeError(received.error, buffer);
        console::die(console::kErr, "ERROR al intentar leer del socket: %.*s\n",
                     static_cast<int>(description.size()), description.data());
    }
    }
}

} // namespace

void Cliente(const Bucket *bucket, int index) {
    trace::Track *track = trace::threadTrack(index);
    trace::setCount(track, bucket->count);
    trace::begin(track, "connect");
    descriptors::Fd sock = protocol::prepareSocketOrDie();
    connectOrDie(sock.get(), *bucket);
    trace::begin(track, "send");

    // The count goes out with the numbers that follow it: moreFollows is
    // true unless the bucket is empty.
    sendOrDie(protocol::sendWord(sock.get(), bucket->count,
                                 /*moreFollows=*/!bucket->values.empty()));
    sendOrDie(protocol::sendWords(sock.get(), bucket->values));
    trace::begin(track, "receive");

    // The only right reply is the bucket's own numbers in ascending order.
    // It is worked out here, while the server sorts, and the reply must
    // match it exactly: a reply with a number out of order, changed, lost
    // or duplicated never passes for a sorted result.
    //
    // No lock: the slices [offset, offset + count) of the buckets never
    // overlap, and the driver reads resultado only after every worker ended.
    const std::size_t count = bucket->values.size();
    std::span<std::int32_t> expected(sortedCopies.data() + bucket->offset, count);
    std::ranges::copy(bucket->values, expected.begin());
    std::ranges::sort(expected);

    std::span<std::int32_t> slice(resultado.data() + bucket->offset, count);
    for (std::int32_t &slot : slice) {
        recvOrDie(sock.get(), slot);
    }
    trace::begin(track, "check");
    if (!std::ranges::equal(slice, expected)) {
        console::die(console::kErr, "Error in reply to bucket %d: not its numbers in ascending order\n",
                     index);
    }
    trace::end(track);
}

} // namespace client
