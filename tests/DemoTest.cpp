// demo.sh as a user runs it: its arguments, its check of the result, what it
// says when the server, the client or the build fails, and its end.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tests/support/Scripts.hpp"
#include "tools/ListeningSockets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

class DemoArgument : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoArgument, GetsTheUsageLineBeforeAnythingStarts) {
    TempDir dir, bin;
    for (const char *program : {"server", "client"}) {
        writeProgram(bin, program, "touch '" + dir.file("ran") + "'");
    }
    Result r = demo(dir, {GetParam()}, "", bin.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: demo.sh [buckets from 1 to 1000]\n");
    EXPECT_TRUE(harness::filesIn(dir.path()).empty()) << "nothing is written or run first";
}

INSTANTIATE_TEST_SUITE_P(Table, DemoArgument,
                         ::testing::Values("0", "000", "1001", "-4", "+-4", "abc", "4x", "", "1.5", "4 5",
                                           "99999999999999999999"));

// A folder the demo may not write, where it would write numeros.txt: it
// says so in its own words, and where to run it instead, not in bash's.
TEST(Demo, InAFolderItMayNotWriteSaysWhereToRunIt) {
    if (!canHide("/mnt")) {
        GTEST_SKIP() << "no mount namespace can be made here to make a folder read-only in";
    }
    TempDir dir, capture;
    harness::Child child = harness::start(
        "/usr/bin/unshare", dir.path(), capture,
        {.args = {"--mount", "--propagation", "private", "/bin/sh", "-c",
                  "mount --bind -o ro \"$PWD\" \"$PWD\" && cd \"$PWD\" && exec /bin/bash \"$0\" 2", kDemo},
         .shell = "export BUCKETSORT_BIN=" + harness::shellWord(kBin) + " &&"});
    Result r = harness::finish(child, 60s);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string said = "demo: cannot write numeros.txt in " + dir.path() +
                             ": the demo writes its input and its result in the folder it runs in, which must be "
                             "one you may write; run it in a folder of yours, as in mkdir -p ~/bucketsort && cd "
                             "~/bucketsort && ";
    EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 9)), "/demo.sh\n") << r.err;
    EXPECT_TRUE(harness::filesIn(dir.path()).empty());
}

TEST(Demo, ChecksTheWholeRangeOfNumbersExactly) {
    TempDir dir;
    std::vector<std::int32_t> numbers = harness::sampleInput(5);
    std::string text = "-2147483648 +2147483647 -0002147483648 2147483647 -0 +000 -1 " +
                       harness::asLines(std::vector<std::int32_t>(numbers.begin() + 7, numbers.end()));
    harness::writeFile(dir.file("numeros.txt"), text);
    Result r = demo(dir, {"3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("demo: 3500 numbers sorted with 3 buckets from -2147483648 to 2147483647 in ", 0),
              0u)
        << r.out;
    EXPECT_EQ(r.err, "");
}

// Counts are read as the programs read them (leading zeros decimal, a plus
// sign, blanks around), and the check compares numbers: an input far longer
// than 3500 numbers, written with signs and leading zeros.
TEST(Demo, LeadingZerosAreDecimalAndTheCheckComparesNumbers) {
    TempDir dir;
    std::vector<std::int32_t> numbers = harness::sampleInput(13);
    std::string text = "+7 007 -0 " + harness::asLines(std::vector<std::int32_t>(numbers.begin() + 3,
                                                                                  numbers.end()));
    for (int copy = 0; copy < 60; ++copy) {
        text += harness::asLines(numbers); // 210 000 numbers after the first 3500
    }
    harness::writeFile(dir.file("numeros.txt"), text);
    for (const char *count : {"08", "010", "+4", " 2 "}) {
        Result r = demo(dir, {count});
        EXPECT_EQ(r.status, 0) << count << ": " << r.err;
        const std::string n = std::to_string(std::stoi(count));
        EXPECT_EQ(r.out.rfind("demo: 3500 numbers sorted with " + n + " buckets from 0 to ", 0), 0u)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    std::vector<std::int32_t> first(numbers.begin() + 3, numbers.end());
    first.insert(first.end(), {7, 7, 0});
    std::sort(first.begin(), first.end());
    EXPECT_EQ(harness::readFile(dir.file("numeros_ordenados.txt")), harness::asLines(first));
}

// Input as other editors write it, which the client sorts right, passes
// the demo's check too.
class DemoEditorInput : public ::testing::TestWithParam<EditorText> {};

TEST_P(DemoEditorInput, PassesTheCheck) {
    TempDir dir;
    harness::writeFile(dir.file("numeros.txt"), GetParam().of(harness::sampleInput(14)));
    Result r = demo(dir, {"3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("demo: 3500 numbers sorted with 3 buckets from 0 to 999 in ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, DemoEditorInput,
                         editorTexts({{"crlf", "", "\r\n"},
                                      {"verticalTab", "", "\v"},
                                      {"blankFormFeedTab", "", " \f\t"},
                                      {"byteOrderMarkCrlf", "\xEF\xBB\xBF", "\r\n"}}),
                         editorTextName);

// A trace the user asked for in the shell is not the demo's: its programs
// run untraced, and nothing but the result is left.
TEST(Demo, RunsUntracedWhateverTheShellSets) {
    TempDir dir;
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(15)));
    Result r = demo(dir, {"2"}, "export BUCKETSORT_TRACE=t.json &&");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::filesIn(dir.path()), (std::set<std::string>{"numeros.txt", "numeros_ordenados.txt"}));
}

// The input the failure tests sort: every value from 0 to 999, the first
// 500 four times and the rest three; sorted, its first lines are 0.
std::string evenInput() {
    std::vector<std::int32_t> numbers(3500);
    for (size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = static_cast<std::int32_t>(i % 1000);
    }
    return harness::asLines(numbers);
}

// A port that another program holds stops the demo before its client runs,
// so that no other server can serve it.
TEST(Demo, PortThatIsAlreadyHeldStopsItBeforeTheClientRuns) {
    TempDir dir, scratch;
    harness::writeFile(dir.file("numeros.txt"), evenInput());
    descriptors::Fd held = harness::listenOn(protocol::kBasePort + 1);
    Result r = demo(dir, {"2"}, "export TMPDIR='" + scratch.path() + "' &&");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "demo: port 5001 is already in use by another program; "
                     "ss -ltnp 'sport = :5001' shows which\n");
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"numeros.txt"});
    EXPECT_LT(harness::acceptWithin(held.get(), 0ms).get(), 0) << "nothing connected to it";
    EXPECT_EQ(listening::listeningPorts(protocol::kBasePort, 1), 0) << "no server was started";
    EXPECT_TRUE(harness::filesIn(scratch.path()).empty());
}

