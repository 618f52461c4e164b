#include "process/Console.hpp"

#include "process/Bytes.hpp"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


namespace console {

bool writeAll(int fd, std::string_view text) {
    return bytes::writen(fd, text.data(), text.size()) == bytes::Transfer::Done;
}

std::string_view vformat(char (&small)[256], std::string &large, const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    std::string_view text;
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        text = std::string_view(small, static_cast<size_t>(length));
    } else if (length >= 0) {
        large.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(large.data(), large.size(), format, again);
        large.pop_back(); // the terminating zero
        text = large;
    }
    va_end(again);
    return text;
}

namespace {

void vsay(int fd, const char *format, va_list args) {
    // Keep errno as the caller left it: a failure message may be followed by
    // code that still reads it.
    int saved = errno;
    char small[256];
    std::string large;
    writeAll(fd, vformat(small, large, format, args));
    errno = saved;
}

} // namespace

void say(int fd, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsay(fd, format, args);
    va_end(args);
}

std::string_view describeError(int error, char (&buffer)[128]) {
    // The GNU strerror_r returns a pointer that may or may not be buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::string_view whyEnded(const bytes::Transfer &transfer, char (&buffer)[128]) {
    return transfer == bytes::Transfer::Closed ? std::string_view("connection closed early")
                                               : describeError(transfer.error, buffer);
}

[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

namespace {

// Set by the first thread that ends the process with a failure.
std::atomic_flag ending = ATOMIC_FLAG_INIT;

} // namespace

[[noreturn]] void die(int fd, const char *format, ...) {
    // One failure, one message: threads that meet the same failure at once
    // (a limit hit by every listener, a server gone for every worker) leave
    // the telling to the first, and wait for the end it brings.
    if (ending.test_and_set()) {
        for (;;) {
            ::pause();
        }
    }
    va_list args;
    va_start(args, format);
    vsay(fd, format, args);
    va_end(args);
    endProcess(1);
}

namespace {

thread_local Place here;

} // namespace

void setPlace(const Place &place) { here = place; }

const Place &place() { return here; }

[[noreturn]] void dieWhere(int fd, std::string_view line, std::string_view why, std::string_view then) {
    char where[64];
    if (here.address[0] != '\0') {
        std::snprintf(where, sizeof where, "%s %d: %s port %d", here.side, here.index, here.address, here.port);
    } else {
        std::snprintf(where, sizeof where, "%s %d: port %d", here.side, here.index, here.port);
    }
    die(fd, "%.*s%s: %.*s%s%.*s\n", static_cast<int>(line.size()), line.data(), where,
        static_cast<int>(why.size()), why.data(), then.empty() ? "" : "; ", static_cast<int>(then.size()),
        then.data());
}

[[noreturn]] void dieBecause(int fd, int error, const char *what, const char *format, ...) {
    char small[256];
    std::string large;
    va_list args;
    va_start(args, format);
    const std::string_view line = vformat(small, large, format, args);
    va_end(args);
    char buffer[128];
    const std::string_view why = describeError(error, buffer);
    die(fd, "%.*s%s: %.*s\n", static_cast<int>(line.size()), line.data(), what, static_cast<int>(why.size()),
        why.data());
}

} // namespace console
