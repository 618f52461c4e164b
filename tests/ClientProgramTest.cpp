// The client and the server together, as a user runs them, plus the client
// against stand-in listeners that misbehave.
#include "tests/support/CountCases.hpp"
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::Child;
using harness::Result;
using harness::TempDir;
using descriptors::Fd;
using namespace std::chrono_literals;

class EndToEnd : public ::testing::TestWithParam<int> {};

TEST_P(EndToEnd, ResultIsTheWholeInputSorted) {
    const int n = GetParam();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(static_cast<unsigned>(n));
    w.input(harness::asLines(numbers));
    Child server = w.server(n);
    Result client = w.client(std::to_string(n) + "\n");
    Result served = harness::finish(server);

    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.out, successOutput(n));
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(w.result(), sortedLines(numbers));
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.err, "");
}

INSTANTIATE_TEST_SUITE_P(Buckets, EndToEnd, ::testing::Values(1, 4, 7, 1000));

enum class Program { Server, Client };

struct ClosedStreamCase {
    const char *name;
    Program program; // the one started with the stream closed
    int stream;      // 1 or 2
};

void PrintTo(const ClosedStreamCase &c, std::ostream *os) { *os << c.name; }

class ClosedStream : public ::testing::TestWithParam<ClosedStreamCase> {};

// A program started with a standard stream closed still exchanges clean
// buckets: no socket or file may take the closed descriptor, or console
// lines would go into a bucket's stream. The streams left open are exact.
TEST_P(ClosedStream, GivesCleanExchangesAndStatusZero) {
    const ClosedStreamCase &c = GetParam();
    const std::string closing = c.stream == 1 ? "exec >&- &&" : "exec 2>&- &&";
    auto shellOf = [&](Program p) { return p == c.program ? closing : std::string(); };
    auto outOf = [&](Program p, const std::string &out) {
        return p == c.program && c.stream == 1 ? std::string() : out;
    };
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(12);
    w.input(harness::asLines(numbers));
    Child server = w.server(8, shellOf(Program::Server));
    Result client = w.client("8\n", shellOf(Program::Client));
    Result served = harness::finish(server);

    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.out, outOf(Program::Client, successOutput(8)));
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(w.result(), sortedLines(numbers));
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.out, outOf(Program::Server, serverOutput(8)));
    EXPECT_EQ(served.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosedStream,
    ::testing::Values(ClosedStreamCase{"serverWithoutStdout", Program::Server, 1},
                      ClosedStreamCase{"serverWithoutStderr", Program::Server, 2},
                      ClosedStreamCase{"clientWithoutStdout", Program::Client, 1},
                      ClosedStreamCase{"clientWithoutStderr", Program::Client, 2}),
    [](const ::testing::TestParamInfo<ClosedStreamCase> &param) { return param.param.name; });

TEST(ClientProgram, ExactConsoleOfARunWithFourBuckets) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(4)));
    Child server = w.server(4);
    Result client = w.client("4\n");
    Result served = harness::finish(server);
    EXPECT_EQ(client.out,
              "Escribe el número de cubetas:\n"
              "Se crearán 4 cubetas\n"
              "\n"
              "Se ha inicializado el arreglo\n"
              "Se han creado las 4 cubetas\n"
              "Inicializando cubetas.\n"
              "Inicializando cubeta: 0.\n"
              "Inicializando cubeta: 1.\n"
              "Inicializando cubeta: 2.\n"
              "Inicializando cubeta: 3.\n"
              "\n"
              "Creando hilos cliente\n"
              "\n"
              "Numeros ordenados correctamente en 'numeros_ordenados.txt'\n"
              "\n");
    EXPECT_EQ(served.out, serverOutput(4));
}

TEST(ClientProgram, NumbersOutsideTheValueRangeAreSortedToo) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(9);
    const std::int32_t outliers[] = {-1, 1000, INT_MIN, INT_MAX, -250, 141, 142, 851, 852};
    std::copy(std::begin(outliers), std::end(outliers), numbers.begin() + 100);
    w.input(harness::asLines(numbers) + "7 8 9\n");
    Child server = w.server(7);
    Result client = w.client("7\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(w.result(), sortedLines(numbers));
}

struct InputCase {
    const char *name;
    std::string file; // "numeros.txt"; the file is absent if this is empty
    std::string message;
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(BadInput, EndsAfterTheCountLineWithStatusOne) {
    Workspace w;
    if (!GetParam().file.empty()) {
        w.input(GetParam().file);
    }
    Result client = w.client("4\n");
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, clientStarted(4) + GetParam().message);
    EXPECT_EQ(client.err, "");
    EXPECT_FALSE(w.hasResult());
}

