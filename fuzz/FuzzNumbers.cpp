// Any bytes as "numeros.txt": the reader gives 3500 numbers that agree with
// a plain tokenizer, or refuses the file with a one-line reason; it never
// reads past the last number it needs.
#include "client/Buckets.hpp"
#include "client/Files.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace client;

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The reference: split on white space, convert each word on its own.
// Returns whether the first kInputSize words are all 32-bit integers, and
// where the last of them ends.
bool reference(const std::string &text, std::vector<std::int32_t> &numbers, size_t &end) {
    size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0; // a byte-order mark first is skipped
    while (numbers.size() < static_cast<size_t>(kInputSize)) {
        while (at < text.size() && isSpace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        size_t start = at;
        while (at < text.size() && !isSpace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
        std::string word = text.substr(start, at - start);
        size_t digits = word.empty() || (word[0] != '+' && word[0] != '-') ? 0 : 1;
        if (digits == word.size()) {
            return false;
        }
        for (size_t k = digits; k < word.size(); ++k) {
            if (!std::isdigit(static_cast<unsigned char>(word[k]))) {
                return false;
            }
        }
        // Leading zeros aside, a 32-bit number has at most 10 digits.
        size_t first = word.find_first_not_of('0', digits);
        if (first != std::string::npos && word.size() - first > 10) {
            return false;
        }
        long long value = std::strtoll(word.c_str(), nullptr, 10);
        if (value < INT32_MIN || value > INT32_MAX) {
            return false;
        }
        numbers.push_back(static_cast<std::int32_t>(value));
    }
    end = at;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::int32_t> expected;
    size_t end = 0;
    bool valid = reference(text, expected, end);

    // fmemopen wants at least one byte; an empty file reads like /dev/null.
    std::FILE *in = text.empty() ? std::fopen("/dev/null", "r")
                                 : ::fmemopen(text.data(), text.size(), "r");
    if (in == nullptr) {
        std::abort();
    }
    std::vector<std::int32_t> numbers(kInputSize);
    InputProblem problem;
    bool complete = readNumbers(in, numbers.data(), kInputSize, problem);
    long position = std::ftell(in);
    std::fclose(in);

    if (complete != valid) {
        std::abort();
    }
    // A refusal always says why, in one line.
    if (!complete) {
        std::string why = describeProblem(problem, kInputSize, "numeros.txt");
        if (why.empty() || why.back() != '\n' || why.find('\n') != why.size() - 1) {
            std::abort();
        }
    }
    if (complete) {
        if (numbers != expected) {
            std::abort();
        }
        // The reader stops right after the separator that ends the last word.
        if (position < 0 || static_cast<size_t>(position) > end + 1) {
            std::abort();
        }
    }
    return 0;
}
