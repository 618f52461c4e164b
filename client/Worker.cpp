#include "client/Worker.hpp"

#include "process/Console.hpp"
#include "protocol/Protocol.hpp"
#include "protocol/Sockets.hpp"
#include "process/Trace.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace client {

using protocol::Transfer;

namespace {

// Each bucket's numbers sorted, at the bucket's offset, as resultado will
// hold them: one static table, so that a worker allocates nothing, and no
// limit on memory can make an allocation fail inside a thread.
std::array<std::int32_t, kInputSize> sortedCopies;

// How many buckets the workers exchange in all, for the advice of a
// refused connect.
int bucketsInAll = 0;

// The bucket's address as text, ended within its field.
struct Address {
    char ip[16];
};
Address addressOf(const Bucket &bucket);
void sendOrDie(Transfer outcome, const Bucket &bucket, int index);
void recvOrDie(int sock, std::int32_t &value, const Bucket &bucket, int index);

} // namespace

void expectBuckets(int count) { bucketsInAll = count; }

void Cliente(const Bucket *bucket, int index) {
    trace::Track *track = trace::threadTrack(index);
    trace::setCount(track, bucket->count);
    trace::begin(track, "connect");
    descriptors::Fd sock = sockets::socketOrDie();
    sockets::connectOrDie(sock.get(), addressOf(*bucket).ip, bucket->port, index, bucketsInAll);
    trace::begin(track, "send");

    sendOrDie(protocol::sendWord(sock.get(), bucket->count, /*moreFollows=*/!bucket->values.empty()), *bucket,
              index);
    sendOrDie(protocol::sendWords(sock.get(), bucket->values), *bucket, index);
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
        recvOrDie(sock.get(), slot, *bucket, index);
    }
    trace::begin(track, "check");
    if (!std::ranges::equal(slice, expected)) {
        console::die(console::kErr, "Error in reply to bucket %d: not its numbers in ascending order\n",
                     index);
    }
    trace::end(track);
}

namespace {

Address addressOf(const Bucket &bucket) {
    Address address;
    const std::size_t length = ::strnlen(bucket.ip, sizeof address.ip - 1);
    std::memcpy(address.ip, bucket.ip, length);
    address.ip[length] = '\0';
    return address;
}

// Only for memory: a failure's message is put together in a frame of its
// own, off the stack of every word that moves (docs/performance.md,
// "Messages and thread starts in frames of their own").
[[noreturn, gnu::cold, gnu::noinline]] void dieSending(Transfer outcome, const Bucket &bucket, int index) {
    char buffer[128];
    const std::string_view why = protocol::whyEnded(outcome, buffer);
    console::die(console::kErr, "Error sending data %d\nbucket %d: %s port %d: %.*s\n", outcome.error, index,
                 addressOf(bucket).ip, bucket.port, static_cast<int>(why.size()), why.data());
}

[[noreturn, gnu::cold, gnu::noinline]] void dieReceiving(Transfer received, const Bucket &bucket, int index) {
    char buffer[128];
    const std::string_view why = protocol::whyEnded(received, buffer);
    console::die(console::kErr,
                 "ERROR al intentar leer del socket: %.*s\n"
                 "bucket %d: %s port %d: the reply ended before the whole bucket came back; "
                 "the server's messages say why\n",
                 static_cast<int>(why.size()), why.data(), index, addressOf(bucket).ip, bucket.port);
}

void sendOrDie(Transfer outcome, const Bucket &bucket, int index) {
    if (outcome != Transfer::Done) {
        dieSending(outcome, bucket, index);
    }
}

void recvOrDie(int sock, std::int32_t &value, const Bucket &bucket, int index) {
    const Transfer received = protocol::recvWord(sock, value);
    if (received != Transfer::Done) {
        dieReceiving(received, bucket, index);
    }
}

} // namespace

} // namespace client
