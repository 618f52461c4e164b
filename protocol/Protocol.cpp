#include "protocol/Protocol.hpp"

#include "process/Console.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace protocol {

bool socketAddress(const char *ip, std::int32_t port, sockaddr_in &address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    return true;
}

descriptors::Fd prepareSocketOrDie() {
    descriptors::Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    if (sock.get() < 0) {
        descriptors::dieWithoutSocket(errno);
    }
    int on = 1;
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        ::setsockopt(sock.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        ::setsockopt(sock.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
        console::die(console::kOut, "Error setting options %d\n", errno);
    }
    return sock;
}

Transfer sendWord(int fd, std::int32_t value, bool moreFollows) {
    const std::uint32_t word = htonl(static_cast<std::uint32_t>(value));
    return bytes::sendn(fd, reinterpret_cast<const char *>(&word), sizeof word,
                        MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0));
}

Transfer sendWords(int fd, std::span<const std::int32_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        Transfer t = sendWord(fd, words[i], moreFollows(i, words.size()));
        if (t != Transfer::Done) {
            return t;
        }
    }
    return Transfer::Done;
}

Transfer recvWord(int fd, std::int32_t &value) {
    std::uint32_t word = 0;
    const Transfer received = bytes::recvn(fd, reinterpret_cast<char *>(&word), sizeof word);
    if (received == Transfer::Done) {
        value = static_cast<std::int32_t>(ntohl(word));
    }
    return received;
}

} // namespace protocol
