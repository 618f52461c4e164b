#include "client/Files.hpp"

#include "client/Buckets.hpp"
#include "process/CommandLine.hpp"
#include "process/Console.hpp"
#include "process/WholeFile.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include <sys/stat.h>

namespace client {


namespace {

using command_line::isSpace;

// Reads the next word of `in` as a number into value, counting lines in
// `line`. The word is consumed whole, however long, but only its value and
// its first bytes are kept, so no input can make this allocate. `pending`
// holds bytes already taken from the stream that begin the word.
InputProblem::Kind readInteger(std::FILE *in, std::int32_t &value, long &line,
                               InputProblem &problem, std::string_view pending = {}) {
    auto next = [&] {
        if (!pending.empty()) {
            int byte = static_cast<unsigned char>(pending.front());
            pending.remove_prefix(1);
            return byte;
        }
        return getc_unlocked(in);
    };
    int c = next();
    while (isSpace(c)) {
        line += c == '\n';
        c = next();
    }
    problem.line = line;
    problem.length = 0;
    problem.cut = false;
    if (c == EOF) {
        return std::ferror(in) ? InputProblem::Kind::ReadError : InputProblem::Kind::TooFew;
    }
    auto keep = [&](int byte) {
        if (problem.length < sizeof problem.text) {
            problem.text[problem.length++] = static_cast<char>(byte);
        } else {
            problem.cut = true;
        }
    };
    command_line::WholeNumber number;
    while (c != EOF && !isSpace(c)) {
        keep(c);
        take(number, c);
        // A word longer than what is kept of it that can no longer be a
        // number is refused here, not read to its end, which a name that
        // leads to /dev/zero never has.
        if (problem.cut && (!number.number || !number.fits)) {
            break;
        }
        c = next();
    }
    line += c == '\n';
    // A read error ends the word as the end of the file would: the digits
    // before it may be only part of the number.
    if (std::ferror(in)) {
        return InputProblem::Kind::ReadError;
    }
    if (!number.digits || !number.number) {
        return InputProblem::Kind::NotANumber;
    }
    return valueOf(number, value) ? InputProblem::Kind::None : InputProblem::Kind::TooLarge;
}

// The bytes of text, those that are not printable ASCII written as \xHH.
std::string printable(std::string_view text) {
    std::string shown;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') {
            shown.push_back(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
        }
    }
    return shown;
}

} // namespace

std::FILE *openInput(const char *path) {
    std::FILE *in = std::fopen(path, "r");
    struct stat opened {};
    if (in != nullptr && ::fstat(fileno(in), &opened) == 0 && S_ISDIR(opened.st_mode)) {
        std::fclose(in);
        errno = EISDIR;
        return nullptr;
    }
    return in;
}

bool readInput(const char *path, std::int32_t *numbers, int count, InputProblem &problem) {
    std::FILE *in = openInput(path);
    if (in == nullptr) {
        problem = InputProblem{};
        problem.kind = InputProblem::Kind::CannotOpen;
        problem.error = errno;
        return false;
    }
    const bool complete = readNumbers(in, numbers, count, problem);
    std::fclose(in);
    return complete;
}

bool readNumbers(std::FILE *in, std::int32_t *numbers, int count, InputProblem &problem) {
    problem = InputProblem{};
    long line = 1;
    // A UTF-8 byte-order mark, which some editors put first, is not part of
    // the first number. Bytes that only begin like one begin its word.
    std::string_view pending;
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    char start[3];
    size_t taken = 0;
    int c = 0;
    while (taken < 3 && (c = getc_unlocked(in)) != EOF) {
        start[taken++] = static_cast<char>(c);
        if (start[taken - 1] != kByteOrderMark[taken - 1]) {
            break;
        }
    }
    if (taken < 3 || std::string_view(start, 3) != std::string_view(kByteOrderMark, 3)) {
        pending = std::string_view(start, taken);
    }
    for (int i = 0; i < count; ++i) {
        problem.kind = readInteger(in, numbers[i], line, problem, i == 0 ? pending : std::string_view{});
        if (problem.kind != InputProblem::Kind::None) {
            problem.position = i + 1;
            problem.error = problem.kind == InputProblem::Kind::ReadError ? errno : 0;
            return false;
        }
    }
    return true;
}

std::string describeProblem(const InputProblem &problem, int count, const char *file) {
    char line[512];
    const std::string found = printable({problem.text, problem.length});
    const char *more = problem.cut ? "..." : "";
    switch (problem.kind) {
    case InputProblem::Kind::None:
    case InputProblem::Kind::CannotOpen:
        return "";
    case InputProblem::Kind::NotANumber:
        std::snprintf(line, sizeof line, "%s:%ld: number %d, on line %ld, is not a whole number: \"%s%s\"\n", file,
                      problem.line, problem.position, problem.line, found.c_str(), more);
        break;
    case InputProblem::Kind::TooLarge:
        std::snprintf(line, sizeof line, "%s:%ld: number %d, on line %ld, does not fit in 32 bits: \"%s%s\"\n", file,
                      problem.line, problem.position, problem.line, found.c_str(), more);
        break;
    case InputProblem::Kind::TooFew:
        std::snprintf(line, sizeof line, "the file holds %d %s; %d are needed\n", problem.position - 1,
                      problem.position - 1 == 1 ? "number" : "numbers", count);
        break;
    case InputProblem::Kind::ReadError: {
        char buffer[128];
        const std::string_view why = console::describeError(problem.error, buffer);
        std::snprintf(line, sizeof line, "%s:%ld: the file could not be read at number %d, on line %ld: %.*s\n",
                      file, problem.line, problem.position, problem.line, static_cast<int>(why.size()), why.data());
        break;
    }
    }
    return line;
}

bool readBucketCount(std::FILE *in, std::int32_t &count, int hintFd, const char *hint) {
    int c = getc_unlocked(in);
    bool hinted = hintFd < 0;
    while (isSpace(c)) {
        if (c == '\n' && !hinted) {
            console::writeAll(hintFd, hint); // Enter pressed with nothing typed
            hinted = true;
        }
        c = getc_unlocked(in);
    }
    // The rest of the line, read to its end however long. Blanks at its end
    // are not kept, however many; of the rest only the first bytes are,
    // and a line whose words do not fit there is refused, as no count is
    // that long. Kept small: the main thread's stack may be as small as
    // `ulimit -s` makes it.
    char line[32];
    size_t length = 0;
    size_t blanks = 0; // blanks read since the last other byte, not yet kept
    bool fits = true;
    while (c != EOF && c != '\n') {
        if (isSpace(c)) {
            ++blanks;
        } else if (length + blanks < sizeof line) {
            std::fill_n(line + length, blanks, ' ');
            length += blanks;
            blanks = 0;
            line[length++] = static_cast<char>(c);
        } else {
            fits = false;
            break; // refused whatever follows, which may never end (/dev/zero)
        }
        c = getc_unlocked(in);
    }
    int value = 0;
    if (!fits || !command_line::parseCount({line, length}, 1, kMaxBuckets, value)) {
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
    return whole_file::writeWhole(path, text);
}

} // namespace client
