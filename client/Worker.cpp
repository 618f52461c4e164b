#include "client/Worker.hpp"

#include "process/Console.hpp"
#include "protocol/Protocol.hpp"
#include "protocol/Sockets.hpp"
#include "process/Trace.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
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

void sentOrDie(Transfer sent);
void receivedOrDie(Transfer received);

} // namespace

void expectBuckets(int count) { bucketsInAll = count; }

void Cliente(const Bucket *bucket, int index) {
    // Where this worker is, for the second line of any failure it meets.
    console::Place here{.side = "bucket", .index = index, .port = bucket->port, .buckets = bucketsInAll};
    std::memcpy(here.address, bucket->ip, ::strnlen(bucket->ip, sizeof here.address - 1));
    console::setPlace(here);
    trace::Track *track = trace::threadTrack(index);
    trace::setCount(track, bucket->count);
    trace::begin(track, "connect");
    descriptors::Fd sock = sockets::socketOrDie();
    sockets::connectOrDie(sock.get(), sockets::addressOrDie(here.address, bucket->port));
    trace::begin(track, "send");

    // The count, then the numbers, pushed together.
    Transfer sent = protocol::sendWord(sock.get(), bucket->count, /*moreFollows=*/!bucket->values.empty());
    if (sent == Transfer::Done) {
        sent = protocol::sendWords(sock.get(), bucket->values);
    }
    sentOrDie(sent);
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
    receivedOrDie(protocol::recvWords(sock.get(), slice));
    trace::begin(track, "check");
    if (!std::ranges::equal(slice, expected)) {
        console::die(console::kErr, "Error in reply to bucket %d: not its numbers in ascending order\n",
                     index);
    }
    trace::end(track);
}

namespace {

// Only for memory: a failure's message is put together in a frame of its
// own, off the stack of every word that moves (docs/performance.md,
// "Messages and thread starts in frames of their own").
[[noreturn, gnu::cold, gnu::noinline]] void dieSending(Transfer sent) {
    char line[40], buffer[128];
    std::snprintf(line, sizeof line, "Error sending data %d\n", sent.error);
    console::dieWhere(console::kErr, line, console::whyEnded(sent, buffer));
}

[[noreturn, gnu::cold, gnu::noinline]] void dieReceiving(Transfer received) {
    char line[160], buffer[128];
    const std::string_view why = console::whyEnded(received, buffer);
    std::snprintf(line, sizeof line, "ERROR al intentar leer del socket: %.*s\n", static_cast<int>(why.size()),
                  why.data());
    console::dieWhere(console::kErr, line, "the reply ended before the whole bucket came back",
                      "the server's messages say why");
}

void sentOrDie(Transfer sent) {
    if (sent != Transfer::Done) {
        dieSending(sent);
    }
}

void receivedOrDie(Transfer received) {
    if (received != Transfer::Done) {
        dieReceiving(received);
    }
}

} // namespace

} // namespace client
