// The process's descriptors: an owner for one, how many the process may
// have, and a table made big enough for them before any thread starts.
#pragma once

#include <string_view>

#include <utility>

namespace descriptors {

// Owns one descriptor and closes it when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const noexcept { return fd_; }
    // Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1) noexcept;
    // Gives the descriptor up, unclosed, to a caller that closes it itself.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Raises the soft limit of open files to the hard limit, so that a thousand
// connections fit where the default soft limit is 1024.
void raiseOpenFileLimit();

// Ends the process as a socket that cannot be made does: "Error
// initializing socket <error>" on standard output, then `reason`, which is
// empty or ends with a newline.
[[noreturn]] void dieWithoutSocket(int error, std::string_view reason = {});

// Ends the process, as a socket that cannot be made would, with
// "Error initializing socket 24" and a line that names the limit, when
// fewer than `extra` descriptors are free below the open-file limit (one
// open above it takes no slot): `count` of `what` ("listener", "bucket")
// would then fail one by one.
void requireOrDie(int extra, int count, const char *what);

// Grows the process's descriptor table, once, to hold at least `count`
// descriptors, as far as the limit allows. Call it before any thread
// starts.
//
// Only for speed: the kernel grows the table as descriptors are opened, and
// while threads share it each growth waits for every CPU to move on before
// the old table is freed (docs/performance.md, "The descriptor table sized
// before any thread starts").
void reserveTable(int count);

} // namespace descriptors
