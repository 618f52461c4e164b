#include "process/WholeFile.hpp"

#include "process/Console.hpp"
#include "process/Descriptors.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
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

// The name under /proc of the file open on `fd`, a link to it.
std::string nameInProc(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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
    const ssize_t length = ::readlink(nameInProc(fd).c_str(), real.data(), real.size());
    if (length <= 0 || static_cast<size_t>(length) == real.size() || real.front() != '/') {
        return false;
    }
    real.resize(static_cast<size_t>(length));
    return placeOf(real, place) && holds(place, opened);
}

// Holds back, while it lives, the signals that end a process by default
// and come from outside it (Ctrl-C, kill, a hang-up, a timer), so that
// one that comes while a temporary file has a name takes effect once it
// is renamed or removed: it ends the process with the old file or the new
// one in place and nothing beside them. Faults of the thread itself
// (SIGSEGV and its kind) are left as they are; SIGKILL cannot be held.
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

// Removes a temporary file of ours, keeping the errno of the failure that
// led here.
void removeKeepingErrno(const Place &place, const std::string &temporary) {
    const int error = errno;
    ::unlinkat(place.folder.get(), temporary.c_str(), 0);
    errno = error;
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

// True for the errors of a file system that makes no hard links.
bool linksRefused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP;
}

// Puts the whole file `temporary` under the place's name, where nothing is
// under it: by a hard link, or where the file system makes none, by a
// rename that replaces nothing. Fails with EEXIST where the name is taken.
bool linkIn(const Place &place, const std::string &temporary) {
    const int folder = place.folder.get();
    if (::linkat(folder, temporary.c_str(), folder, place.name.c_str(), 0) == 0) {
        return true;
    }
    if (!linksRefused(errno)) {
        return false;
    }
    const int refused = errno;
    if (::renameat2(folder, temporary.c_str(), folder, place.name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        errno = refused; // neither way is there
    }
    return false;
}

// Writes text to a new file under the place's name, made whole before it
// has the name; fails with EEXIST where the name is taken, even by a link.
//
// The file is first made with no name at all (O_TMPFILE), so no one can
// open it, a kill leaves nothing, and it takes the mode a plain create
// gives (the umask, or the folder's default ACL), then linked in through
// /proc. Where the file system cannot (no O_TMPFILE, no hard links) or
// there is no /proc, a private temporary file beside the name is linked in
// instead.
bool create(const Place &place, std::string_view text) {
    Fd nameless(::openat(place.folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (nameless.get() >= 0) {
        if (!console::writeAll(nameless.get(), text)) {
            return false;
        }
        const std::string self = nameInProc(nameless.get());
        if (::linkat(AT_FDCWD, self.c_str(), place.folder.get(), place.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            return false;
        }
        nameless.reset(); // unlinked, and so gone
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false; // a folder the user may not write, a full file system...
    }
    HeldSignals held;
    std::string temporary;
    Fd file(createTemporary(place, temporary));
    if (file.get() < 0) {
        return false;
    }
    // The mode a plain create gives, where no ACL of the folder says
    // otherwise. Read by setting it back at once: the programs write their
    // files once their other threads have ended. Where the file system
    // keeps no such mode (FAT), the file stays private.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    static_cast<void>(::fchmod(file.get(), 0666 & ~mask));
    const bool done = writeAndClose(file, text) && linkIn(place, temporary);
    removeKeepingErrno(place, temporary); // gone already where it was renamed
    return done;
}

// How a replacement ended: done, failed (the old file as it was), or not
// possible here (the folder, the temporary's name or the rename refused),
// where the file is to be written in place instead.
enum class Replaced { Done, Failed, NotHere };

// True for the errors that say no whole replacement can be made here,
// though the file itself may be written: a temporary file the folder does
// not take, or a rename it refuses (a sticky folder, a file mounted on its
// own).
bool noTemporaryHere(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG || error == EINVAL;
}
bool noRenameHere(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY || error == EXDEV;
}

// Replaces the regular file at `place`, described by `old`, with one that
// holds text, through a temporary file beside it.
Replaced replaceRegular(const Place &place, const struct stat &old, std::string_view text) {
    HeldSignals held;
    std::string temporary;
    Fd file(createTemporary(place, temporary));
    if (file.get() < 0) {
        return noTemporaryHere(errno) ? Replaced::NotHere : Replaced::Failed;
    }
    // The owner first, as a change of owner clears the set-id bits. Only
    // root, or an owner giving the file a group of its own, may change it;
    // for anyone else the new file is theirs, as any file they make is.
    // The mode then opens it to whom the old one was open to, no one else.
    struct stat made {};
    if (::fstat(file.get(), &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
        const int kept = ::fchown(file.get(), old.st_uid, old.st_gid);
        static_cast<void>(kept);
    }
    const bool written = ::fchmod(file.get(), old.st_mode & 07777) == 0 && writeAndClose(file, text);
    if (written && ::renameat(place.folder.get(), temporary.c_str(), place.folder.get(), place.name.c_str()) == 0) {
        return Replaced::Done;
    }
    removeKeepingErrno(place, temporary);
    return written && noRenameHere(errno) ? Replaced::NotHere : Replaced::Failed;
}

bool replace(const std::string &path, std::string_view text) {
    struct stat entry {};
    const bool nothing = ::lstat(path.c_str(), &entry) != 0 && errno == ENOENT;
    bool absent = false; // the open below makes the file
    if (nothing) {
        // Nothing at all under the name, not even a link: the new file is
        // linked in whole under it, as a trace is. Only for speed: no empty
        // file to make first and rename over, which costs the file system
        // a flush of the new file's blocks (docs/performance.md, "A result
        // where there was none linked in whole").
        Place place;
        if (!placeOf(path, place)) {
            return false;
        }
        if (create(place, text)) {
            return true;
        }
        // Taken meanwhile, or a file system on which nothing can be linked
        // in whole: opened as below.
        if (errno != EEXIST && !linksRefused(errno)) {
            return false;
        }
        absent = errno != EEXIST;
    } else if (S_ISLNK(entry.st_mode)) {
        struct stat target {};
        absent = ::stat(path.c_str(), &target) != 0 && errno == ENOENT; // a dangling link
    }
    // Opened as fopen(path, "w") opens it, with every check the kernel
    // makes for an open that may create (a FIFO or a file of another user
    // in a sticky folder among them), but not emptied: the old text stays
    // until the new one is whole.
    Fd opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat old {};
    if (opened.get() < 0 || ::fstat(opened.get(), &old) != 0) {
        return false;
    }
    if (!S_ISREG(old.st_mode)) {
        return writeAndClose(opened, text);
    }
    Place place;
    const bool pinned = pinnedPlace(path, opened.get(), old, place);
    Replaced replaced = pinned ? replaceRegular(place, old, text) : Replaced::NotHere;
    if (replaced == Replaced::NotHere) {
        // No whole replacement can be made: written in place, as a plain
        // open for writing writes it.
        replaced = ::ftruncate(opened.get(), 0) == 0 && writeAndClose(opened, text) ? Replaced::Done
                                                                                  : Replaced::Failed;
    }
    // A failed write leaves no file where there was none: the empty file
    // made above goes, if it is still that file. The failure's errno stays.
    const int error = errno;
    if (replaced == Replaced::Failed && absent && old.st_size == 0 && pinned && holds(place, old)) {
        ::unlinkat(place.folder.get(), place.name.c_str(), 0);
    }
    errno = error;
    return replaced == Replaced::Done;
}

} // namespace

bool writeWhole(const std::string &path, std::string_view text, Existing existing) {
    if (existing == Existing::Replace) {
        return replace(path, text);
    }
    Place place;
    return placeOf(path, place) && create(place, text);
}

} // namespace whole_file
