// What both programs read from whoever starts them: a count, typed or given
// as an argument, and a request for the usage text.
#pragma once

#include <string_view>

namespace command_line {

// The white space that separates words, in a typed line and in a file: the
// bytes that C's isspace takes in the "C" locale. EOF is none of them.
constexpr bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads text as a whole decimal number from lowest to highest: white space
// around it, an optional sign and digits, leading zeros taken as decimal.
// Returns false for anything else, trailing text and numbers out of range
// among them; count is then unchanged.
bool parseCount(std::string_view text, int lowest, int highest, int &count);

// True when the first argument asks for the usage text (--help or -h).
bool wantsHelp(int argc, char **argv);

} // namespace command_line
