// What both programs read from whoever starts them: a count, typed or given
// as an argument, and a request for the usage text.
#pragma once

#include <string_view>

namespace command_line {

// Reads text as a whole decimal number from lowest to highest: white space
// around it, an optional sign and digits, leading zeros taken as decimal.
// Returns false for anything else, trailing text and numbers out of range
// among them; count is then unchanged.
bool parseCount(std::string_view text, int lowest, int highest, int &count);

// True when the first argument asks for the usage text (--help or -h).
bool wantsHelp(int argc, char **argv);

} // namespace command_line