const std::string kSample = harness::asLines(harness::sampleInput(1));
const std::string kShort = [] {
    std::vector<std::int32_t> numbers = harness::sampleInput(1);
    numbers.pop_back();
    return harness::asLines(numbers);
}();

// Each refusal says what was wrong and where, on a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    ::testing::Values(
        InputCase{"missing", "", "Error al abrir el archivo\nnumeros.txt: No such file or directory\n"
                                 "numeros.txt must be in the folder the client runs in and hold 3500 whole "
                                 "numbers; ./demo.sh, run there, writes one\n"},
        InputCase{"empty", " ", "Error al leer el archivo\nthe file holds 0 numbers; 3500 are needed\n"},
        InputCase{"short", "1 2 3\n", "Error al leer el archivo\nthe file holds 3 numbers; 3500 are needed\n"},
        InputCase{"oneShort", kShort,
                  "Error al leer el archivo\nthe file holds 3499 numbers; 3500 are needed\n"},
        InputCase{"notANumber", "1 two 3" + kSample,
                  "Error al leer el archivo\nnumeros.txt:1: number 2, on line 1, is not a whole number: \"two\"\n"},
        InputCase{"commas", "1, 2\n" + kSample,
                  "Error al leer el archivo\nnumeros.txt:1: number 1, on line 1, is not a whole number: \"1,\"\n"},
        InputCase{"exponent", "5\n6\n1e3\n" + kSample,
                  "Error al leer el archivo\nnumeros.txt:3: number 3, on line 3, is not a whole number: \"1e3\"\n"},
        InputCase{"hexadecimal", "0x10\n" + kSample,
                  "Error al leer el archivo\nnumeros.txt:1: number 1, on line 1, is not a whole number: \"0x10\"\n"},
        InputCase{"beyond32Bits", "4294967296\n" + kSample,
                  "Error al leer el archivo\nnumeros.txt:1: number 1, on line 1, does not fit in 32 bits: \"4294967296\"\n"},
        InputCase{"longWordCutShort", "7 " + std::string(100, '9') + "\n" + kSample,
                  "Error al leer el archivo\nnumeros.txt:1: number 2, on line 1, does not fit in 32 bits: "
                  "\"999999999999999999999999...\"\n"}),
    [](const ::testing::TestParamInfo<InputCase> &param) { return param.param.name; });

// Files as other editors write them: with a UTF-8 byte-order mark first,
// with CRLF line ends, with vertical tabs and form feeds between numbers.
class EditorInput : public ::testing::TestWithParam<EditorText> {};

TEST_P(EditorInput, IsSortedAsThePlainFileIs) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(21);
    w.input(GetParam().of(numbers));
    Child server = w.server(2);
    Result client = w.client("2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0) << client.out;
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_EQ(w.result(), sortedLines(numbers));
}

INSTANTIATE_TEST_SUITE_P(Table, EditorInput,
                         editorTexts({{"byteOrderMark", "\xEF\xBB\xBF", "\n"},
                                      {"crlf", "", "\r\n"},
                                      {"byteOrderMarkCrlf", "\xEF\xBB\xBF", "\r\n"},
                                      {"verticalTabFormFeed", "", "\v\f"}}),
                         editorTextName);

// The typed lines the client refuses: every form of a count outside 1 to
// 1000, or no count at all, then a line feed; and no input at all.
std::vector<std::string> refusedCounts() {
    std::vector<std::string> typed = {""};
    for (const counts::CountCase &c : counts::programCases()) {
        if (!counts::takes(c, 1, 1000)) {
            typed.push_back(c.text + "\n");
        }
    }
    return typed;
}

// The forms of a count of 2, which both programs take.
std::vector<std::string> formsOfTwo() {
    std::vector<std::string> forms;
    for (const counts::CountCase &c : counts::programCases()) {
        if (counts::takes(c, 2, 2)) {
            forms.push_back(c.text);
        }
    }
    return forms;
}

// What the client says on standard error when Enter is pressed with
// nothing typed yet.
const std::string kTypeHere = "client: type the count of buckets, a whole number from 1 to 1000, then Enter\n";

// True where `typed` has an empty line before its first word.
bool emptyLineFirst(const std::string &typed) {
    const size_t word = typed.find_first_not_of(" \t\n\v\f\r");
    return typed.substr(0, word).find('\n') != std::string::npos;
}

