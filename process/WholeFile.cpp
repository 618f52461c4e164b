#include "WholeFile.hpp"

#include "Console.hpp"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace files {

namespace {

// Creates a new file "<path>.XXXXXX", X being letters and digits, with the
// mode a plain create gives (0666 less the umask), and returns its
// descriptor, or -1 with errno set.
int createTemporary(const std::string &path, std::string &temporary) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    std::uint64_t seed = static_cast<std::uint64_t>(t.tv_nsec) ^
                         (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".XXXXXX";
        for (size_t k = temporary.size() - 6; k < temporary.size(); ++k) {
            seed = seed * 6364136223846793005U + 1442695040888963407U; // an LCG step
            temporary[k] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1; // errno is EEXIST
}

} // namespace

bool writeWhole(const std::string &path, std::string_view text, Existing existing) {
    std::string temporary;
    int fd = createTemporary(path, temporary);
    if (fd < 0) {
        return false;
    }
    bool done = console::writeAll(fd, text);
    done = ::close(fd) == 0 && done; // closed whatever happened before
    if (existing == Existing::Replace) {
        done = done && ::rename(temporary.c_str(), path.c_str()) == 0;
    } else {
        // link, unlike rename, fails where the name is taken.
        done = done && ::link(temporary.c_str(), path.c_str()) == 0;
    }
    if (!done || existing == Existing::Keep) {
        int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
    }
    return done;
}

} // namespace files
