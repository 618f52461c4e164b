// The TCP sockets in the LISTEN state, asked of the kernel: a probe
// connection would use up a bucket listener's only one. The tests wait on
// this for a server to be ready, and the scripts through `listening`.
#pragma once

#include <set>
#include <vector>

#include <sys/types.h>

namespace listening {

struct Socket {
    int port = 0;
    unsigned long inode = 0; // what /proc/PID/fd shows as socket:[inode]
};

// Where the kernel is asked: by sock_diag, which lists listeners alone, or
// in /proc/net/tcp and tcp6, which also list every connection, one by one.
// Best takes sock_diag, and the tables where a sandbox refuses it.
enum class Source { Best, SockDiag, Tables };

// The listening TCP sockets, IPv4 and IPv6, on the ports firstPort ...
// firstPort + count - 1. Throws std::runtime_error if `source` cannot be
// asked (with Best: neither of them).
std::vector<Socket> sockets(int firstPort, int count, Source source = Source::Best);

// The inodes of the sockets among the descriptors of process pid; empty
// once it has ended.
std::set<unsigned long> socketsOf(pid_t pid);

// How many of the ports firstPort ... firstPort + count - 1 have an IPv4
// listener now.
int listeningPorts(int firstPort, int count);

} // namespace listening
