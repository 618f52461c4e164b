#include "server/Listener.hpp"

#include "process/Console.hpp"
#include "server/Accept.hpp"
#include "server/Sort.hpp"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>

#include <alloca.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace server {

using descriptors::Fd;
using protocol::Transfer;

namespace {

// How a bucket ends when one of its words was not received.
Receipt unfinished(Transfer word) {
    return word == Transfer::Closed ? Receipt{Receipt::Closed} : Receipt{Receipt::Failed, word.error};
}

} // namespace

Receipt receiveCount(int connection, std::int32_t &count) {
    Transfer word = protocol::recvWord(connection, count);
    if (word != Transfer::Done) {
        return unfinished(word);
    }
    return count > protocol::kMaxBucket ? Receipt::TooLarge : Receipt::Done;
}

Receipt receiveWords(int connection, std::span<std::int32_t> bucket) {
    for (std::int32_t &slot : bucket) {
        Transfer word = protocol::recvWord(connection, slot);
        if (word != Transfer::Done) {
            return unfinished(word);
        }
    }
    return Receipt::Done;
}

namespace {

// Ends the process with the message of a bucket that did not arrive whole.
void receivedOrDie(Receipt receipt, std::int32_t count) {
    switch (receipt.kind) {
    case Receipt::Done:
        return;
    case Receipt::Closed:
        console::die(console::kErr, "Error receiving data: connection closed early\n");
    case Receipt::Failed:
        console::die(console::kErr, "Error receiving data %d\n", receipt.error);
    case Receipt::TooLarge:
        console::die(console::kErr, "Error receiving data: count %d is more than %d\n", count,
                     protocol::kMaxBucket);
    }
}

} // namespace

void serveBucketOrDie(int connection, int index, int port, trace::Track *track) {
    std::int32_t count = 0;
    trace::begin(track, "receive");
    const Receipt counted = receiveCount(connection, count);
    receivedOrDie(counted, count);
    const std::size_t size = bucketSize(count);
    // Only for speed: the bucket lives on the listener's own stack, at its
    // own size, at most protocol::kMaxBucket words. Off the heap, as glibc
    // would give each of the first few hundred threads that call malloc an
    // arena of its own; and at its own size, so that a small bucket touches
    // no stack page it does not need (docs/performance.md, "Choices made
    // only for speed").
    // cppcheck-suppress allocaCalled
    auto *words = static_cast<std::int32_t *>(alloca(std::max<std::size_t>(size, 1) * sizeof(std::int32_t)));
    std::span<std::int32_t> bucket(words, size);
    receivedOrDie(receiveWords(connection, bucket), count);
    trace::setCount(track, static_cast<std::int32_t>(size));
    trace::begin(track, "sort");
    gnomeSort(bucket.data(), static_cast<std::int32_t>(size));
    trace::begin(track, "send");
    const Transfer sent = protocol::sendWords(connection, bucket);
    if (sent != Transfer::Done) {
        char buffer[128];
        const std::string_view why = sent == Transfer::Closed ? std::string_view("connection closed early")
                                                              : console::describeError(sent.error, buffer);
        console::die(console::kErr, "Error sending data %d\nlistener %d: port %d: %.*s; the client went away "
                     "before its bucket came back\n", sent.error, index, port, static_cast<int>(why.size()), why.data());
    }
    trace::end(track);
}

std::string_view connectionLine(const sockaddr_in &peer, char (&buffer)[64]) {
    // Only for speed: put together with to_chars, whose frame is a fraction
    // of printf's and inet_ntop's, so that a listener's stack touches fewer
    // pages (docs/performance.md, "Choices made only for speed").
    static constexpr std::string_view kPrefix = "Conexión recibida desde: ";
    char *at = std::copy(kPrefix.begin(), kPrefix.end(), buffer);
    const auto *octets = reinterpret_cast<const unsigned char *>(&peer.sin_addr.s_addr); // network order
    for (int i = 0; i < 4; ++i) {
        at = std::to_chars(at, buffer + sizeof buffer, octets[i]).ptr;
        *at++ = i < 3 ? '.' : '\n';
    }
    return {buffer, static_cast<std::size_t>(at - buffer)};
}

namespace {

// Binds the listening socket to `port` of the one address the client
// connects to, so that no other host can take a listener's only
// connection or feed it numbers.
void bindOrDie(int listener, int port) {
    sockaddr_in address{};
    if (!protocol::socketAddress(protocol::kServerAddress, port, address) ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        const int error = errno;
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

} // namespace

void Servidor(const int *port, int index) {
    trace::Track *track = trace::threadTrack(index);
    Fd listener = protocol::prepareSocketOrDie();
    bindOrDie(listener.get(), *port);
    listenOrDie(listener.get());
    // The accept phase begins as the port listens, before the main thread
    // hears that it is ready, and also takes in what follows the accept
    // until the bucket's first word is awaited: the listening socket's
    // close and the console line.
    trace::begin(track, "accept");
    trace::threadReady("serve");
    sockaddr_in peer{};
    Fd connection = acceptOneOrDie(listener.get(), peer);
    // One connection per listener: a later connect is refused, not queued.
    listener.reset();

    char line[64];
    console::writeAll(console::kOut, connectionLine(peer, line));

    serveBucketOrDie(connection.get(), index, *port, track);
}

} // namespace server
