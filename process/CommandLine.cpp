/*
 * Trims a word and folds its bytes through take() and valueOf() into a bounded count; separately
 * checks for a help flag.
 */
#include "process/CommandLine.hpp"

namespace command_line {

bool parseCount(std::string_view text, int lowest, int highest, int &count) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    WholeNumber number;
    // Inner white space, as in "1 2", makes take() clear `number`, so valueOf() refuses it.
    for (char c : text) {
        take(number, static_cast<unsigned char>(c));
    }
    std::int32_t value = 0;
    // Blank text ends here too: no digit came.
    if (!valueOf(number, value) || value < lowest || value > highest) {
        return false;
    }
    count = value;
    return true;
}

bool wantsHelp(int argc, char **argv) {
    // With argc 1, argv[1] is null, which a string_view cannot be built from.
    if (argc < 2) {
        return false;
    }
    const std::string_view first = argv[1];
    return first == "--help" || first == "-h";
}

} // namespace command_line
