#include "Listener.hpp"

#include "Console.hpp"
#include "Sort.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using protocol::Fd;
using protocol::Transfer;

bool parseListenerCount(const char *text, int &count) {
    const char *end = text + std::strlen(text);
    if (text == end || *text < '0' || *text > '9') {
        return false; // from_chars would take a sign; only digits are allowed
    }
    int value = 0;
    auto [rest, error] = std::from_chars(text, end, value);
    if (error != std::errc() || rest != end || value > kMaxListeners) {
        return false;
    }
    count = value;
    return true;
}

Transfer receiveBucket(int connection, std::vector<std::int32_t> &bucket) {
    std::int32_t count = 0;
    Transfer t = protocol::recvWord(connection, count);
    if (t != Transfer::Done) {
        return t;
    }
    bucket.clear();
    // No honest bucket is larger than the whole input, so this bounds what
    // a reserve can cost while sparing the usual case any regrowth.
    bucket.reserve(static_cast<size_t>(std::clamp(count, 0, protocol::kMaxBucket)));
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t value = 0;
        t = protocol::recvWord(connection, value);
        if (t != Transfer::Done) {
            return t;
        }
        bucket.push_back(value);
    }
    return Transfer::Done;
}

void serveBucketOrDie(int connection) {
    std::vector<std::int32_t> bucket;
    switch (receiveBucket(connection, bucket)) {
    case Transfer::Done:
        break;
    case Transfer::Closed:
        console::die(console::kErr, "Error receiving data: connection closed early\n");
    case Transfer::Failed:
        console::die(console::kErr, "Error receiving data %d\n", errno);
    }
    gnomeSort(bucket.data(), static_cast<std::int32_t>(bucket.size()));
    if (protocol::sendWords(connection, bucket) != Transfer::Done) {
        console::die(console::kErr, "Error sending data %d\n", errno);
    }
}

namespace {

// Failures that mean the process ran out of something: retrying at once
// would only spin until another listener gives a descriptor back.
bool outOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

Fd acceptOne(int listener, sockaddr_in &peer) {
    for (;;) {
        // Wait in poll, not in accept: a blocked accept already holds the
        // descriptor of the connection to come, and a thousand listeners
        // would then need two thousand descriptors.
        pollfd ready{listener, POLLIN, 0};
        socklen_t length = sizeof peer;
        int connection = ::poll(&ready, 1, -1) < 0
                             ? -1
                             : ::accept(listener, reinterpret_cast<sockaddr *>(&peer), &length);
        if (connection >= 0) {
            return Fd(connection);
        }
        int error = errno;
        console::say(console::kErr, "Error accepting %d\n", error);
        if (outOfResources(error)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

} // namespace

void Servidor(const int *port) {
    Fd listener = protocol::prepareSocketOrDie();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(*port));
    if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        console::die(console::kErr,
                     "Error binding to socket, make sure nothing else is listening on this port %d\n",
                     errno);
    }
    if (::listen(listener.get(), protocol::kBacklog) < 0) {
        console::die(console::kErr, "Error listening %d\n", errno);
    }

    sockaddr_in peer{};
    Fd connection = acceptOne(listener.get(), peer);
    // One connection per listener: a later connect is refused, not queued.
    listener.reset();

    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    console::say(console::kOut, "Conexión recibida desde: %s\n", text);

    serveBucketOrDie(connection.get());
}
