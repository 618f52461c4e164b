// server N: serves N buckets on the ports 5000 ... 5000 + N - 1, one
// listener thread each, and exits once every listener has served its bucket.
#include "Console.hpp"
#include "Descriptors.hpp"
#include "Listener.hpp"
#include "Protocol.hpp"
#include "Threads.hpp"
#include "Trace.hpp"

#include <vector>

int main(int argc, char **argv) {
    console::guardStandardStreams();
    if (argc < 2) {
        console::die(console::kOut, "Error en el numero de argumentos \n");
    }
    int n = 0;
    if (!parseListenerCount(argv[1], n)) {
        console::die(console::kOut, "Error en el numero de hilos: %s\n", argv[1]);
    }
    descriptors::raiseOpenFileLimit();
    descriptors::reserveTable(2 * n + 16); // a listening socket and a connection each, briefly

    std::vector<int> ports(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ports[static_cast<size_t>(i)] = protocol::kBasePort + i;
    }

    console::say(console::kOut, "\nCreando %d hilos servidor\n", n);

    // The main thread's phases: until every port listens, until every
    // bucket has been served, and the trace's own writing.
    trace::start("server", "listener", n);
    trace::Track *track = trace::mainTrack();
    trace::begin(track, "listen");
    runThreadPerEntry(ports, Servidor, "listener");
    trace::begin(track, "write trace");
    trace::finishOrDie();
    return 0;
}
