#include "process/Descriptors.hpp"

#include "process/Console.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace descriptors {

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

namespace {

// How many of the descriptors below `limit`, the ones the process may still
// open, are taken: those listed in /proc/self/fd, but for the listing's
// own. A descriptor inherited above the limit takes no slot. Where the
// listing cannot be read, all are taken if that is why, and the three
// standard ones otherwise.
long takenBelow(rlim_t limit) {
    DIR *listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return errno == EMFILE ? static_cast<long>(limit) : 3;
    }
    const int own = ::dirfd(listing);
    long taken = 0;
    while (const dirent *entry = ::readdir(listing)) {
        int fd = -1;
        const char *name = entry->d_name;
        const char *end = name + std::strlen(name);
        if (std::from_chars(name, end, fd).ptr == end && fd != own && static_cast<rlim_t>(fd) < limit) {
            ++taken;
        }
    }
    ::closedir(listing);
    return taken;
}

} // namespace

void requireOrDie(int extra, int count, const char *what) {
    rlimit limit{};
    if (count <= 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    const long needed = takenBelow(limit.rlim_cur) + extra;
    if (needed > static_cast<long>(limit.rlim_cur)) {
        char reason[160];
        const int length = std::snprintf(reason, sizeof reason,
                                         "the open-file limit (ulimit -n) is %ld; %d %s%s need%s %ld\n",
                                         static_cast<long>(limit.rlim_cur), count, what, count == 1 ? "" : "s",
                                         count == 1 ? "s" : "", needed);
        const auto kept = std::clamp<size_t>(static_cast<size_t>(std::max(length, 0)), 0, sizeof reason - 1);
        dieWithoutSocket(EMFILE, std::string_view(reason, kept));
    }
}

void dieWithoutSocket(int error, std::string_view reason) {
    console::die(console::kOut, "Error initializing socket %d\n%.*s", error, static_cast<int>(reason.size()),
                 reason.data());
}

void reserveTable(int count) {
    rlimit limit{};
    if (count <= 3 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    const rlim_t highest = std::min<rlim_t>(static_cast<rlim_t>(count), limit.rlim_cur) - 1;
    // A descriptor numbered `highest` makes the table that large; it is
    // closed at once, and the table keeps its size.
    int probe = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (probe >= 0) {
        ::close(probe);
    }
}

} // namespace descriptors
