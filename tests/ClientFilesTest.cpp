// Reading "numeros.txt" and the typed bucket count, and writing the result.
#include "client/Buckets.hpp"
#include "client/Files.hpp"
#include "tests/support/CountCases.hpp"
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace {

using namespace client;

std::string numbersText(int count, const std::string &separator = "\n") {
    std::string text;
    for (int k = 0; k < count; ++k) {
        // The separator follows the last number as well. With the default one, number k + 1 stands
        // on line k + 1, which the expected error positions rely on.
        text += std::to_string(k % 1000) + separator;
    }
    return text;
}

// readNumbers over an in-memory stream; `why` gets the problem's line.
bool readFrom(const std::string &text, std::vector<std::int32_t> &numbers, std::string *why = nullptr) {
    // readNumbers stores through a bare pointer, so the vector must have its full size beforehand.
    // The test inputs hold no -99, so one that remains marks a place that was not written.
    numbers.assign(kInputSize, -99);
    // The size is passed explicitly, so a zero byte inside the text is read like any other byte.
    // The cast only meets fmemopen's signature: mode "r" does not write to the buffer.
    std::FILE *in = ::fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (in == nullptr) { // fmemopen refuses an empty buffer on some systems
        in = std::fopen("/dev/null", "r");
    }
    InputProblem problem;
    bool ok = readNumbers(in, numbers.data(), kInputSize, problem);
    std::fclose(in);
    // The problem is described after a success too, and the tables then expect an empty line.
    if (why != nullptr) {
        *why = describeProblem(problem, kInputSize, "numeros.txt");
    }
    return ok;
}

struct InputCase {
    const char *name;
    std::string text;
    std::string why; // the problem's line; empty when every number is read
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class InputFiles : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputFiles, GiveAllNumbersOrSayWhatIsWrongAndWhere) {
    std::vector<std::int32_t> numbers;
    std::string why;
    // An empty expected line doubles as the expected return value, so a case cannot state the two
    // inconsistently.
    EXPECT_EQ(readFrom(GetParam().text, numbers, &why), GetParam().why.empty());
    EXPECT_EQ(why, GetParam().why);
}

const std::string kFull = numbersText(kInputSize);
const std::string kAllButLast = numbersText(kInputSize - 1);

// Blanks alone separate words, so "1,2,3" is a single bad word. A byte-order mark is skipped only
// when whole and at the very start; otherwise its bytes join the next word, as in "\xEF\xBB0",
// where the 0 is kFull's first number. The quoted word is cut after 24 characters, with "..."
// added, and unprintable bytes appear as hexadecimal escapes.
INSTANTIATE_TEST_SUITE_P(
    Table, InputFiles,
    ::testing::Values(
        InputCase{"exactlyEnough", kFull, ""},
        InputCase{"noFinalNewline", kFull.substr(0, kFull.size() - 1), ""},
        InputCase{"spacesTabsAndCrlf", numbersText(kInputSize, " \t\r\n"), ""},
        InputCase{"verticalTabsAndFormFeeds", numbersText(kInputSize, "\v\f"), ""},
        InputCase{"byteOrderMark", "\xEF\xBB\xBF" + kFull, ""},
        InputCase{"extraNumbersAndTextAfter", kFull + "12 13 not a number", ""},
        InputCase{"empty", "", "the file holds 0 numbers; 3500 are needed\n"},
        InputCase{"onlyWhitespace", " \n\t\n", "the file holds 0 numbers; 3500 are needed\n"},
        InputCase{"onlyAByteOrderMark", "\xEF\xBB\xBF", "the file holds 0 numbers; 3500 are needed\n"},
        InputCase{"oneNumber", "7\n", "the file holds 1 number; 3500 are needed\n"},
        InputCase{"oneShort", kAllButLast, "the file holds 3499 numbers; 3500 are needed\n"},
        InputCase{"halfAByteOrderMark", "\xEF\xBB" + kFull,
                  "numeros.txt:1: number 1, on line 1, is not a whole number: \"\\xEF\\xBB0\"\n"},
        InputCase{"byteOrderMarkNotFirst", "1 \xEF\xBB\xBF" + kFull,
                  "numeros.txt:1: number 2, on line 1, is not a whole number: \"\\xEF\\xBB\\xBF0\"\n"},
        InputCase{"wordNotANumber", "12\n\n x3 " + kFull,
                  "numeros.txt:3: number 2, on line 3, is not a whole number: \"x3\"\n"},
        InputCase{"numberWithTail", "12 3x " + kFull, "numeros.txt:1: number 2, on line 1, is not a whole number: \"3x\"\n"},
        InputCase{"commas", "1,2,3 " + kFull, "numeros.txt:1: number 1, on line 1, is not a whole number: \"1,2,3\"\n"},
        InputCase{"exponent", kAllButLast + "1e3", "numeros.txt:3500: number 3500, on line 3500, is not a whole number: \"1e3\"\n"},
        InputCase{"hexadecimal", "0x10 " + kFull, "numeros.txt:1: number 1, on line 1, is not a whole number: \"0x10\"\n"},
        InputCase{"loneSign", "12 - 5 " + kFull, "numeros.txt:1: number 2, on line 1, is not a whole number: \"-\"\n"},
        InputCase{"decimalPoint", "1.5 " + kFull, "numeros.txt:1: number 1, on line 1, is not a whole number: \"1.5\"\n"},
        InputCase{"beyond32Bits", "2147483648 " + kFull,
                  "numeros.txt:1: number 1, on line 1, does not fit in 32 bits: \"2147483648\"\n"},
        InputCase{"below32Bits", "-2147483649 " + kFull,
                  "numeros.txt:1: number 1, on line 1, does not fit in 32 bits: \"-2147483649\"\n"},
        InputCase{"farBeyondIsCutShort", "99999999999999999999999999999999 " + kFull,
                  "numeros.txt:1: number 1, on line 1, does not fit in 32 bits: \"999999999999999999999999...\"\n"},
        InputCase{"nulByte", std::string("5\0 ", 3) + kFull,
                  "numeros.txt:1: number 1, on line 1, is not a whole number: \"5\\x00\"\n"}),
    [](const ::testing::TestParamInfo<InputCase> &param) { return param.param.name; });

TEST(InputFile, KeepsValuesSignsAndOrder) {
    // Both ends of the 32-bit range must be taken, and a long run of leading zeros must not count
    // as overflow: the value decides, not the number of digits.
    std::string text = "-2147483648 +7 2147483647 -0 0000000000000000000000042\n" + kFull;
    std::vector<std::int32_t> numbers;
    ASSERT_TRUE(readFrom(text, numbers));
    EXPECT_EQ(numbers[0], INT_MIN);
    EXPECT_EQ(numbers[1], 7);
    EXPECT_EQ(numbers[2], INT_MAX);
    EXPECT_EQ(numbers[3], 0);
    EXPECT_EQ(numbers[4], 42);
    EXPECT_EQ(numbers[5], 0);
    // Five numbers come before kFull, so the last place, 3499, holds kFull's number at index 3494,
    // which is 494.
    EXPECT_EQ(numbers[kInputSize - 1], (kInputSize - 6) % 1000);
}

// The input read as the client reads it, from a path: the numbers of a
// file, or why it could not be opened.
TEST(InputFile, ReadFromItsPathOrSaysWhyItCannotBeOpened) {
    harness::TempDir dir;
    harness::writeFile(dir.file("numeros.txt"), numbersText(kInputSize));
    ::mkdir(dir.file("folder").c_str(), 0700);
    std::vector<std::int32_t> numbers(kInputSize, -99);
    InputProblem problem;
    ASSERT_TRUE(readInput(dir.file("numeros.txt").c_str(), numbers.data(), kInputSize, problem));
    EXPECT_EQ(numbers[kInputSize - 1], (kInputSize - 1) % 1000);
    const struct {
        const char *name;
        int error;
    } refused[] = {{"missing.txt", ENOENT}, {"folder", EISDIR}};
    // The same `problem` serves both refusals, so each call has to set the kind and the error
    // anew. A folder can be opened for reading and fails only when read, yet it must be reported
    // as CannotOpen with EISDIR.
    for (const auto &c : refused) {
        EXPECT_FALSE(readInput(dir.file(c.name).c_str(), numbers.data(), kInputSize, problem)) << c.name;
        EXPECT_EQ(problem.kind, InputProblem::Kind::CannotOpen) << c.name;
        EXPECT_EQ(problem.error, c.error) << c.name;
    }
}

TEST(InputFile, StopsReadingAfterTheLastNumber) {
    // kFull ends with a line feed, so the reader must take exactly that one byte after the last
    // number and leave "rest" in the stream.
    std::string text = kFull + "rest";
    std::FILE *in = ::fmemopen(text.data(), text.size(), "r");
    std::vector<std::int32_t> numbers(kInputSize);
    InputProblem problem;
    ASSERT_TRUE(readNumbers(in, numbers.data(), kInputSize, problem));
    // Larger than the four bytes expected, so a line feed left unread would show up as a fifth.
    char rest[8] = "";
    EXPECT_EQ(std::fread(rest, 1, sizeof rest, in), 4u);
    EXPECT_EQ(std::string(rest, 4), "rest");
    std::fclose(in);
}

// A stream that gives `text` and then fails with EIO instead of ending.
std::FILE *failingAfter(std::string &text) {
    // The stream's state: the text, which is borrowed and must outlive the stream, and the
    // position of the next byte to give.
    struct Source {
        std::string *text;
        size_t at = 0;
    };
    // Zeroed first, so the write and seek hooks stay null. The lambdas capture nothing, which lets
    // them convert to the plain function pointers needed here; their state comes through the
    // cookie.
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buffer, size_t size) -> ssize_t {
        auto *source = static_cast<Source *>(cookie);
        // Returning -1 makes the stream report an error, where 0 would mean a normal end of file.
        // This is reached only after the whole text has been given out.
        if (source->at == source->text->size()) {
            errno = EIO;
            return -1;
        }
        // Gives at most what the caller's buffer can take; a longer text is handed out over
        // several calls.
        size_t n = std::min(size, source->text->size() - source->at);
        std::memcpy(buffer, source->text->data() + source->at, n);
        source->at += n;
        return static_cast<ssize_t>(n);
    };
    io.close = [](void *cookie) {
        // fclose calls this hook, so closing the stream is what frees the Source allocated below.
        delete static_cast<Source *>(cookie);
        return 0;
    };
    return ::fopencookie(new Source{&text}, "r", io);
}

