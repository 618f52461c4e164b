#include "server/Listener.hpp"

#include "process/Console.hpp"
#include "protocol/Sockets.hpp"
#include "server/Sort.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include <alloca.h>

namespace server {

using descriptors::Fd;
using protocol::Transfer;

void Servidor(const int *port, int index) {
    // Where this listener is, for the second line of any failure it meets.
    console::setPlace({.side = "listener", .index = index, .port = *port});
    trace::Track *track = trace::threadTrack(index);
    Fd listener = sockets::socketOrDie();
    sockets::bindOrDie(listener.get(), sockets::addressOrDie(protocol::kServerAddress, *port));
    sockets::listenOrDie(listener.get());
    // The accept phase begins as the port listens, before the main thread
    // hears that it is ready, and also takes in what follows the accept
    // until the bucket's first word is awaited: the listening socket's
    // close and the console line.
    trace::begin(track, "accept");
    trace::threadReady("serve");
    sockaddr_in peer{};
    Fd connection = sockets::acceptOrDie(listener.get(), peer);
    // One connection per listener: a later connect is refused, not queued.
    listener.reset();

    char line[64];
    console::writeAll(console::kOut, connectionLine(peer, line));

    serveBucketOrDie(connection.get(), track);
}

namespace {

// Only for memory: a failure's message is put together in a frame of its
// own, off the stack of every bucket served (docs/performance.md,
// "Messages and thread starts in frames of their own").
[[noreturn, gnu::cold, gnu::noinline]] void dieServing(const Served &served) {
    const Transfer &t = served.transfer;
    char line[64], buffer[128];
    if (served.step == Served::TooLarge) {
        console::die(console::kErr, "Error receiving data: count %d is more than %d\n", served.count,
                     protocol::kMaxBucket);
    }
    if (served.step == Served::Receive && t == Transfer::Closed) {
        console::dieWhere(console::kErr, "Error receiving data: connection closed early\n",
                          "the client went away before its whole bucket came");
    }
    std::snprintf(line, sizeof line, served.step == Served::Receive ? "Error receiving data %d\n"
                                                                     : "Error sending data %d\n",
                  t.error);
    console::dieWhere(console::kErr, line, console::whyEnded(t, buffer),
                      served.step == Served::Receive ? "the client went away before its whole bucket came"
                                                     : "the client went away before its bucket came back");
}

} // namespace

void serveBucketOrDie(int connection, trace::Track *track) {
    const Served served = serveBucket(connection, track);
    if (served.step != Served::Done) {
        dieServing(served);
    }
}

Served serveBucket(int connection, trace::Track *track) {
    Served served;
    trace::begin(track, "receive");
    served.transfer = protocol::recvWord(connection, served.count);
    if (served.transfer != Transfer::Done) {
        served.step = Served::Receive;
        return served;
    }
    // No honest bucket is larger than the whole input.
    if (served.count > protocol::kMaxBucket) {
        served.step = Served::TooLarge;
        return served;
    }
    // The bucket on the listener's own stack, at its own size: nothing to
    // allocate, so no count a peer sends can make an allocation fail here.
    const auto size = static_cast<std::size_t>(std::max(served.count, 0));
    // cppcheck-suppress allocaCalled
    auto *room = static_cast<std::int32_t *>(alloca(std::max<std::size_t>(size, 1) * sizeof(std::int32_t)));
    std::span<std::int32_t> bucket(room, size);
    served.transfer = protocol::recvWords(connection, bucket);
    if (served.transfer != Transfer::Done) {
        served.step = Served::Receive;
        return served;
    }
    trace::setCount(track, static_cast<std::int32_t>(bucket.size()));
    trace::begin(track, "sort");
    gnomeSort(bucket.data(), static_cast<std::int32_t>(bucket.size()));
    trace::begin(track, "send");
    served.transfer = protocol::sendWords(connection, bucket);
    if (served.transfer != Transfer::Done) {
        served.step = Served::Send;
    }
    trace::end(track);
    return served;
}

// Only for speed: to_chars, not printf and inet_ntop, whose frames touch a
// stack page more per listener (docs/performance.md, "The connection line
// put together with to_chars").
std::string_view connectionLine(const sockaddr_in &peer, char (&buffer)[64]) {
    static constexpr std::string_view kPrefix = "Conexión recibida desde: ";
    char *at = std::copy(kPrefix.begin(), kPrefix.end(), buffer);
    const auto *octets = reinterpret_cast<const unsigned char *>(&peer.sin_addr.s_addr); // network order
    for (int i = 0; i < 4; ++i) {
        at = std::to_chars(at, buffer + sizeof buffer, octets[i]).ptr;
        *at++ = i < 3 ? '.' : '\n';
    }
    return {buffer, static_cast<std::size_t>(at - buffer)};
}

} // namespace server
