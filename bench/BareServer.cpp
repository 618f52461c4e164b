// BareServer N: the server's wire calls and nothing else, as the benchmark's
// floor. A thread per port, started as the server starts its own: socket,
// the two options, bind, listen, one accept, the count and the words
// received one call each, the sort, the words sent back one call each. It
// prints nothing, checks no peer and gives up at the first failure with
// status 1.
#include "process/Threads.hpp"
#include "server/Sort.hpp"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void serve(const int *port, int) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(*port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(listener, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener, 10) != 0) {
        ::_exit(1);
    }
    int connection = ::accept(listener, nullptr, nullptr);
    std::uint32_t word = 0;
    if (connection < 0 || ::recv(connection, &word, sizeof word, 0) != sizeof word) {
        ::_exit(1);
    }
    const auto count = static_cast<std::int32_t>(ntohl(word));
    if (count < 0 || count > 3500) {
        ::_exit(1);
    }
    std::vector<std::int32_t> bucket(static_cast<std::size_t>(count));
    for (std::int32_t &value : bucket) {
        if (::recv(connection, &word, sizeof word, 0) != sizeof word) {
            ::_exit(1);
        }
        value = static_cast<std::int32_t>(ntohl(word));
    }
    server::gnomeSort(bucket.data(), count);
    for (std::int32_t value : bucket) {
        word = htonl(static_cast<std::uint32_t>(value));
        if (::send(connection, &word, sizeof word, 0) != sizeof word) {
            ::_exit(1);
        }
    }
    ::close(connection);
    ::close(listener);
}

} // namespace

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    std::vector<int> ports;
    for (int i = 0; i < n; ++i) {
        ports.push_back(5000 + i);
    }
    threads::runThreadPerEntry(ports, serve, "listener");
    return 0;
}
