#include "process/StartUp.hpp"

#include "process/Console.hpp"
#include "process/Descriptors.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace start_up {

namespace {

// Opens the lowest free descriptor, `fd`, as a standard stream that is
// closed: /dev/null, or where there is none (a bare container), an end of
// a pipe whose other end is closed, which reads as an empty input and
// writes as to a reader gone. True if `fd` is then open.
bool openInPlaceOfClosed(int fd) {
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) == fd) {
        return true;
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        return false;
    }
    const int end = fd == 0 ? ends[0] : ends[1];
    const bool placed = end == fd || ::dup2(end, fd) == fd;
    for (int other : ends) {
        if (other != fd) {
            ::close(other);
        }
    }
    return placed;
}

} // namespace

void prepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lower descriptors are open by now, so this one is the lowest
        // free descriptor, and open() gives it.
        if (!openInPlaceOfClosed(fd)) {
            console::endProcess(1); // no console to say so on, and nothing opened yet
        }
    }
    descriptors::raiseOpenFileLimit();
}

} // namespace start_up
