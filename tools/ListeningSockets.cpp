#include "tools/ListeningSockets.hpp"

#include "process/Descriptors.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace listening {

namespace {

// The listeners of one address family on the ports asked for. Asked of the
// kernel through sock_diag, for listening sockets only: the kernel then
// walks its table of listeners alone, however many closed connections are
// still waiting out their time, which /proc/net/tcp would list one by one.
void listenersOf(int family, int firstPort, int count, std::vector<Socket> &found) {
    descriptors::Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) {
        throw std::runtime_error("no sock_diag socket");
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = static_cast<__u8>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = 1U << 10; // TCP_LISTEN
    if (::send(diag.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
        throw std::runtime_error("sock_diag request failed");
    }
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        ssize_t got = ::recv(diag.get(), buffer, sizeof buffer, 0);
        if (got <= 0) {
            throw std::runtime_error("sock_diag reply failed");
        }
        // The messages one after another, each aligned; walked by hand, as
        // the NLMSG_OK macro compares a signed length with an unsigned one.
        auto left = static_cast<size_t>(got);
        for (const char *at = buffer; left >= sizeof(nlmsghdr);) {
            const auto *h = reinterpret_cast<const nlmsghdr *>(at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left) {
                break;
            }
            const size_t step = std::min<size_t>(NLMSG_ALIGN(h->nlmsg_len), left);
            at += step;
            left -= step;
            if (h->nlmsg_type == NLMSG_DONE) {
                return;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                throw std::runtime_error("sock_diag reported an error");
            }
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                throw std::runtime_error("sock_diag sent a message too short for a socket");
            }
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(const_cast<nlmsghdr *>(h)));
            const int port = ntohs(socket->id.idiag_sport);
            if (port >= firstPort && port - firstPort < count) {
                found.push_back({port, socket->idiag_inode});
            }
        }
    }
}

// The same, read from one of the kernel's tables of TCP sockets
// (/proc/net/tcp or tcp6): a line a socket, its local address as hex
// "ADDRESS:PORT", its state in hex (0A is LISTEN) and its inode tenth. A
// table that is not there (tcp6 without IPv6) lists nothing.
void listenersIn(const char *table, int firstPort, int count, std::vector<Socket> &found) {
    std::FILE *in = std::fopen(table, "re");
    if (in == nullptr && errno == ENOENT) {
        return;
    }
    if (in == nullptr) {
        throw std::runtime_error(std::string("cannot read ") + table);
    }
    char line[512];
    std::fgets(line, sizeof line, in); // the heading
    while (std::fgets(line, sizeof line, in) != nullptr) {
        char local[64];
        unsigned state = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*s %63s %*s %x %*s %*s %*s %*s %*s %lu", local, &state, &inode) != 3 ||
            state != 0x0A) {
            continue;
        }
        const char *colon = std::strrchr(local, ':');
        const long port = colon != nullptr ? std::strtol(colon + 1, nullptr, 16) : -1;
        if (port >= firstPort && port - firstPort < count) {
            found.push_back({static_cast<int>(port), inode});
        }
    }
    std::fclose(in);
}

// The listeners asked of `source`, IPv6 ones too if withIpv6.
std::vector<Socket> listeners(int firstPort, int count, Source source, bool withIpv6) {
    std::vector<Socket> found;
    if (source != Source::Tables) {
        try {
            listenersOf(AF_INET, firstPort, count, found);
            if (withIpv6) {
                listenersOf(AF_INET6, firstPort, count, found);
            }
            return found;
        } catch (const std::runtime_error &) {
            if (source == Source::SockDiag) {
                throw;
            }
            found.clear();
        }
    }
    listenersIn("/proc/net/tcp", firstPort, count, found);
    if (withIpv6) {
        listenersIn("/proc/net/tcp6", firstPort, count, found);
    }
    return found;
}

} // namespace

std::vector<Socket> sockets(int firstPort, int count, Source source) {
    return listeners(firstPort, count, source, true);
}

std::set<unsigned long> socketsOf(pid_t pid) {
    std::set<unsigned long> inodes;
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry->path(), unreadable);
        unsigned long inode = 0;
        if (!unreadable && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) {
            inodes.insert(inode);
        }
    }
    return inodes;
}

int listeningPorts(int firstPort, int count) {
    const std::vector<Socket> found = listeners(firstPort, count, Source::Best, false);
    std::vector<bool> seen(static_cast<size_t>(count));
    int listening = 0;
    for (const Socket &socket : found) {
        const auto index = static_cast<size_t>(socket.port - firstPort);
        if (!seen[index]) {
            seen[index] = true;
            ++listening;
        }
    }
    return listening;
}

} // namespace listening
