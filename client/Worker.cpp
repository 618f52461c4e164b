#include "Worker.hpp"

#include "Console.hpp"
#include "Protocol.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using protocol::Transfer;

namespace {

void connectOrDie(int sock, const char *ip, std::int32_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
        errno = EINVAL; // not a dotted IPv4 address: nothing to connect to
        console::die(console::kErr, "Error connecting socket %d\n", errno);
    }
    if (::connect(sock, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        console::die(console::kErr, "Error connecting socket %d\n", errno);
    }
}

void sendOrDie(Transfer outcome) {
    if (outcome != Transfer::Done) {
        console::die(console::kErr, "Error sending data %d\n", errno);
    }
}

void recvOrDie(int sock, std::int32_t &value) {
    switch (protocol::recvWord(sock, value)) {
    case Transfer::Done:
        return;
    case Transfer::Closed:
        console::die(console::kErr, "ERROR al intentar leer del socket: connection closed early\n");
    case Transfer::Failed: {
        char buffer[128];
        std::string_view description = console::describeError(errno, buffer);
        console::die(console::kErr, "ERROR al intentar leer del socket: %.*s\n",
                     static_cast<int>(description.size()), description.data());
    }
    }
}

} // namespace

void Cliente(const Bucket *bucket) {
    const std::int32_t port = bucket->port;
    char ip[16];
    std::size_t length = ::strnlen(bucket->ip, sizeof ip - 1);
    std::memcpy(ip, bucket->ip, length);
    ip[length] = '\0';

    protocol::Fd sock = protocol::prepareSocketOrDie();
    connectOrDie(sock.get(), ip, port);

    // The count goes out with the numbers that follow it.
    sendOrDie(protocol::sendWord(sock.get(), bucket->count, !bucket->values.empty()));
    sendOrDie(protocol::sendWords(sock.get(), bucket->values));
    std::int32_t *slice = resultado.data() + bucket->offset;
    for (std::int32_t i = 0; i < bucket->count; ++i) {
        recvOrDie(sock.get(), slice[i]);
    }
}
