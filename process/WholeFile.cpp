#include "WholeFile.hpp"

#include "Console.hpp"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace files {

bool writeWhole(const std::string &path, std::string_view text) {
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool done = ::fchmod(fd, 0666 & ~mask) == 0 && console::writeAll(fd, text);
    done = ::close(fd) == 0 && done; // closed whatever happened before
    done = done && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!done) {
        int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
    }
    return done;
}

} // namespace files
