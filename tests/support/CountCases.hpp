// The forms of a count, one list for every level that reads one: the
// parser itself, the client's typed line, and both programs as a user runs
// them. Each level takes a form or refuses it as its own range says.
#pragma once

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace counts {

struct CountCase {
    std::string text;
    bool whole;      // a whole number at all, whatever the range
    long long count; // its value, when whole
    bool programs;   // also run as a user would, against the programs
};

inline void PrintTo(const CountCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

// Whether a level with the range lo .. hi takes the case.
inline bool takes(const CountCase &c, long long lo, long long hi) { return c.whole && c.count >= lo && c.count <= hi; }

inline std::string blanksAfter(const std::string &text, char blank) { return std::string(text).append(40, blank); }

inline const std::vector<CountCase> &cases() {
    static const std::vector<CountCase> all = {
        // Taken, with blanks around it, a plus sign, leading zeros.
        {"0", true, 0, true},
        {"-0", true, 0, false},
        {" +00 ", true, 0, true},
        {"2", true, 2, false},
        {"+2", true, 2, true},
        {" 2 ", true, 2, true},
        {"02", true, 2, true},
        {"\t+002", true, 2, true},
        {blanksAfter("2", ' '), true, 2, true},
        {"4", true, 4, false},
        {"007", true, 7, false},
        {"08", true, 8, false},
        {"+4", true, 4, false},
        {" 4", true, 4, false},
        {"4 ", true, 4, false},
        {"\t 4 \r\n", true, 4, false},
        {"1000", true, 1000, false},
        {"1001", true, 1001, true},
        {"60536", true, 60536, false},
        {"0000000000000000000000060536", true, 60536, false},
        {"60537", true, 60537, true},
        {"70000", true, 70000, true},
        {"-3", true, -3, true},
        // Refused at every level: no whole number that fits.
        {"99999999999999999999", false, 0, true},
        {"", false, 0, true},
        {"  ", false, 0, false},
        {"+", false, 0, true},
        {"+-4", false, 0, false},
        {"-+4", false, 0, false},
        {"++4", false, 0, false},
        {"--0", false, 0, false},
        {"4+", false, 0, false},
        {"abc", false, 0, true},
        {"4x", false, 0, true},
        {"4 5", false, 0, true},
        {"4.0", false, 0, false},
        {"0x10", false, 0, false},
        // A word after more blanks than a typed line keeps is still a word.
        {blanksAfter("4", ' ') + "9", false, 0, false},
        {blanksAfter("4", '\t') + "x", false, 0, false},
    };
    return all;
}

// The cases run as a user would, against the programs.
inline std::vector<CountCase> programCases() {
    std::vector<CountCase> some;
    std::copy_if(cases().begin(), cases().end(), std::back_inserter(some), [](const CountCase &c) { return c.programs; });
    return some;
}

} // namespace counts
