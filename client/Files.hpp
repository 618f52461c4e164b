// Reading what the user gives the client, the typed bucket count and
// "numeros.txt", and writing the result.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace client {

// Why an input file was refused, and where.
struct InputProblem {
    enum class Kind {
        None,
        NotANumber, // a word that is not a decimal integer with an optional sign
        TooLarge,   // a number that does not fit in 32 bits
        TooFew,     // the file ends before the last number needed
        ReadError,  // the file could not be read
        CannotOpen, // the file could not be opened
    };
    Kind kind = Kind::None;
    int position = 0;   // the number's count from 1: for TooFew, one past the last there is
    long line = 0;      // the line the word begins on, from 1
    int error = 0;      // errno, for ReadError and CannotOpen
    char text[24] = {}; // the word's first bytes, as found
    size_t length = 0;  // how many of text there are
    bool cut = false;   // the word is longer than text
};

// Opens the input file at `path` for reading, as fopen(path, "r") does,
// but refuses a directory, which fopen opens, with EISDIR. Returns nullptr,
// with errno set, on failure.
std::FILE *openInput(const char *path);

// Opens the input file at `path` (openInput) and reads its first `count`
// numbers (readNumbers). Returns false, and says why in problem, if it
// cannot be opened (CannotOpen, with errno) or does not hold them.
bool readInput(const char *path, std::int32_t *numbers, int count, InputProblem &problem);

// Reads the first `count` white-space-separated words of `in` into numbers.
// Each must be a decimal integer with an optional sign that fits in 32 bits.
// A UTF-8 byte-order mark at the very start is skipped. Returns false if
// there are fewer, if one is anything else, or on a read error, and says
// which in problem. Nothing after the last number needed is read.
bool readNumbers(std::FILE *in, std::int32_t *numbers, int count, InputProblem &problem);

// One line, ending with a line feed, that tells what the problem of `file`
// (other than CannotOpen),
// which should hold `count` numbers, is and where: the number's position
// and line, and the start of its text, after "<file>:<line>: " as compilers
// write it, for an editor to jump to; or how many numbers the file holds.
std::string describeProblem(const InputProblem &problem, int count, const char *file);

// Reads the bucket count from `in`: after any white space, the rest of that
// line, as command_line::parseCount reads a count from 1 to kMaxBuckets.
// Blanks at the end of the line may be as many as they are. An empty line
// before it has `hint` written to `hintFd` (where it is not -1), once, and
// the count still awaited.
// Returns false for anything else, including no input at all.
bool readBucketCount(std::FILE *in, std::int32_t &count, int hintFd = -1, const char *hint = "");

// Writes numbers[0 .. count-1], one per line, to `path`, as
// whole_file::writeWhole writes a file: an earlier file of the user's own
// is replaced whole or not at all, one that a new file could not stand in
// for is written in place. Returns false, with errno set, on failure.
bool writeResult(const std::string &path, const std::int32_t *numbers, int count);

} // namespace client
