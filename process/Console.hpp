// Console output that stays whole when threads write at the same time and
// survives an immediate process exit: every message is formatted first and
// then handed to the kernel in a single write.
#pragma once

#include "process/Bytes.hpp"

#include <cstdarg>
#include <string>
#include <string_view>

#include <unistd.h>

namespace console {

constexpr int kOut = STDOUT_FILENO;
constexpr int kErr = STDERR_FILENO;

// Writes all of text to fd, restarting after short or interrupted writes.
// Returns false if the descriptor refused it.
bool writeAll(int fd, std::string_view text);

// printf-style text formatted once into `small`, or, where it does not fit
// there, again into `large`: a view of whichever holds it, empty if the
// format fails.
std::string_view vformat(char (&small)[256], std::string &large, const char *format, va_list args);

// printf-style message to fd, written with one call.
void say(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The text perror would write for errno value error, without the prefix.
std::string_view describeError(int error, char (&buffer)[128]);

// Why a transfer of bytes that is not Done ended, as a message's line says
// it: "connection closed early" where the peer ended the stream, and the
// system's text for its error otherwise, put together in `buffer`.
std::string_view whyEnded(const bytes::Transfer &transfer, char (&buffer)[128]);

// Ends the whole process at once, from any thread: standard streams are
// flushed, static destructors are not run under live threads.
[[noreturn]] void endProcess(int status);

// say() followed by endProcess(1). Only the first thread to call it
// speaks: any other that calls it meanwhile waits, silent, for the end.
[[noreturn]] __attribute__((format(printf, 2, 3))) void die(int fd, const char *format, ...);

// die() with the formatted line, then a line that names `what` (a file, a
// port) and the system's reason for `error`, as in
// "numeros.txt: No such file or directory".
[[noreturn]] __attribute__((format(printf, 4, 5))) void dieBecause(int fd, int error, const char *what,
                                                                   const char *format, ...);

// Where a bucket's worker or a listener works, for the second line of a
// failure that ends the process: the thread's own, set once where it
// begins.
struct Place {
    const char *side = nullptr; // "bucket" or "listener"; null on a main thread
    int index = 0;
    char address[16] = {};      // the peer's dotted IPv4 address, where the line names one
    int port = 0;
    int buckets = 0;            // how many buckets the client exchanges in all
};
void setPlace(const Place &place);
const Place &place(); // the calling thread's

// die() with `line` (ending with a newline), then a line of where the
// calling thread works, `why` and, where it is not empty, what to do:
// "bucket 1: 127.0.0.1 port 5001: Connection refused; is ...",
// "listener 1: port 5001: Broken pipe; the client went away ...".
[[noreturn]] void dieWhere(int fd, std::string_view line, std::string_view why, std::string_view then = {});

} // namespace console