class BadCount : public ::testing::TestWithParam<std::string> {};

TEST_P(BadCount, EndsRightAfterReadingIt) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(2)));
    Result client = w.client(GetParam());
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, kPrompt + kCountRefused);
    EXPECT_EQ(client.err, emptyLineFirst(GetParam()) ? kTypeHere : "");
    EXPECT_FALSE(w.hasResult());
}

INSTANTIATE_TEST_SUITE_P(Table, BadCount, ::testing::ValuesIn(refusedCounts()));

// The forms of a count that the server takes as its argument, the client
// takes at its prompt: blanks around it, a plus sign, leading zeros.
class CountForm : public ::testing::TestWithParam<std::string> {};

TEST_P(CountForm, IsTakenByBothPrograms) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(22);
    w.input(harness::asLines(numbers));
    Child server = w.startServer({GetParam()});
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 2, 30s));
    Result client = w.client(GetParam() + "\n");
    Result served = harness::finish(server);
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.out, serverOutput(2));
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_EQ(w.result(), sortedLines(numbers));
}

INSTANTIATE_TEST_SUITE_P(Table, CountForm, ::testing::ValuesIn(formsOfTwo()));

struct NewcomerCase {
    const char *name;
    std::vector<std::string> args;
    std::string typed;
    std::string err; // the client's hint, off its console lines
};

void PrintTo(const NewcomerCase &c, std::ostream *os) { *os << c.name; }

class NewcomersCount : public ::testing::TestWithParam<NewcomerCase> {};

// A count given as an argument, or Enter pressed alone at the prompt: the
// client says on standard error where the count goes, and still takes the
// one typed, its console lines as ever.
TEST_P(NewcomersCount, IsToldWhereTheCountGoes) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(23);
    w.input(harness::asLines(numbers));
    Child server = w.server(2);
    Child child = w.startClient({.args = GetParam().args, .input = GetParam().typed});
    Result client = harness::finish(child);
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_EQ(client.err, GetParam().err);
    EXPECT_EQ(w.result(), sortedLines(numbers));
}

const std::string kNotRead = "client: arguments are not read: the count of buckets is typed at the prompt\n";

INSTANTIATE_TEST_SUITE_P(Table, NewcomersCount,
                         ::testing::Values(NewcomerCase{"typedAtOnce", {}, "2\n", ""},
                                           NewcomerCase{"afterEmptyLines", {}, "\n\n  \n2\n", kTypeHere},
                                           NewcomerCase{"givenAsAnArgument", {"2"}, "2\n", kNotRead},
                                           NewcomerCase{"both", {"4"}, "\n2\n", kNotRead + kTypeHere}),
                         [](const ::testing::TestParamInfo<NewcomerCase> &param) { return param.param.name; });

// Input that never ends: a numeros.txt that leads to /dev/zero is refused
// at its first word, which can be no number, and a typed count from it at
// its first bytes, which can be no count.
TEST(ClientProgram, InputThatNeverEndsIsRefused) {
    Workspace w;
    std::filesystem::create_symlink("/dev/zero", w.dir.file("numeros.txt"));
    Result client = w.client("2\n");
    EXPECT_EQ(client.status, 1);
    std::string zeros;
    for (int i = 0; i < 24; ++i) {
        zeros += "\\x00";
    }
    EXPECT_EQ(client.out, clientStarted(2) + "Error al leer el archivo\n"
                                    "numeros.txt:1: number 1, on line 1, is not a whole number: \"" + zeros + "...\"\n");
    Child typed = w.startClient({.inputFile = "/dev/zero"});
    Result counted = harness::finish(typed);
    EXPECT_EQ(counted.status, 1);
    EXPECT_EQ(counted.out, kPrompt + kCountRefused);
    EXPECT_FALSE(w.hasResult());
}

// An endless run of digits, from a FIFO that a writer never stops feeding,
// is refused as a number too long once its first bytes are read, not read
// for ever.
TEST(ClientProgram, EndlessRunOfDigitsIsRefusedAsANumberTooLong) {
    Workspace w;
    ASSERT_EQ(::mkfifo(w.dir.file("numeros.txt").c_str(), 0644), 0);
    // The writer ends when the client closes its end (SIGPIPE).
    harness::TempDir writerCapture;
    Child writer = harness::start("/bin/sh", w.dir.path(), writerCapture,
                                  {.args = {"-c", "yes 1 | tr -d '\\n' > numeros.txt"}});
    Result client = w.client("2\n");
    harness::finish(writer);
    EXPECT_FALSE(client.timedOut);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, clientStarted(2) + "Error al leer el archivo\nnumeros.txt:1: number 1, on line 1, does not fit "
                                             "in 32 bits: \"" + std::string(24, '1') + "...\"\n");
    EXPECT_FALSE(w.hasResult());
}