struct WrongResult {
    std::string edit;    // sed's edit of the client's result file
    std::string reason;  // what the demo says of it
};

void PrintTo(const WrongResult &c, std::ostream *os) { *os << c.edit; }

class DemoWrongResult : public ::testing::TestWithParam<WrongResult> {};

// A result that is not the input sorted is named by its first wrong line.
TEST_P(DemoWrongResult, IsNamedByItsFirstWrongLine) {
    TempDir dir, bin;
    harness::writeFile(dir.file("numeros.txt"), evenInput());
    std::filesystem::create_symlink(kServer, bin.file("server"));
    std::filesystem::create_symlink(kListening, bin.file("listening"));
    writeProgram(bin, "client", "'" + kClient + "' || exit\nsed -i '" + GetParam().edit +
                                    "' numeros_ordenados.txt");
    Result r = demo(dir, {"2"}, "", bin.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "demo: numeros_ordenados.txt does not hold the input sorted: " + GetParam().reason +
                         "\n--- client.out\n" + successOutput(2) + "--- server.out\n" + serverOutput(2));
}

INSTANTIATE_TEST_SUITE_P(Table, DemoWrongResult,
                         ::testing::Values(WrongResult{"2s/.*/7/", "line 2 holds 7 where 0 belongs"},
                                           WrongResult{"$d", "it ends after 3499 lines of 3500"},
                                           WrongResult{"$a5", "line 3501, 5, is one too many"}));

struct FailingRun {
    std::string path;  // the script
    std::string me;    // its name in its messages
    std::string setup; // what the run needs besides
};

void PrintTo(const FailingRun &c, std::ostream *os) { *os << c.me; }

class FailingClient : public ::testing::TestWithParam<FailingRun> {};

// A script whose client fails says why, shows the programs' logs, and
// leaves no server listening and no scratch folder.
TEST_P(FailingClient, EndsTheServerAndLeavesNothingBehind) {
    TempDir dir, scratch;
    harness::writeFile(dir.file("numeros.txt"), "1 2 3\n");
    Result r = script(GetParam().path, dir, {"2"},
                      "export TMPDIR='" + scratch.path() + "' " + GetParam().setup + " &&");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().me + ": the client exited with status 1\n"
                                     "--- client.out\n" +
                         clientStarted(2) + "Error al leer el archivo\n"
                                            "the file holds 3 numbers; 3500 are needed\n"
                                            "--- server.out\n" + serverStarted(2));
    EXPECT_EQ(listening::listeningPorts(protocol::kBasePort, 2), 0) << "the server was ended";
    EXPECT_TRUE(harness::filesIn(scratch.path()).empty());
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"numeros.txt"});
}

// Without CMake or a compiler to build the programs, the demo names what
// it lacks and its package, as test.sh does, and starts nothing.
TEST(Demo, WithoutCmakeNamesWhatIsMissing) {
    TempDir dir, tools;
    for (const char *tool : {"bash", "dirname", "mktemp", "rm"}) {
        std::filesystem::create_symlink("/usr/bin/" + std::string(tool), tools.file(tool));
    }
    Result r = script(kDemo, dir, {"2"}, "unset BUCKETSORT_BIN && export PATH=" + harness::shellWord(tools.path()) + " &&");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "demo: missing cmake (package cmake)\n"
                     "demo: missing c++ (package g++)\n"
                     "demo: to install them: sudo apt-get install cmake g++\n");
    EXPECT_TRUE(harness::filesIn(dir.path()).empty());
}

