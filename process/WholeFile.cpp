#include "process/WholeFile.hpp"

#include "process/Console.hpp"
#include "process/Descriptors.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace whole_file {

namespace {

using descriptors::Fd;

// A folder held open as a descriptor, and the name of an entry in it. A
// rename of the folder, or a link put where it was, does not move what the
// descriptor holds: every later step names the entry relative to it.
struct Place {
    Fd folder;
    std::string name;
};

// The place of `path`: its folder, opened as a plain open of `path` would
// walk to it, and its last component.
bool placeOf(const std::string &path, Place &place) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    place.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return place.folder.get() >= 0;
}

// True while the entry at `place` is the very file `file` describes.
bool holds(const Place &place, const struct stat &file) {
    struct stat there {};
    return ::fstatat(place.folder.get(), place.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           there.st_dev == file.st_dev && there.st_ino == file.st_ino;
}

// The place where the file open on `fd`, described by `opened`, has its
// name: that of `path` itself where it names the file, with no link on the
// way; else the one the kernel names in /proc/self/fd. False where neither
// holds the file (a link and no /proc, or the file moved meanwhile).
bool pinnedPlace(const std::string &path, int fd, const struct stat &opened, Place &place) {
    if (placeOf(path, place) && holds(place, opened)) {
        return true;
    }
    // Read into the heap, not a buffer on the stack: the client's main
    // thread may have little of it.
    std::string real(PATH_MAX, '\0');
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real.data(), real.size());
    if (length <= 0 || static_cast<size_t>(length) == real.size() || real.front() != '/') {
        return false;
    }
    real.resize(static_cast<size_t>(length));
    return placeOf(real, place) && holds(place, opened);
}

// Holds back, while it lives, the signals that end a process by default
// and come from outside it (Ctrl-C, kill, a hang-up, a timer), so that
// one that comes while a file of this run's making has a name takes effect
// once that file is whole or gone. Faults of the thread itself (SIGSEGV
// and its kind) are left as they are; SIGKILL cannot be held.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        ::sigfillset(&held);
        for (int fault : {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS}) {
            ::sigdelset(&held, fault);
        }
        ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t before_{};
};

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

// Writes text into the regular file open on `file`, emptied first, as a
// plain write does.
bool writeInPlace(Fd &file, std::string_view text) {
    return ::ftruncate(file.get(), 0) == 0 && writeAndClose(file, text);
}

// Removes the entry `name` of `folder`, a temporary file of this run's
// making, keeping the errno of the failure that led here.
void removeKeepingErrno(const Fd &folder, const std::string &name) {
    const int error = errno;
    ::unlinkat(folder.get(), name.c_str(), 0);
    errno = error;
}

// Writes text into a file this run has just made under `path`, and where
// that fails removes it again, if the name still holds it. The errno of
// the failure stays.
bool writeMade(const std::string &path, Fd &file, std::string_view text) {
    struct stat made {};
    Place place;
    const bool pinned = ::fstat(file.get(), &made) == 0 && pinnedPlace(path, file.get(), made, place);
    if (writeAndClose(file, text)) {
        return true;
    }
    const int error = errno; // the write's, whatever the check below meets
    if (pinned && holds(place, made)) {
        ::unlinkat(place.folder.get(), place.name.c_str(), 0);
    }
    errno = error;
    return false;
}

