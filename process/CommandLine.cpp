#include "process/CommandLine.hpp"

#include <cstdint>

namespace command_line {

bool parseCount(std::string_view text, int lowest, int highest, int &count) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    // The magnitude stops growing once it is out of every int's range, so
    // no number of digits can overflow it.
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        if (magnitude <= INT32_MAX) {
            magnitude = magnitude * 10 + (c - '0');
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < lowest || value > highest) {
        return false;
    }
    count = static_cast<int>(value);
    return true;
}

bool wantsHelp(int argc, char **argv) {
    if (argc < 2) {
        return false;
    }
    const std::string_view first = argv[1];
    return first == "--help" || first == "-h";
}

} // namespace command_line
