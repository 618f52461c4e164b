// server N: serves N buckets on the ports 5000 ... 5000 + N - 1, one
// listener thread each, and exits once every listener has served its bucket.
#include "process/CommandLine.hpp"
#include "process/Console.hpp"
#include "process/Descriptors.hpp"
#include "server/Listener.hpp"
#include "protocol/Protocol.hpp"
#include "process/StartUp.hpp"
#include "process/Threads.hpp"
#include "process/Trace.hpp"

#include <vector>

constexpr char kUsage[] =
    "usage: server N\n"
    "Serves N buckets, from 0 to %d, on the TCP ports %d to %d + N - 1 of %s:\n"
    "each port's listener takes one connection, receives one bucket of numbers,\n"
    "sorts it and sends it back. Exits once every listener has served its bucket.\n"
    "%s"; // the trace's line

int main(int argc, char **argv) {
    start_up::prepareProcess();
    if (command_line::wantsHelp(argc, argv)) {
        console::say(console::kOut, kUsage, server::kMaxListeners, protocol::kBasePort, protocol::kBasePort,
                     protocol::kServerAddress, trace::kHelp);
        return 0;
    }
    if (argc < 2) {
        console::die(console::kOut,
                     "Error en el numero de argumentos \n"
                     "the count of listeners must be a whole number from 0 to %d\n",
                     server::kMaxListeners);
    }
    int n = 0;
    if (!command_line::parseCount(argv[1], 0, server::kMaxListeners, n)) {
        console::die(console::kOut,
                     "Error en el numero de hilos: %s\n"
                     "the count of listeners must be a whole number from 0 to %d\n",
                     argv[1], server::kMaxListeners);
    }
    // The main thread's phases: its preparations, until every port listens,
    // until every bucket has been served, and the trace's own writing.
    trace::start("server", "listener", n);
    trace::Track *track = trace::mainTrack();
    trace::begin(track, "prepare");
    // A listening socket and a connection each, briefly, and 16 more for
    // the rest: the three standard descriptors and the trace.
    descriptors::reserveTable(2 * n + 16);

    std::vector<int> ports(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ports[static_cast<size_t>(i)] = protocol::kBasePort + i;
    }

    console::say(console::kOut, "\nCreando %d hilos servidor\n", n);
    // A listening socket each, and room to accept one connection at a time.
    descriptors::requireOrDie(n + 1, n, "listener");

    trace::begin(track, "listen");
    threads::runThreadPerEntry(ports, server::Servidor, "listener");
    trace::begin(track, "write trace");
    trace::finishOrDie();
    return 0;
}
