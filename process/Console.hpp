// Console output that stays whole when threads write at the same time and
// survives an immediate process exit: every message is formatted first and
// then handed to the kernel in a single write.
#pragma once

#include <string_view>

#include <unistd.h>

namespace console {

constexpr int kOut = STDOUT_FILENO;
constexpr int kErr = STDERR_FILENO;

// Writes all of text to fd, restarting after short or interrupted writes.
// Returns false if the descriptor refused it.
bool writeAll(int fd, std::string_view text);

// printf-style message to fd, written with one call.
void say(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The text perror would write for errno value error, without the prefix.
std::string_view describeError(int error, char (&buffer)[128]);

// Makes the standard streams safe whatever started the program; call it
// before anything is opened. It puts /dev/null on each of the descriptors
// 0, 1 and 2 that is closed: sockets and files take the lowest free
// descriptor, and one of them could otherwise become descriptor 1 and
// receive the console's lines. And it ignores SIGPIPE and SIGXFSZ for the
// whole process: a console whose reader has gone loses its lines instead of
// ending every bucket with the signal, and a file that would grow past the
// file-size limit (ulimit -f) fails to be written, with EFBIG, instead of
// ending the program.
void guardStandardStreams();

// Ends the whole process at once, from any thread: standard streams are
// flushed, static destructors are not run under live threads.
[[noreturn]] void endProcess(int status);

// say() followed by endProcess(1). Only the first thread to call it
// speaks: any other that calls it meanwhile waits, silent, for the end.
[[noreturn]] __attribute__((format(printf, 2, 3))) void die(int fd, const char *format, ...);

} // namespace console
