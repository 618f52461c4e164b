// listening FIRST COUNT [PID]: the ports from FIRST to FIRST + COUNT - 1
// that a TCP socket listens on, one line each in increasing order; with
// PID, only those whose socket is one of that process's. For the scripts,
// which wait on it for a server to be ready.
#include "process/CommandLine.hpp"
#include "tools/ListeningSockets.hpp"

#include <cstdio>
#include <exception>
#include <set>

constexpr char kUsage[] = "usage: listening FIRST COUNT [PID]\n";

int main(int argc, char **argv) {
    if (command_line::wantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int first = 0;
    int count = 0;
    int pid = 0;
    if ((argc != 3 && argc != 4) || !command_line::parseCount(argv[1], 1, 65535, first) ||
        !command_line::parseCount(argv[2], 1, 65536 - first, count) ||
        (argc == 4 && !command_line::parseCount(argv[3], 1, 1 << 22, pid))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        std::set<int> ports;
        const std::set<unsigned long> own = argc == 4 ? listening::socketsOf(pid) : std::set<unsigned long>{};
        for (const listening::Socket &socket : listening::sockets(first, count)) {
            if (argc == 3 || own.count(socket.inode) != 0) {
                ports.insert(socket.port);
            }
        }
        for (int port : ports) {
            std::printf("%d\n", port);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "listening: %s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
