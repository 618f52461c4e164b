#include "process/WholeFile.hpp"

#include "process/Console.hpp"
#include "process/Descriptors.hpp"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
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

// The file that a write to `path` reaches: path itself, or where the
// symbolic links it names lead, the last of which need not exist yet.
// Relative links are read from the folder of the link. Gives up after as
// many links as the kernel follows, and returns the last name reached.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            break;
        }
        char target[4096];
        ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0 || static_cast<size_t>(length) == sizeof target) {
            break;
        }
        std::string next(target, static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        if (next.front() != '/' && slash != std::string::npos) {
            next = path.substr(0, slash + 1) + next;
        }
        path = std::move(next);
    }
    return path;
}

} // namespace

bool writeWhole(const std::string &name, std::string_view text, Existing existing) {
    // A result that is a link is written through it, and a file already
    // there keeps its mode, as a plain write in place would leave them.
    const std::string path = existing == Existing::Replace ? followLinks(name) : name;
    std::string temporary;
    descriptors::Fd file(createTemporary(path, temporary));
    if (file.get() < 0) {
        return false;
    }
    struct stat old {};
    bool done = true;
    if (existing == Existing::Replace && ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        done = ::fchmod(file.get(), old.st_mode & 07777) == 0;
    }
    done = done && console::writeAll(file.get(), text);
    // Closed here, whatever happened before, as its result counts too: a
    // write the file system put off may fail only now.
    done = ::close(file.release()) == 0 && done;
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