struct ReadErrorCase {
    const char *name;
    std::string text; // what the stream gives before it fails
};

void PrintTo(const ReadErrorCase &c, std::ostream *os) { *os << c.name; }

class ReadErrorOfInput : public ::testing::TestWithParam<ReadErrorCase> {};

// A read error is a read error wherever it comes: inside the last number
// it is not that number's end, and between two numbers it is not the end
// of a file that holds too few.
TEST_P(ReadErrorOfInput, IsAReadErrorAtTheNumberItCut) {
    // A local copy, because the stream keeps a pointer to the text and reads from it until it is
    // closed.
    std::string text = GetParam().text;
    std::FILE *in = failingAfter(text);
    std::vector<std::int32_t> numbers(kInputSize);
    InputProblem problem;
    EXPECT_FALSE(readNumbers(in, numbers.data(), kInputSize, problem));
    EXPECT_EQ(describeProblem(problem, kInputSize, "numeros.txt"),
              "numeros.txt:3500: the file could not be read at number 3500, on line 3500: Input/output error\n");
    std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadErrorOfInput,
    ::testing::Values(ReadErrorCase{"insideTheLastNumber", kAllButLast + "12"}, // where "123" would go on
                      ReadErrorCase{"betweenTwoNumbers", kAllButLast}),          // after a line feed
    [](const ::testing::TestParamInfo<ReadErrorCase> &param) { return param.param.name; });