// Where there is no /dev/null to stand in for a closed standard input (a
// bare container), the client still runs and reads it as empty.
TEST(ClientProgram, ClosedInputWithoutDevNullIsReadAsEmpty) {
    if (!canHide("/dev")) {
        GTEST_SKIP() << "no mount namespace can be made here to hide /dev in";
    }
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(3)));
    Child child = w.startClientHiding("/dev", "", "exec 0<&- &&");
    Result client = harness::finish(child);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, kPrompt + kCountRefused);
    EXPECT_EQ(client.err, "");
}

TEST(ClientProgram, HelpPrintsTheUsageAndAsksNothing) {
    Workspace w;
    for (const char *option : {"--help", "-h"}) {
        Child child = w.startClient({.args = {option}, .input = "4\n"});
        Result r = harness::finish(child);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kClientUsage);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(w.hasResult());
}

// One "Error connecting socket 111" line, however many workers were
// refused, and one that names a refused bucket, from `first` to 3 of four,
// and says what to check.
void expectRefused(const Result &client, int first) {
    EXPECT_EQ(client.status, 1);
    std::set<std::string> refusals;
    for (int bucket = first; bucket < 4; ++bucket) {
        refusals.insert("Error connecting socket 111\nbucket " + std::to_string(bucket) + ": 127.0.0.1 port " +
                        std::to_string(protocol::kBasePort + bucket) +
                        ": Connection refused; is \"server N\" running with N of at least 4?\n");
    }
    EXPECT_EQ(refusals.count(client.err), 1u) << client.err;
    EXPECT_EQ(client.out, beforeDone(4));
}

TEST(ClientProgram, NoServerEndsWithConnectErrorsAndKeepsAnOldResult) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(3)));
    harness::writeFile(w.dir.file("numeros_ordenados.txt"), "earlier result\n");
    Result client = w.client("4\n");
    expectRefused(client, 0);
    EXPECT_EQ(w.result(), "earlier result\n");
}

TEST(ClientProgram, FewerListenersThanBucketsEndsAtTheRefusedConnect) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(5)));
    Child server = w.server(2);
    Result client = w.client("4\n");
    expectRefused(client, 2);
    EXPECT_FALSE(w.hasResult());
    // The server may still wait for a bucket: it is ended with the test.
}

// A folder under the input's name opens, as fopen opens one for reading,
// but is refused as what it is.
TEST(ClientProgram, InputThatIsAFolderIsRefusedAsOne) {
    Workspace w;
    std::filesystem::create_directory(w.dir.file("numeros.txt"));
    Result client = w.client("4\n");
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, clientStarted(4) + "Error al abrir el archivo\nnumeros.txt: Is a directory\n");
    EXPECT_EQ(client.err, "");
    EXPECT_FALSE(w.hasResult());
}

TEST(ClientProgram, ResultThatCannotBeWrittenIsAnError) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(6)));
    std::filesystem::create_directory(w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(2);
    Result client = w.client("2\n");
    harness::finish(server);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(2) +
                              "Error al escribir el archivo\nnumeros_ordenados.txt: Is a directory\n");
    EXPECT_EQ(client.err, "");
    EXPECT_TRUE(std::filesystem::is_directory(w.dir.file("numeros_ordenados.txt")));
    EXPECT_EQ(harness::filesIn(w.dir.path()),
              (std::set<std::string>{"numeros.txt", "numeros_ordenados.txt"}))
        << "only numeros.txt and the directory remain";
}

// A write of the result that stops part-way: a file-size limit of a few
// KiB, far below the result, stops it with EFBIG, and the signal that would
// end the client is one it ignores itself. An earlier result is kept as it
// was; where there was none, none is left, nor a temporary file beside it.
struct PartWayCase {
    const char *name;
    const char *earlier; // the result already there, or null for none
};

void PrintTo(const PartWayCase &c, std::ostream *os) { *os << c.name; }

class ResultWriteThatFailsPartWay : public ::testing::TestWithParam<PartWayCase> {};

