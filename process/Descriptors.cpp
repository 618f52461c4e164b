#include "Descriptors.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace descriptors {

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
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