// A line typed at the prompt: each form of a count, then a line feed, and
// what only a typed line can be (no line end, no input at all, lines
// before it).
struct TypedCase {
    std::string typed;
    bool valid;
    std::int32_t count;
};

void PrintTo(const TypedCase &c, std::ostream *os) { *os << '"' << c.typed << '"'; }

std::vector<TypedCase> typedCases() {
    // The second case shows that empty lines before the count are skipped, that blanks around it
    // and a leading zero are allowed, and that text on the following line does not matter.
    std::vector<TypedCase> all = {{"1", true, 1}, {"\n\n 04 \t\r\nrest", true, 4}, {"", false, 0}};
    for (const counts::CountCase &c : counts::cases()) {
        const bool valid = counts::takes(c, 1, kMaxBuckets);
        // The count is narrowed only for a valid case, where it lies between 1 and kMaxBuckets. A
        // refused case carries 0, which the test does not compare.
        all.push_back({c.text + "\n", valid, valid ? static_cast<std::int32_t>(c.count) : 0});
    }
    return all;
}

class TypedCounts : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedCounts, AcceptOneLineWithAnIntegerFromOneToAThousand) {
    std::string typed = GetParam().typed;
    // An empty text is read from /dev/null, which ends at once, since fmemopen may refuse a buffer
    // of size zero.
    std::FILE *in = typed.empty() ? std::fopen("/dev/null", "r")
                                  : ::fmemopen(typed.data(), typed.size(), "r");
    // Starts at a value that is not a valid count, so an accepted line must really have stored its
    // number.
    std::int32_t count = -1;
    EXPECT_EQ(readBucketCount(in, count), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(count, GetParam().count);
    }
    std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Table, TypedCounts, ::testing::ValuesIn(typedCases()));

TEST(ResultFile, HoldsOneNumberPerLineAndReplacesAnOldOne) {
    harness::TempDir dir;
    std::string path = dir.file("numeros_ordenados.txt");
    // The old text has 40 bytes and the new result 30, so writing over it without cutting the file
    // would leave a tail that the comparison below catches.
    harness::writeFile(path, "old content that is longer than the new\n");
    const std::int32_t numbers[] = {INT_MIN, -1, 0, 7, INT_MAX};
    ASSERT_TRUE(writeResult(path, numbers, 5));
    EXPECT_EQ(harness::readFile(path), "-2147483648\n-1\n0\n7\n2147483647\n");
    // The default-constructed iterator `{}` is the end of the listing, so the distance is the
    // number of entries in the folder. It does not list "." and "..".
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
        << "no temporary file is left behind";
}

TEST(ResultFile, FailureLeavesNothingBehind) {
    harness::TempDir dir;
    std::string path = dir.file("numeros_ordenados.txt");
    std::filesystem::create_directory(path); // a directory cannot be replaced by a file
    const std::int32_t numbers[] = {1, 2};
    EXPECT_FALSE(writeResult(path, numbers, 2));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // The one entry is the directory made above, so a temporary file left by the failed write
    // would raise the count to 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // Here the parent folder does not exist, so the write fails for want of a place to create a
    // file, not because something blocks the name.
    EXPECT_FALSE(writeResult(dir.file("missing/numeros_ordenados.txt"), numbers, 2));
}

} // namespace
