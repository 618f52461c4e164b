#include "process/Descriptors.hpp"

#include "process/Console.hpp"

#include <algorithm>
#include <cerrno>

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

// How many descriptors are open: those listed in /proc/self/fd, but for the
// listing's own; the three standard ones where it cannot be read.
int openNow() {
    DIR *listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        return 3;
    }
    int open = 0;
    while (const dirent *entry = ::readdir(listing)) {
        open += entry->d_name[0] != '.';
    }
    ::closedir(listing);
    return open - 1;
}

} // namespace

void requireOrDie(int extra, int count, const char *what) {
    rlimit limit{};
    if (count <= 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    const long needed = static_cast<long>(openNow()) + extra;
    if (needed > static_cast<long>(limit.rlim_cur)) {
        console::die(console::kOut,
                     "Error initializing socket %d\n"
                     "the open-file limit (ulimit -n) is %ld; %d %s%s need%s %ld\n",
                     EMFILE, static_cast<long>(limit.rlim_cur), count, what, count == 1 ? "" : "s",
                     count == 1 ? "s" : "", needed);
    }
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
