// Reading "numeros.txt" and the typed bucket count, and writing the result.
#include "Buckets.hpp"
#include "Files.hpp"
#include "Harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string numbersText(int count, const std::string &separator = "\n") {
    std::string text;
    for (int k = 0; k < count; ++k) {
        text += std::to_string(k % 1000) + separator;
    }
    return text;
}

// readNumbers over an in-memory stream.
bool readFrom(const std::string &text, std::vector<std::int32_t> &numbers) {
    numbers.assign(kInputSize, -99);
    std::FILE *in = ::fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (in == nullptr) { // fmemopen refuses an empty buffer on some systems
        in = std::fopen("/dev/null", "r");
    }
    bool ok = readNumbers(in, numbers.data(), kInputSize);
    std::fclose(in);
    return ok;
}

struct InputCase {
    const char *name;
    std::string text;
    bool complete;
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class InputFiles : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputFiles, GiveAllNumbersOrTheReadError) {
    std::vector<std::int32_t> numbers;
    EXPECT_EQ(readFrom(GetParam().text, numbers), GetParam().complete);
}

const std::string kFull = numbersText(kInputSize);
const std::string kAllButLast = numbersText(kInputSize - 1);

INSTANTIATE_TEST_SUITE_P(
    Table, InputFiles,
    ::testing::Values(InputCase{"exactlyEnough", kFull, true},
                      InputCase{"noFinalNewline", kFull.substr(0, kFull.size() - 1), true},
                      InputCase{"spacesTabsAndCrlf", numbersText(kInputSize, " \t\r\n"), true},
                      InputCase{"extraNumbersAndTextAfter", kFull + "12 13 not a number", true},
                      InputCase{"empty", "", false},
                      InputCase{"onlyWhitespace", " \n\t\n", false},
                      InputCase{"oneShort", kAllButLast, false},
                      InputCase{"wordNotANumber", "12 x3 " + kFull, false},
                      InputCase{"numberWithTail", "12 3x " + kFull, false},
                      InputCase{"loneSign", "12 - 5 " + kFull, false},
                      InputCase{"decimalPoint", "1.5 " + kFull, false},
                      InputCase{"beyond32Bits", "2147483648 " + kFull, false},
                      InputCase{"below32Bits", "-2147483649 " + kFull, false},
                      InputCase{"farBeyond", "99999999999999999999999 " + kFull, false},
                      InputCase{"badLastNumber", kAllButLast + "7e", false},
                      InputCase{"nulByte", std::string("5\0 ", 3) + kFull, false}),
    [](const ::testing::TestParamInfo<InputCase> &param) { return param.param.name; });

TEST(InputFile, KeepsValuesSignsAndOrder) {
    std::string text = "-2147483648 +7 2147483647 -0 0000000000000000000000042\n" + kFull;
    std::vector<std::int32_t> numbers;
    ASSERT_TRUE(readFrom(text, numbers));
    EXPECT_EQ(numbers[0], INT_MIN);
    EXPECT_EQ(numbers[1], 7);
    EXPECT_EQ(numbers[2], INT_MAX);
    EXPECT_EQ(numbers[3], 0);
    EXPECT_EQ(numbers[4], 42);
    EXPECT_EQ(numbers[5], 0);
    EXPECT_EQ(numbers[kInputSize - 1], (kInputSize - 6) % 1000);
}

TEST(InputFile, StopsReadingAfterTheLastNumber) {
    std::string text = kFull + "rest";
    std::FILE *in = ::fmemopen(text.data(), text.size(), "r");
    std::vector<std::int32_t> numbers(kInputSize);
    ASSERT_TRUE(readNumbers(in, numbers.data(), kInputSize));
    char rest[8] = "";
    EXPECT_EQ(std::fread(rest, 1, sizeof rest, in), 4u);
    EXPECT_EQ(std::string(rest, 4), "rest");
    std::fclose(in);
}

// A stream that gives `text` and then fails with EIO instead of ending.
std::FILE *failingAfter(std::string &text) {
    struct Source {
        std::string *text;
        size_t at = 0;
    };
    cookie_io_functions_t io{};
    io.read = [](void *cookie, char *buffer, size_t size) -> ssize_t {
        auto *source = static_cast<Source *>(cookie);
        if (source->at == source->text->size()) {
            errno = EIO;
            return -1;
        }
        size_t n = std::min(size, source->text->size() - source->at);
        std::memcpy(buffer, source->text->data() + source->at, n);
        source->at += n;
        return static_cast<ssize_t>(n);
    };
    io.close = [](void *cookie) {
        delete static_cast<Source *>(cookie);
        return 0;
    };
    return ::fopencookie(new Source{&text}, "r", io);
}

TEST(InputFile, ReadErrorInsideTheLastNumberIsNotItsEnd) {
    std::string text = kAllButLast + "12"; // the error comes where "123" would go on
    std::FILE *in = failingAfter(text);
    std::vector<std::int32_t> numbers(kInputSize);
    EXPECT_FALSE(readNumbers(in, numbers.data(), kInputSize));
    std::fclose(in);
}

struct CountCase {
    const char *typed;
    bool valid;
    std::int32_t count;
};

void PrintTo(const CountCase &c, std::ostream *os) { *os << '"' << c.typed << '"'; }

class TypedCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(TypedCounts, AcceptOneIntegerFromOneToAThousand) {
    std::string typed = GetParam().typed;
    std::FILE *in = typed.empty() ? std::fopen("/dev/null", "r")
                                  : ::fmemopen(typed.data(), typed.size(), "r");
    std::int32_t count = -1;
    EXPECT_EQ(readBucketCount(in, count), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(count, GetParam().count);
    }
    std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedCounts,
    ::testing::Values(CountCase{"4\n", true, 4}, CountCase{"  7\n", true, 7},
                      CountCase{"1", true, 1}, CountCase{"1000\n", true, 1000},
                      CountCase{"+12\n", true, 12}, CountCase{"4 9\n", true, 4},
                      CountCase{"0\n", false, 0}, CountCase{"1001\n", false, 0},
                      CountCase{"-4\n", false, 0}, CountCase{"abc\n", false, 0},
                      CountCase{"4x\n", false, 0}, CountCase{"\n", false, 0},
                      CountCase{"", false, 0}, CountCase{"99999999999\n", false, 0}));

TEST(ResultFile, HoldsOneNumberPerLineAndReplacesAnOldOne) {
    harness::TempDir dir;
    std::string path = dir.file("numeros_ordenados.txt");
    harness::writeFile(path, "old content that is longer than the new\n");
    const std::int32_t numbers[] = {INT_MIN, -1, 0, 7, INT_MAX};
    ASSERT_TRUE(writeResult(path, numbers, 5));
    EXPECT_EQ(harness::readFile(path), "-2147483648\n-1\n0\n7\n2147483647\n");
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
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_FALSE(writeResult(dir.file("missing/numeros_ordenados.txt"), numbers, 2));
}

} // namespace