// Creates a new file "<name>.XXXXXX" in the place's folder, X being
// letters and digits, that no one but its owner may open (mode 0600), and
// returns its descriptor, or -1 with errno set.
int createTemporary(const Place &place, std::string &temporary) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    std::uint64_t seed = static_cast<std::uint64_t>(t.tv_nsec) ^
                         (static_cast<std::uint64_t>(::getpid()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = place.name + ".XXXXXX";
        for (size_t k = temporary.size() - 6; k < temporary.size(); ++k) {
            seed = seed * 6364136223846793005U + 1442695040888963407U; // an LCG step
            temporary[k] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
        }
        int fd = ::openat(place.folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1; // errno is EEXIST
}

// The extended attributes of the file open on `fd`, its access list and
// security label among them: each name and value, in the order the kernel
// lists them. False where they cannot be read.
bool attributesOf(int fd, std::string &all) {
    all.clear();
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) {
        return size == 0 || errno == ENOTSUP; // none, or a file system that keeps none
    }
    std::string names(static_cast<size_t>(size), '\0');
    size = ::flistxattr(fd, names.data(), names.size());
    if (size < 0) {
        return false;
    }
    names.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        ssize_t length = ::fgetxattr(fd, name, nullptr, 0);
        std::string value(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        if (length < 0 || (length = ::fgetxattr(fd, name, value.data(), value.size())) < 0) {
            return false;
        }
        value.resize(static_cast<size_t>(length));
        all.append(name).append(1, '\0').append(std::to_string(length)).append(1, '\0').append(value);
    }
    return true;
}

// True where the folder of `place` may let a file made in it be renamed
// and removed: it is not append-only (chattr +a), as far as can be told.
bool folderLetsGo(const Place &place) {
    Fd listing(::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    return listing.get() < 0 || ::ioctl(listing.get(), FS_IOC_GETFLAGS, &flags) != 0 || (flags & FS_APPEND_FL) == 0;
}

// True where a new file can take the place of `old` and no one can tell
// them apart but by their text, as far as can be told before one is made:
// the old file has no other name, it is ours or we are root (who may give
// a file to anyone), and the folder lets a temporary go again.
bool mayReplace(const Place &place, const struct stat &old) {
    return old.st_nlink == 1 && (old.st_uid == ::geteuid() || ::geteuid() == 0) && folderLetsGo(place);
}

// Makes the temporary file open on `temporary` what the old file open on
// `opened`, described by `old`, is in all but its text: its owner and
// group first (a change of owner clears the set-id bits), then its mode.
// False where the file system or the user's rights refuse a step, or the
// two differ after it, in these or in their extended attributes.
bool makeAlike(int temporary, int opened, const struct stat &old) {
    struct stat made {};
    if (::fstat(temporary, &made) != 0) {
        return false;
    }
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(temporary, made.st_uid == old.st_uid ? static_cast<uid_t>(-1) : old.st_uid,
                 made.st_gid == old.st_gid ? static_cast<gid_t>(-1) : old.st_gid) != 0) {
        return false;
    }
    std::string theirs, ours;
    return ::fchmod(temporary, old.st_mode & 07777) == 0 && ::fstat(temporary, &made) == 0 &&
           made.st_uid == old.st_uid && made.st_gid == old.st_gid && made.st_mode == old.st_mode &&
           attributesOf(opened, theirs) && attributesOf(temporary, ours) && theirs == ours;
}

// Writes text over the regular file open on `opened`, described by `old`
// and named at `place`. Where a new file could not be told from it, the
// text goes to a private temporary file beside it, made like it, then
// renamed over it, so a reader sees the old text or the new, never part.
// Where the folder or the file system refuses a step of that (the
// temporary, its owner, group, mode or attributes, the rename), the file
// is written in place, as a plain write writes it. A full file system or
// a file-size limit fails and keeps the old file, as an editor refuses to
// write what it cannot first copy.
bool replaceWhole(const Place &place, const struct stat &old, Fd &opened, std::string_view text) {
    {
        HeldSignals held; // while the temporary has a name
        std::string temporary;
        Fd file(createTemporary(place, temporary));
        if (file.get() < 0 && (errno == ENOSPC || errno == EDQUOT)) {
            return false;
        }
        if (file.get() >= 0) {
            const bool alike = makeAlike(file.get(), opened.get(), old);
            if (alike && !writeAndClose(file, text)) {
                removeKeepingErrno(place.folder, temporary);
                return false;
            }
            const int folder = place.folder.get();
            if (alike && ::renameat(folder, temporary.c_str(), folder, place.name.c_str()) == 0) {
                return true;
            }
            removeKeepingErrno(place.folder, temporary);
        }
    }
    return writeInPlace(opened, text);
}

} // namespace

bool writeWhole(const std::string &path, std::string_view text, Existing existing) {
    {
        // A file made here: as a plain create makes it, with every
        // permission the kernel and the folder give, and written at once.
        HeldSignals held; // until it is whole or gone
        Fd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
        if (made.get() >= 0) {
            return writeMade(path, made, text);
        }
        if (errno != EEXIST || existing == Existing::Keep) {
            return false;
        }
    }
    // Something is under the name. Opened as fopen(path, "w") opens it,
    // with every check the kernel makes for an open that may create (a FIFO
    // or a file of another user in a sticky folder among them), but not
    // emptied: the old text stays until the new one is whole. A link to
    // nowhere gets its target made.
    struct stat target {};
    const bool dangling = ::stat(path.c_str(), &target) != 0 && errno == ENOENT;
    Fd opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat old {};
    if (opened.get() < 0 || ::fstat(opened.get(), &old) != 0) {
        return false;
    }
    if (!S_ISREG(old.st_mode)) {
        return writeAndClose(opened, text); // a device, a FIFO, a pipe, a terminal
    }
    if (dangling && old.st_size == 0 && old.st_uid == ::geteuid()) {
        HeldSignals held; // the link's target, made just now: whole or gone
        return writeMade(path, opened, text);
    }
    Place place;
    if (pinnedPlace(path, opened.get(), old, place) && mayReplace(place, old)) {
        return replaceWhole(place, old, opened, text);
    }
    return writeInPlace(opened, text);
}

} // namespace whole_file
