#include "process/WholeFile.hpp"

#include "process/Console.hpp"
#include "process/Descriptors.hpp"

#include <cerrno>
#include <cstdint>
#include <climits>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace whole_file {

namespace {

using descriptors::Fd;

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

// Writes text to a descriptor of ours and closes it, whose result counts
// too: a write the file system put off may fail only then.
bool writeAndClose(Fd &file, std::string_view text) {
    const bool written = console::writeAll(file.get(), text);
    const int error = errno;
    const bool closed = ::close(file.release()) == 0;
    if (!written) {
        errno = error;
    }
    return written && closed;
}

// Removes a file of ours, keeping the errno of the failure that led here.
void removeKeepingErrno(const std::string &path) {
    const int error = errno;
    ::unlink(path.c_str());
    errno = error;
}

// The path of the very file open on `fd`, described by `opened`, with no
// link left in it, as the kernel names it in /proc/self/fd; or "" where
// none is found (no /proc, or the file was moved or removed meanwhile).
// Read into the heap, not a buffer on the stack: the client's main thread
// may have little of it.
std::string realPathOf(int fd, const struct stat &opened) {
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    std::string real(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.c_str(), real.data(), real.size());
    if (length <= 0 || static_cast<size_t>(length) == real.size() || real.front() != '/') {
        return "";
    }
    real.resize(static_cast<size_t>(length));
    struct stat there {};
    if (::lstat(real.c_str(), &there) != 0 || there.st_dev != opened.st_dev || there.st_ino != opened.st_ino) {
        return "";
    }
    return real;
}

// Replaces the regular file at `real`, described by `old`, with one that
// holds text, through a temporary file beside it.
bool replaceRegular(const std::string &real, const struct stat &old, std::string_view text) {
    std::string temporary;
    Fd file(createTemporary(real, temporary));
    if (file.get() < 0) {
        return false;
    }
    // The owner first, as a change of owner clears the set-id bits. Only
    // root, or an owner giving the file a group of its own, may change it;
    // for anyone else the new file is theirs, as any file they make is.
    struct stat made {};
    if (::fstat(file.get(), &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
        const int kept = ::fchown(file.get(), old.st_uid, old.st_gid);
        static_cast<void>(kept);
    }
    const bool done = ::fchmod(file.get(), old.st_mode & 07777) == 0 && writeAndClose(file, text) &&
                      ::rename(temporary.c_str(), real.c_str()) == 0;
    if (!done) {
        removeKeepingErrno(temporary);
    }
    return done;
}

// Writes text to a new file at `path`, linked in whole under the name; fails
// with EEXIST where the name is taken, even by a link.
bool create(const std::string &path, std::string_view text) {
    std::string temporary;
    Fd file(createTemporary(path, temporary));
    if (file.get() < 0) {
        return false;
    }
    // link, unlike rename, fails where the name is taken.
    const bool done = writeAndClose(file, text) && ::link(temporary.c_str(), path.c_str()) == 0;
    removeKeepingErrno(temporary);
    return done;
}

bool replace(const std::string &name, std::string_view text) {
    // The kernel resolves the name, as a plain open would. A name that is
    // not there yet, or a link to one, is created by it too.
    bool created = false;
    Fd opened(::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    struct stat entry {};
    if (opened.get() < 0 && errno == ENOENT && ::lstat(name.c_str(), &entry) != 0 && errno == ENOENT) {
        // Nothing at all under the name, not even a link: the new file is
        // linked in whole under it, as a trace is. Only for speed: no empty
        // file to make first and rename over, which costs the file system
        // a flush of the new file's blocks (docs/performance.md, "Choices
        // made only for speed"). Should the name be taken meanwhile, it is
        // opened as below.
        if (create(name, text)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
        opened.reset(::open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    }
    if (opened.get() < 0 && errno == ENOENT) {
        opened.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
        created = opened.get() >= 0;
    }
    struct stat old {};
    if (opened.get() < 0 || ::fstat(opened.get(), &old) != 0) {
        return false;
    }
    if (!S_ISREG(old.st_mode)) {
        return writeAndClose(opened, text);
    }
    const std::string real = realPathOf(opened.get(), old);
    bool done = false;
    if (real.empty()) {
        // No path to put a whole new file under: written in place.
        done = ::ftruncate(opened.get(), 0) == 0 && writeAndClose(opened, text);
    } else {
        done = replaceRegular(real, old, text);
    }
    if (!done && created) {
        // A failed write leaves no file where there was none: the empty
        // file made above goes, if it is still that file.
        struct stat now {};
        const std::string &made = real.empty() ? name : real;
        if (::lstat(made.c_str(), &now) == 0 && now.st_dev == old.st_dev && now.st_ino == old.st_ino) {
            removeKeepingErrno(made);
        }
    }
    return done;
}

} // namespace

bool writeWhole(const std::string &path, std::string_view text, Existing existing) {
    return existing == Existing::Replace ? replace(path, text) : create(path, text);
}

} // namespace whole_file
