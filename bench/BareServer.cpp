// BareServer N: the server's wire calls and nothing else, as the benchmark's
// floor. A thread per port, started as the server starts its own, each
// making the calls the listener makes on the wire, through the same wire
// code: its socket prepared, bind, listen, a wait in poll and one accept,
// the count and the words received one call each, the sort, the words
// sent back one call each. It takes the server's choices made only for
// speed or scale (the descriptor table sized first, the bucket on the stack
// at its own size), prints nothing, checks no peer and gives up at the
// first failure with status 1.
#include "process/Descriptors.hpp"
#include "process/Threads.hpp"
#include "protocol/Protocol.hpp"
#include "server/Sort.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include <alloca.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void serve(const int *port, int) {
    descriptors::Fd listener = protocol::prepareSocketOrDie();
    sockaddr_in address{};
    if (!protocol::socketAddress(protocol::kServerAddress, *port, address) ||
        ::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), protocol::kBacklog) != 0) {
        ::_exit(1);
    }
    pollfd ready{listener.get(), POLLIN, 0};
    descriptors::Fd connection(::poll(&ready, 1, -1) < 0 ? -1 : ::accept(listener.get(), nullptr, nullptr));
    std::int32_t count = 0;
    if (connection.get() < 0 || protocol::recvWord(connection.get(), count) != protocol::Transfer::Done ||
        count < 0 || count > protocol::kMaxBucket) {
        ::_exit(1);
    }
    // cppcheck-suppress allocaCalled
    auto *bucket = static_cast<std::int32_t *>(alloca((static_cast<std::size_t>(count) + 1) * sizeof(std::int32_t)));
    for (std::int32_t i = 0; i < count; ++i) {
        if (protocol::recvWord(connection.get(), bucket[i]) != protocol::Transfer::Done) {
            ::_exit(1);
        }
    }
    server::gnomeSort(bucket, count);
    if (protocol::sendWords(connection.get(), std::span(bucket, static_cast<std::size_t>(count))) !=
        protocol::Transfer::Done) {
        ::_exit(1);
    }
}

} // namespace

int main(int argc, char **argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    descriptors::reserveTable(2 * n + 16);
    std::vector<int> ports;
    for (int i = 0; i < n; ++i) {
        ports.push_back(protocol::kBasePort + i);
    }
    threads::runThreadPerEntry(ports, serve, "listener");
    return 0;
}