// A folder of programs that lacks one of the three names the one it lacks.
TEST(Demo, FolderWithoutListeningNamesIt) {
    TempDir dir, bin;
    for (const std::string &program : {kServer, kClient}) {
        std::filesystem::create_symlink(program, bin.file(std::filesystem::path(program).filename()));
    }
    Result r = demo(dir, {"2"}, "", bin.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "demo: no listening in " + bin.path() + "\n");
    EXPECT_TRUE(harness::filesIn(dir.path()).empty());
}

// A SIGTERM to the demo alone, while its client runs, ends the client and
// the server with it: nothing it started outlives it.
// A server that stops before all its ports listen (here one that listens
// on two of four, and waits) fails the demo within seconds, naming the
// ports it does not listen on; no client runs.
TEST(Demo, ServerThatStopsBeforeListeningOnEveryPortIsNamedAtOnce) {
    TempDir dir, bin;
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(17)));
    writeProgram(bin, "server", "exec '" + kServer + "' 2");
    writeProgram(bin, "client", "echo ran > '" + dir.file("client ran") + "'");
    std::filesystem::create_symlink(kListening, bin.file("listening"));
    const auto start = std::chrono::steady_clock::now();
    Result r = demo(dir, {"4"}, "", bin.path());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "demo: the server does not listen on ports 5002 5003 and has done nothing for a second\n"
                     "--- server.out\n" + serverStarted(2));
    EXPECT_FALSE(harness::fileExists(dir.file("client ran")));
    // A second of nothing, not the ten seconds a server is given in all.
    EXPECT_LT(took, std::chrono::seconds(7)) << "the stall was named only after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A server that is busy for two seconds before it listens, on the CPU all
// the while, is waited for: it is working, not stalled.
TEST(Demo, ServerBusyBeforeItListensIsWaitedFor) {
    TempDir dir, bin;
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(18)));
    writeProgram(bin, "server",
                 "end=$(($(date +%s) + 3)); while [ \"$(date +%s)\" -lt \"$end\" ]; do :; done; exec '" + kServer +
                     "' \"$@\"");
    std::filesystem::create_symlink(kClient, bin.file("client"));
    std::filesystem::create_symlink(kListening, bin.file("listening"));
    Result r = demo(dir, {"2"}, "", bin.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("demo: 3500 numbers sorted with 2 buckets", 0), 0u) << r.out;
}

TEST(Demo, TerminatedEndsItsClientAndServer) {
    TempDir dir, bin, capture;
    for (const std::string &program : {kServer, kListening}) {
        std::filesystem::create_symlink(program, bin.file(std::filesystem::path(program).filename()));
    }
    // A client that says who it is, then waits as one waits for its server.
    const std::string pidFile = dir.file("client.pid");
    writeProgram(bin, "client", "echo $$ > " + harness::shellWord(pidFile) + ".new && mv " +
                                    harness::shellWord(pidFile) + ".new " + harness::shellWord(pidFile) +
                                    " && exec sleep 300");
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(40)));
    harness::Child child = harness::start("/bin/bash", dir.path(), capture,
                                          {.args = {kDemo, "2"}, .shell = "export BUCKETSORT_BIN=" + harness::shellWord(bin.path()) + " &&"});
    pid_t client = 0;
    for (int i = 0; i < 1000 && client == 0 && harness::stillRunning(child); ++i) {
        std::this_thread::sleep_for(10ms);
        const std::string text = harness::readFile(pidFile);
        client = text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }
    ASSERT_GT(client, 0) << "the client did not start";
    ::kill(child.pid, SIGTERM);
    // As long as any script test may take on a busy machine: the demo's
    // end is the event waited for.
    Result r = harness::finish(child, 60s);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
        ended = ::kill(client, 0) != 0 && errno == ESRCH;
        std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
        ::kill(client, SIGKILL);
    }
    EXPECT_TRUE(ended) << "the client outlived the demo";
    EXPECT_EQ(listening::listeningPorts(protocol::kBasePort, 2), 0) << "the server outlived the demo";
}

// The timeline runs in this test's own network, so that its server can be
// seen.
INSTANTIATE_TEST_SUITE_P(Table, FailingClient,
                         ::testing::Values(FailingRun{kDemo, "demo", ""},
                                           FailingRun{kTimeline, "timeline",
                                                      "TIMELINE_IN_PRIVATE_NETWORK=1"}));

// A server that serves every bucket and then fails, here to write its
// trace, fails the demo with its message.
TEST(Demo, ServerThatFailsAfterServingFailsTheDemo) {
    TempDir dir, bin;
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(16)));
    writeProgram(bin, "server", "BUCKETSORT_TRACE=/nonexistent/t.json exec '" + kServer + "' \"$@\"");
    std::filesystem::create_symlink(kClient, bin.file("client"));
    std::filesystem::create_symlink(kListening, bin.file("listening"));
    Result r = demo(dir, {"2"}, "", bin.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string tail = "--- server.err\nError writing trace file /nonexistent/t.json: No such file or directory\n";
    EXPECT_EQ(r.err.rfind("demo: the server exited with status 1\n--- client.out\n", 0), 0u) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << r.err;
}

} // namespace