TEST_P(ResultWriteThatFailsPartWay, IsAnErrorAndLeavesWhatWasThere) {
    const PartWayCase &c = GetParam();
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(7)));
    if (c.earlier != nullptr) {
        harness::writeFile(w.dir.file("numeros_ordenados.txt"), c.earlier);
    }
    Child server = w.server(2);
    Result client = w.client("2\n", "ulimit -f 4 &&");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(2) +
                              "Error al escribir el archivo\nnumeros_ordenados.txt: File too large\n");
    EXPECT_EQ(client.err, "");
    if (c.earlier != nullptr) {
        EXPECT_EQ(w.result(), c.earlier);
        EXPECT_EQ(harness::filesIn(w.dir.path()), (std::set<std::string>{"numeros.txt", "numeros_ordenados.txt"}));
    } else {
        EXPECT_EQ(harness::filesIn(w.dir.path()), std::set<std::string>{"numeros.txt"});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ResultWriteThatFailsPartWay,
                         ::testing::Values(PartWayCase{"AnEarlierResult", "earlier result\n"},
                                           PartWayCase{"AnEmptyEarlierResult", ""},
                                           PartWayCase{"NoResultYet", nullptr}),
                         [](const ::testing::TestParamInfo<PartWayCase> &param) { return std::string(param.param.name); });

struct ModeCase {
    std::string umask;
    std::filesystem::perms mode;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << "umask " << c.umask; }

class ResultMode : public ::testing::TestWithParam<ModeCase> {};

// The result file gets the mode that a plain create would give it: 0666
// less the umask of whoever runs the client.
TEST_P(ResultMode, FollowsTheUmask) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(9)));
    Child server = w.server(1);
    Result client = w.client("1\n", "umask " + GetParam().umask + " &&");
    EXPECT_EQ(harness::finish(server).status, 0);
    ASSERT_EQ(client.status, 0) << client.err;
    EXPECT_EQ(std::filesystem::status(w.dir.file("numeros_ordenados.txt")).permissions(), GetParam().mode);
}

using std::filesystem::perms;
INSTANTIATE_TEST_SUITE_P(
    Table, ResultMode,
    ::testing::Values(ModeCase{"022", perms::owner_read | perms::owner_write | perms::group_read |
                                          perms::others_read},
                      ModeCase{"027", perms::owner_read | perms::owner_write | perms::group_read},
                      ModeCase{"002", perms::owner_read | perms::owner_write | perms::group_read |
                                          perms::group_write | perms::others_read}));

// An existing result keeps what a plain write in place keeps: its mode,
// and, where it is a symbolic link, the link, whose target gets the result.
TEST(ClientProgram, ResultKeepsAnExistingFilesModeAndIsWrittenThroughALink) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(23);
    w.input(harness::asLines(numbers));
    TempDir elsewhere;
    const std::string target = elsewhere.file("kept.txt");
    harness::writeFile(target, "old\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    std::filesystem::create_symlink("../" + std::filesystem::path(elsewhere.path()).filename().string() +
                                        "/kept.txt",
                                    w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(2);
    Result client = w.client("2\n", "umask 022 &&");
    EXPECT_EQ(harness::finish(server).status, 0);
    ASSERT_EQ(client.status, 0) << client.err;
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir.file("numeros_ordenados.txt")));
    EXPECT_EQ(harness::readFile(target), sortedLines(numbers));
    EXPECT_EQ(std::filesystem::status(target).permissions(), perms::owner_read | perms::owner_write);
    EXPECT_EQ(harness::filesIn(w.dir.path()), (std::set<std::string>{"numeros.txt", "numeros_ordenados.txt"}));
    EXPECT_EQ(harness::filesIn(elsewhere.path()), std::set<std::string>{"kept.txt"});
}

// A link to a file that is not there yet makes the file, as a write would.
TEST(ClientProgram, ResultThroughADanglingLinkMakesItsTarget) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(24);
    w.input(harness::asLines(numbers));
    std::filesystem::create_directory(w.dir.file("out"));
    std::filesystem::create_symlink("out/new.txt", w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(1);
    Result client = w.client("1\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    ASSERT_EQ(client.status, 0) << client.err;
    EXPECT_EQ(harness::readFile(w.dir.file("out/new.txt")), sortedLines(numbers));
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir.file("numeros_ordenados.txt")));
}

