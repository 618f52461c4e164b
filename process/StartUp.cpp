#include "process/StartUp.hpp"

#include "process/Console.hpp"
#include "process/Descriptors.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace start_up {

void prepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lower descriptors are open by now, so this one is the lowest
        // free descriptor, and open() gives it.
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null != fd) {
            console::endProcess(1); // no console to say so on, and nothing opened yet
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    descriptors::raiseOpenFileLimit();
}

} // namespace start_up
