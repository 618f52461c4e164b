// What both programs read from whoever starts them: a count, typed or given
// as an argument, and a request for the usage text.
#pragma once

#include <cstdint>
#include <string_view>

namespace command_line {

// The white space that separates words, in a typed line and in a file: the
// bytes that C's isspace takes in the "C" locale. EOF is none of them.
constexpr bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A word read a byte at a time as a whole decimal number: an optional sign
// first, then digits. The magnitude stops at the 32-bit bound of its sign,
// so that no number of digits can overflow it.
struct WholeNumber {
    std::int64_t magnitude = 0;
    bool negative = false;
    bool started = false; // a byte came
    bool digits = false;  // a digit came
    bool number = true;   // nothing but a sign first and digits came
    bool fits = true;     // within the 32-bit range of its sign
};

// Takes the next byte of the word.
constexpr void take(WholeNumber &n, int c) {
    const bool first = !n.started;
    n.started = true;
    if (first && (c == '+' || c == '-')) {
        n.negative = c == '-';
        return;
    }
    if (c < '0' || c > '9') {
        n.number = false;
        return;
    }
    if (!n.number) {
        return;
    }
    n.digits = true;
    const std::int64_t limit = n.negative ? -static_cast<std::int64_t>(INT32_MIN) : INT32_MAX;
    n.magnitude = n.magnitude * 10 + (c - '0');
    if (n.magnitude > limit) {
        n.fits = false;
        n.magnitude = limit;
    }
}

// The word's value, where it is a number that fits in 32 bits.
constexpr bool valueOf(const WholeNumber &n, std::int32_t &value) {
    if (!n.digits || !n.number || !n.fits) {
        return false;
    }
    value = static_cast<std::int32_t>(n.negative ? -n.magnitude : n.magnitude);
    return true;
}

// Reads text as a whole decimal number from lowest to highest: white space
// around it, an optional sign and digits, leading zeros taken as decimal.
// Returns false for anything else, trailing text and numbers out of range
// among them; count is then unchanged.
bool parseCount(std::string_view text, int lowest, int highest, int &count);

// True when the first argument asks for the usage text (--help or -h).
bool wantsHelp(int argc, char **argv);

} // namespace command_line