TEST(ClientProgram, PromptIsOutBeforeTheClientWaitsForTheCount) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(8)));
    std::string typing = w.capture.file("typing");
    ASSERT_EQ(::mkfifo(typing.c_str(), 0600), 0);
    // Opened for reading and writing, which does not wait for a reader, so
    // that the client's own open of the read end does not wait either.
    Fd keyboard(::open(typing.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(keyboard.get(), 0);
    Child client = w.startClient({.inputFile = typing});
    bool prompted = false;
    for (int i = 0; i < 2000 && !prompted; ++i) {
        prompted = harness::readFile(client.outPath) == kPrompt;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(prompted) << "the prompt did not come before the count was typed";
    EXPECT_TRUE(harness::stillRunning(client));
    ASSERT_EQ(::write(keyboard.get(), "0\n", 2), 2);
    keyboard.reset();
    Result r = harness::finish(client);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kPrompt + kCountRefused);
}

struct ClientLimitCase {
    const char *name;
    int buckets;
    const char *shell;   // the limit, set before the client starts
    std::string outTail; // what follows the line "\nCreando hilos cliente"
    std::string err;
};

void PrintTo(const ClientLimitCase &c, std::ostream *os) { *os << c.name; }

class ClientUnderALimit : public ::testing::TestWithParam<ClientLimitCase> {};

TEST_P(ClientUnderALimit, EndsWithItsMessageAndNoResult) {
    skipUnlessStatic();
    const ClientLimitCase &c = GetParam();
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(9)));
    // Listeners that queue the connections and never reply: the workers
    // that do start wait, and cannot end the client first.
    std::vector<Fd> listeners;
    for (int i = 0; i < c.buckets; ++i) {
        listeners.push_back(harness::listenOn(protocol::kBasePort + i));
    }
    Child client = w.startClient({.input = std::to_string(c.buckets) + "\n", .shell = c.shell});
    Result r = harness::finish(client);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, beforeDone(c.buckets) + c.outTail);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(w.hasResult());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientUnderALimit,
    ::testing::Values(
        // One free descriptor: whichever worker gets it waits, the other has none.
        ClientLimitCase{"noDescriptorForAWorkerSocket", 2, "ulimit -n 4 &&",
                        "Error initializing socket 24\n"
                        "the open-file limit (ulimit -n) is 4; 2 buckets need 5\n",
                        ""},
        // Room for most workers' sockets, not for all: one line, not one a worker.
        ClientLimitCase{"descriptorsForSomeWorkersOnly", 100, "ulimit -n 64 &&",
                        "Error initializing socket 24\n"
                        "the open-file limit (ulimit -n) is 64; 100 buckets need 103\n",
                        ""},
        // Three standard descriptors and five sockets need eight.
        ClientLimitCase{"oneDescriptorShort", 5, "ulimit -n 7 &&",
                        "Error initializing socket 24\n"
                        "the open-file limit (ulimit -n) is 7; 5 buckets need 8\n",
                        ""},
        // Address space for the program, not for the stacks of 200 threads.
        ClientLimitCase{"workerThatCannotBeStarted", 200, "ulimit -v 10000 &&",
                        "", "Error creating thread 12\n"}),
    [](const ::testing::TestParamInfo<ClientLimitCase> &param) { return param.param.name; });

struct EnoughDescriptorsCase {
    const char *name;
    const char *shell; // the limit, and what is open, before the client starts
};

void PrintTo(const EnoughDescriptorsCase &c, std::ostream *os) { *os << c.name; }

class ClientWithinALimit : public ::testing::TestWithParam<EnoughDescriptorsCase> {};

// Five buckets need five descriptors free below the limit, beside the
// three standard ones; one open at or above the limit, which no new
// descriptor can take the number of, takes none of them.
TEST_P(ClientWithinALimit, SortsWhereTheDescriptorsFit) {
    skipUnlessStatic();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(10);
    w.input(harness::asLines(numbers));
    Child server = w.server(5);
    Result client = w.client("5\n", GetParam().shell);
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.out, successOutput(5));
    EXPECT_EQ(client.err, "");
    EXPECT_TRUE(w.result() == sortedLines(numbers)) << "the result is not the input sorted";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientWithinALimit,
    ::testing::Values(EnoughDescriptorsCase{"exactlyEnough", "ulimit -n 8 &&"},
                      EnoughDescriptorsCase{"oneOpenAboveTheLimit", "exec 9</dev/null && ulimit -n 8 &&"},
                      EnoughDescriptorsCase{"oneOpenAtTheLimitsNumber", "exec 8</dev/null && ulimit -n 8 &&"}),
    [](const ::testing::TestParamInfo<EnoughDescriptorsCase> &param) { return param.param.name; });

} // namespace
