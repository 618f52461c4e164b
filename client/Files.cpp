#include "Files.hpp"

#include "Buckets.hpp"
#include "WholeFile.hpp"

#include <charconv>
#include <cstdint>


namespace {

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads one word and converts it. The word is consumed whole, however long,
// but only its value is kept, so no input can make this allocate.
bool readInteger(std::FILE *in, std::int32_t &value) {
    int c = getc_unlocked(in);
    while (isSpace(c)) {
        c = getc_unlocked(in);
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc_unlocked(in);
    }
    std::int64_t magnitude = 0;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    bool digits = false;
    bool fits = true;
    while (c != EOF && !isSpace(c)) {
        if (c < '0' || c > '9') {
            return false;
        }
        digits = true;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            fits = false;
            magnitude = limit; // keeps the arithmetic bounded for long words
        }
        c = getc_unlocked(in);
    }
    // A read error ends the word as the end of the file would: the digits
    // before it may be only part of the number.
    if (!digits || !fits || std::ferror(in)) {
        return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

} // namespace

bool readNumbers(std::FILE *in, std::int32_t *numbers, int count) {
    for (int i = 0; i < count; ++i) {
        if (!readInteger(in, numbers[i])) {
            return false;
        }
    }
    return true;
}

bool readBucketCount(std::FILE *in, std::int32_t &count) {
    std::int32_t value = 0;
    if (!readInteger(in, value) || value < 1 || value > kMaxBuckets) {
        return false;
    }
    count = value;
    return true;
}

bool writeResult(const std::string &path, const std::int32_t *numbers, int count) {
    std::string text;
    text.reserve(static_cast<size_t>(count) * 12);
    for (int i = 0; i < count; ++i) {
        char digits[12];
        auto end = std::to_chars(digits, digits + sizeof digits, numbers[i]).ptr;
        text.append(digits, end);
        text.push_back('\n');
    }
    return files::writeWhole(path, text);
}
