// BareServer N: the server's wire calls and nothing else, as the benchmark's
// floor. A thread per port, started as the server starts its own, each
// making the calls the listener makes, through the listener's own code:
// its socket, bind, listen, a wait in poll and one accept, then the
// listener's serveBucket (the count and the words received one call each,
// the sort, the words sent back one call each). It takes the server's
// choices made only for speed or scale (the descriptor table sized first),
// prints no connection line, keeps no trace and gives up at the first
// failed exchange with status 1.
#include "process/Descriptors.hpp"
#include "process/Threads.hpp"
#include "protocol/Protocol.hpp"
#include "protocol/Sockets.hpp"
#include "server/Listener.hpp"

#include <cstdlib>
#include <vector>

#include <netinet/in.h>
#include <unistd.h>

namespace {

void serve(const int *port, int) {
    descriptors::Fd listener = sockets::socketOrDie();
    sockets::bindOrDie(listener.get(), sockets::addressOrDie(protocol::kServerAddress, *port));
    sockets::listenOrDie(listener.get());
    sockaddr_in peer{};
    descriptors::Fd connection = sockets::acceptOrDie(listener.get(), peer);
    if (server::serveBucket(connection.get()).step != server::Served::Done) {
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
