// The scripts a user runs by hand, with the programs under test.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tools/ListeningSockets.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

const std::string kDemo = SOURCE_DIR "/demo.sh";
const std::string kTimeline = SOURCE_DIR "/scripts/timeline";
const std::string kBin = std::filesystem::path(kServer).parent_path();

// True unless `listening` fails to name a port that this test process
// listens on, asked for that process's own: the scripts wait on it for
// their server, and would wait in vain.
bool listeningNamesItsOwnPort() {
    const int port = protocol::kBasePort + 999;
    descriptors::Fd held;
    try {
        held = harness::listenOn(port);
    } catch (const std::exception &) {
        return true; // the port is someone else's here: nothing to ask
    }
    Result r = harness::run(kListening, {std::to_string(port), "1", std::to_string(::getpid())}, "", "/");
    return r.status == 0 && r.out == std::to_string(port) + "\n";
}

// A script run in dir with args, on the programs in bin (those under test
// by default), after the shell commands in `setup`. Not run where
// `listening` would make it wait in vain.
Result script(const std::string &path, const TempDir &dir, const std::vector<std::string> &args,
              const std::string &setup = "", const std::string &bin = kBin) {
    if (!listeningNamesItsOwnPort()) {
        ADD_FAILURE() << kListening << " does not name port " << protocol::kBasePort + 999
                      << ", on which this test listens: " << path << " would wait for its server in vain";
        return Result{};
    }
    TempDir capture;
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    harness::Child child = harness::start("/bin/bash", dir.path(), capture, {.args = all, .shell = "export BUCKETSORT_BIN='" + bin + "' && " + setup});
    return harness::finish(child, 60s);
}

Result demo(const TempDir &dir, const std::vector<std::string> &args, const std::string &setup = "",
            const std::string &bin = kBin) {
    return script(kDemo, dir, args, setup, bin);
}

// A folder of stand-ins for the programs: each runs `body` with its
// arguments in "$@" and its own name in $me.
void writeProgram(const TempDir &bin, const std::string &name, const std::string &body) {
    harness::writeFile(bin.file(name), "#!/bin/sh\nme=" + name + "\n" + body + "\n");
    std::filesystem::permissions(bin.file(name), std::filesystem::perms::owner_all);
}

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

// Every 32-bit number the client takes, in every form it takes, is checked
// exactly: mawk's printf "%d" of -2147483648 is -2147483647.
struct ScriptUsage {
    const char *name;
    std::string script; // relative to the checkout
    std::vector<std::string> wrong; // arguments it refuses
    std::string usage;
};

void PrintTo(const ScriptUsage &c, std::ostream *os) { *os << c.name; }

class ScriptAsked : public ::testing::TestWithParam<ScriptUsage> {};

// A folder of stand-ins for every tool a script may build or run with:
// each leaves a file named after itself in `ran`.
std::string standInTools(const TempDir &tools, const TempDir &ran) {
    for (const char *tool : {"cmake", "ctest", "make", "c++", "g++", "clang++", "cppcheck", "unshare", "ip",
                             "apt-get", "sudo", "gnuplot", "strace", "git"}) {
        writeProgram(tools, tool, "touch " + harness::shellWord(ran.file(tool)));
    }
    return "export PATH=" + harness::shellWord(tools.path()) + ":$PATH &&";
}

// The scripts, each where it is in the checkout, in a scratch folder: one
// that does more than it should does it there.
void copyScripts(const TempDir &to) {
    for (const char *file : {"test.sh", "demo.sh", ".ci/run", "fuzz/run.sh", "scripts/in-private-network",
                             "scripts/needs.sh", "scripts/pair.sh", "scripts/timeline", "bench/run.sh",
                             "bench/timelines.sh", "bench/quote.sh"}) {
        const std::filesystem::path path = to.file(file);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(std::string(SOURCE_DIR "/") + file, path);
    }
}

// --help and -h print the usage on standard output, with status 0, and
// nothing is built or run.
TEST_P(ScriptAsked, ForHelpPrintsTheUsageAndDoesNothingElse) {
    for (const char *asked : {"--help", "-h"}) {
        TempDir dir, tools, ran, checkout;
        copyScripts(checkout);
        Result r = harness::run("/bin/sh", {"-c", standInTools(tools, ran) + " exec \"$0\" \"$1\"",
                                            checkout.file(GetParam().script), asked},
                                "", dir.path());
        EXPECT_EQ(r.status, 0) << asked;
        EXPECT_EQ(r.out, GetParam().usage) << asked;
        EXPECT_EQ(r.err, "") << asked;
        EXPECT_TRUE(harness::filesIn(ran.path()).empty()) << asked << " ran " << *harness::filesIn(ran.path()).begin();
        EXPECT_TRUE(harness::filesIn(dir.path()).empty()) << asked;
        EXPECT_EQ(harness::filesIn(checkout.path()),
                  (std::set<std::string>{".ci", "bench", "demo.sh", "fuzz", "scripts", "test.sh"}))
            << asked;
    }
}

// Arguments a script does not take get the usage on standard error, with
// status 2, and nothing is built or run.
TEST_P(ScriptAsked, WithWrongArgumentsGivesTheUsageOnErrorsAndStatusTwo) {
    TempDir dir, tools, ran, checkout;
    copyScripts(checkout);
    std::vector<std::string> args = {"-c", standInTools(tools, ran) + " exec \"$0\" \"$@\"",
                                     checkout.file(GetParam().script)};
    args.insert(args.end(), GetParam().wrong.begin(), GetParam().wrong.end());
    Result r = harness::run("/bin/sh", args, "", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().usage);
    EXPECT_TRUE(harness::filesIn(ran.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptAsked,
    ::testing::Values(
        ScriptUsage{"test", "test.sh", {"--fast"},
                    "usage: ./test.sh\nFUZZ_SECONDS=N runs each fuzzer for N s (0: not at all); "
                    "CXX=clang++ builds the sanitizer stages with clang++\n"},
        ScriptUsage{"ci", ".ci/run", {"x"}, "usage: .ci/run\n"},
        ScriptUsage{"demo", "demo.sh", {"x"}, "usage: demo.sh [buckets from 1 to 1000]\n"},
        ScriptUsage{"timeline", "scripts/timeline", {"x"},
                    "usage: scripts/timeline [buckets from 1 to 1000]\n       scripts/timeline --join TRACE TRACE\n"},
        ScriptUsage{"fuzz", "fuzz/run.sh", {"ten"}, "usage: fuzz/run.sh [seconds]\n"},
        ScriptUsage{"privateNetwork", "scripts/in-private-network", {}, "usage: scripts/in-private-network COMMAND [ARGS...]\n"},
        ScriptUsage{"bench", "bench/run.sh", {"--fast"}, "usage: bench/run.sh [--update] [--inputs-only] [runs]\n"},
        ScriptUsage{"timelines", "bench/timelines.sh", {"x"}, "usage: bench/timelines.sh [--update]\n"},
        ScriptUsage{"quote", "bench/quote.sh", {"x"}, "usage: bench/quote.sh [--check]\n"}),
    [](const ::testing::TestParamInfo<ScriptUsage> &param) { return std::string(param.param.name); });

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

struct BadArguments {
    std::vector<std::string> args;
};

void PrintTo(const BadArguments &c, std::ostream *os) {
    for (const std::string &arg : c.args) {
        *os << '"' << arg << "\" ";
    }
}

class TimelineArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(TimelineArguments, GetTheUsageLineBeforeAnythingStarts) {
    TempDir dir;
    Result r = script(kTimeline, dir, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: scripts/timeline [buckets from 1 to 1000]\n"
                     "       scripts/timeline --join TRACE TRACE\n");
    EXPECT_TRUE(harness::filesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, TimelineArguments,
                         ::testing::Values(BadArguments{{"0"}}, BadArguments{{"1001"}},
                                           BadArguments{{"x"}}, BadArguments{{""}},
                                           BadArguments{{"-2"}}, BadArguments{{"4", "5"}},
                                           BadArguments{{"--join"}}, BadArguments{{"--join", "a.json"}},
                                           BadArguments{{"--join", "a.json", "b.json", "c.json"}}));

TEST(Timeline, WithoutNumerosTxtSortsFreshNumbersAndDrawsEveryBucket) {
    TempDir dir;
    Result r = script(kTimeline, dir, {"3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "timeline: no numeros.txt here, so 3500 random numbers from 0 to 999 are sorted\n" +
                         dir.file("timeline.json") + "\n" + dir.file("timeline.png") + "\n" +
                         dir.file("timeline.txt") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::filesIn(dir.path()),
              (std::set<std::string>{"timeline.json", "timeline.png", "timeline.txt"}));
    EXPECT_EQ(harness::readFile(dir.file("timeline.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The legend in text: the title, each program's eleven and ten phases
    // under its name, and the axis's cut.
    std::istringstream legend(harness::readFile(dir.file("timeline.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(legend, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 25u) << harness::readFile(dir.file("timeline.txt"));
    EXPECT_EQ(lines[0].rfind("server 3 and the client with 3 buckets, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "client:");
    EXPECT_EQ(lines[2].rfind("  client main read input: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[12].rfind("  bucket waiting to be joined: median ", 0), 0u) << lines[12];
    EXPECT_EQ(lines[13], "server:");
    EXPECT_EQ(lines[23].rfind("  listener waiting to be joined: median ", 0), 0u) << lines[23];

    // The joined file holds both programs' tracks, on one time axis.
    nlohmann::json joined = nlohmann::json::parse(harness::readFile(dir.file("timeline.json")));
    std::set<std::string> processes, tracks;
    for (const nlohmann::json &e : joined.at("traceEvents")) {
        if (e.at("name") == "process_name") {
            processes.insert(e.at("args").at("name").get<std::string>());
        } else if (e.at("name") == "thread_name") {
            tracks.insert(e.at("args").at("name").get<std::string>());
        }
    }
    EXPECT_EQ(processes, (std::set<std::string>{"client", "server"}));
    // The server's events come first: the Performance panel opens on the
    // span of the first process in the file.
    EXPECT_EQ(joined.at("traceEvents").at(0).at("args").at("name"), "server");
    EXPECT_EQ(tracks, (std::set<std::string>{"main", "bucket 0", "bucket 1", "bucket 2", "listener 0",
                                             "listener 1", "listener 2"}));
    // Per program its name and place, per thread its name and place, and a
    // begin and an end per phase.
    // Five phases on the client's main thread, four on every other.
    EXPECT_EQ(joined.at("traceEvents").size(), 2u * 2u + 2u * 8u + 2u * (5u + 3u * 4u + 4u + 3u * 4u));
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

// `listening`, which the scripts wait on, names the ports in the LISTEN
// state, in order, IPv6 ones too; with a PID only those of its sockets.
TEST(Listening, NamesTheListeningPortsAndWithAPidOnlyItsOwn) {
    descriptors::Fd first = harness::listenOn(protocol::kBasePort);
    descriptors::Fd third = harness::listenOn(protocol::kBasePort + 2);
    descriptors::Fd connected = harness::connectTo(protocol::kBasePort + 2);
    descriptors::Fd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_port = htons(protocol::kBasePort + 4);
    loopback.sin6_addr = in6addr_loopback;
    const bool hasV6 = v6.get() >= 0 &&
                       ::bind(v6.get(), reinterpret_cast<sockaddr *>(&loopback), sizeof loopback) == 0 &&
                       ::listen(v6.get(), 1) == 0;
    const std::string all = hasV6 ? "5000\n5002\n5004\n" : "5000\n5002\n";
    Result r = harness::run(kListening, {"5000", "6"}, "", "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, all) << "a connected socket is not a listener";
    r = harness::run(kListening, {"5000", "6", std::to_string(::getpid())}, "", "/");
    EXPECT_EQ(r.out, all);
    r = harness::run(kListening, {"5001", "1"}, "", "/");
    EXPECT_EQ(r.out, "");
    // Where a sandbox refuses sock_diag, the tables give the same sockets.
    auto asked = [](listening::Source source) {
        std::set<std::pair<int, unsigned long>> found;
        for (const listening::Socket &socket : listening::sockets(protocol::kBasePort, 6, source)) {
            found.insert({socket.port, socket.inode});
        }
        return found;
    };
    EXPECT_EQ(asked(listening::Source::Tables), asked(listening::Source::SockDiag));
    EXPECT_EQ(asked(listening::Source::Tables).size(), hasV6 ? 3u : 2u);
    // A process that holds none of them.
    TempDir capture;
    harness::Child other = harness::start("/bin/sleep", "/", capture, {.args = {"10"}});
    r = harness::run(kListening, {"5000", "6", std::to_string(other.pid)}, "", "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "the sockets of another process";
}

// Asked of sock_diag, the kernel answers even where the tables say
// nothing: here /proc/net is hidden under an empty folder, in a mount
// namespace of the child's own, so that only sock_diag can see the port.
TEST(Listening, SockDiagAnswersWhereTheTablesSayNothing) {
    descriptors::Fd held = harness::listenOn(protocol::kBasePort + 7);
    // Forked as it is, not started again: a second start could not listen
    // on the port this one holds.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const std::string net = "/proc/" + std::to_string(::getpid()) + "/net";
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", net.c_str(), "tmpfs", 0, nullptr) != 0) {
                std::fprintf(stderr, "no mount namespace here\n");
                std::_Exit(0);
            }
            const bool tablesEmpty = listening::sockets(protocol::kBasePort + 7, 1, listening::Source::Tables).empty();
            const size_t diag = listening::sockets(protocol::kBasePort + 7, 1, listening::Source::SockDiag).size();
            std::fprintf(stderr, "tables %s, sock_diag %zu\n", tablesEmpty ? "empty" : "not empty", diag);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^(no mount namespace here|tables empty, sock_diag 1)\n$");
}

struct ListeningMisuse {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const ListeningMisuse &c, std::ostream *os) { *os << c.name; }

class ListeningArguments : public ::testing::TestWithParam<ListeningMisuse> {};

TEST_P(ListeningArguments, GetTheUsageLine) {
    Result r = harness::run(kListening, GetParam().args, "", "/");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: listening FIRST COUNT [PID]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ListeningArguments,
    ::testing::Values(ListeningMisuse{"none", {}}, ListeningMisuse{"noCount", {"5000"}},
                      ListeningMisuse{"portZero", {"0", "1"}},
                      ListeningMisuse{"pastTheLastPort", {"65535", "2"}},
                      ListeningMisuse{"notANumber", {"5000", "4x"}},
                      ListeningMisuse{"badPid", {"5000", "4", "-1"}},
                      ListeningMisuse{"fourArguments", {"5000", "4", "1", "2"}}),
    [](const ::testing::TestParamInfo<ListeningMisuse> &param) { return param.param.name; });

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
    Result r = demo(dir, {"4"}, "", bin.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "demo: the server does not listen on ports 5002 5003 and has done nothing for a second\n"
                     "--- server.out\n" + serverStarted(2));
    EXPECT_FALSE(harness::fileExists(dir.file("client ran")));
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

// The trace by hand of docs/tracing.md, with two buckets, as a script that
// fails where a step does.
const std::string kTraceByHand = "set -e\n"
                                 "export BUCKETSORT_TRACE=trace-%e-%p.json\n"
                                 "\"$BUCKETSORT_BIN/server\" 2 > /dev/null &\n"
                                 "for i in $(seq 1000); do\n"
                                 "    [ \"$(\"$BUCKETSORT_BIN/listening\" 5000 2 $! | wc -l)\" -eq 2 ] && break\n"
                                 "    kill -0 $! && sleep 0.01 || break\n"
                                 "done\n"
                                 "echo 2 | \"$BUCKETSORT_BIN/client\" > /dev/null\n"
                                 "wait $!\n";

// What the quick start (scripts/timeline) and the trace by hand of
// docs/tracing.md leave in the folder they run in is ignored by git in the
// checkout, so that `git status` stays clean there.
TEST(Checkout, IgnoresWhatTheQuickStartAndTheTraceByHandLeave) {
    if (harness::run("/bin/sh", {"-c", "command -v git && git -C " + harness::shellWord(SOURCE_DIR) + " rev-parse"},
                     "", "/")
            .status != 0) {
        GTEST_SKIP() << "no git, or the sources are no git checkout";
    }
    TempDir dir, commands;
    harness::writeFile(commands.file("by-hand.sh"), kTraceByHand);
    Result timeline = script(kTimeline, dir, {"1"});
    ASSERT_EQ(timeline.status, 0) << timeline.err;
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(22)));
    Result byHand = script(commands.file("by-hand.sh"), dir, {});
    ASSERT_EQ(byHand.status, 0) << byHand.err;
    const std::set<std::string> left = harness::filesIn(dir.path());
    EXPECT_EQ(left.size(), 7u) << "numeros.txt, the result, the two traces and the timeline's three files";
    for (const std::string &name : left) {
        Result ignored = harness::run("/usr/bin/env", {"git", "-C", SOURCE_DIR, "check-ignore", "-q", "--no-index", name},
                                      "", "/");
        EXPECT_EQ(ignored.status, 0) << name << " would show in git status";
    }
}

TEST(Timeline, TakesProgramsFromARelativeFolder) {
    TempDir dir;
    Result r = script(kTimeline, dir, {"1"}, "",
                      std::filesystem::relative(kBin, dir.path()).string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::filesIn(dir.path()),
              (std::set<std::string>{"timeline.json", "timeline.png", "timeline.txt"}));
}

struct CdpathCase {
    const char *name;
    std::string script;
    std::set<std::string> files; // what the run leaves beside "bin"
};

void PrintTo(const CdpathCase &c, std::ostream *os) { *os << c.name; }

class ScriptUnderCdpath : public ::testing::TestWithParam<CdpathCase> {};

// A CDPATH exported by the user, with a folder of the same name as the
// programs' folder, changes nothing: the programs are taken from the
// folder the run names, and no cd prints where it went.
TEST_P(ScriptUnderCdpath, TakesProgramsFromTheirFolder) {
    TempDir dir, decoy;
    std::filesystem::create_directory(dir.file("bin"));
    std::filesystem::create_directory(decoy.file("bin"));
    for (const std::string &program : {kServer, kClient, kListening, kBin + "/Timeline"}) {
        std::filesystem::create_symlink(program, dir.file("bin/" + std::filesystem::path(program).filename().string()));
    }
    Result r = script(GetParam().script, dir, {"1"}, "export CDPATH=" + harness::shellWord(decoy.path()) + " &&", "bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find(decoy.path()), std::string::npos) << r.out;
    EXPECT_TRUE(harness::filesIn(decoy.file("bin")).empty());
    std::set<std::string> files = GetParam().files;
    files.insert("bin");
    EXPECT_EQ(harness::filesIn(dir.path()), files);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptUnderCdpath,
    ::testing::Values(CdpathCase{"demo", kDemo, {"numeros.txt", "numeros_ordenados.txt"}},
                      CdpathCase{"timeline", kTimeline, {"timeline.json", "timeline.png", "timeline.txt"}}),
    [](const ::testing::TestParamInfo<CdpathCase> &param) { return std::string(param.param.name); });

// The trace by hand, as docs/tracing.md gives it, then joined: the server's
// lines but its last, a comma, and the client's but its first, whichever
// trace is named first.
TEST(Timeline, JoinsTheTwoTracesOfARunByHand) {
    TempDir dir, commands;
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(21)));
    harness::writeFile(commands.file("by-hand.sh"),
                       kTraceByHand + "mkdir traces && mv trace-server-*.json traces/server.json && "
                                      "mv trace-client-*.json traces/client.json\n");
    Result run = script(commands.file("by-hand.sh"), dir, {});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string server = harness::readFile(dir.file("traces/server.json"));
    const std::string client = harness::readFile(dir.file("traces/client.json"));
    const std::string joined = server.substr(0, server.rfind("\n]}")) + ",\n" + client.substr(client.find('\n') + 1);
    for (const std::vector<std::string> &order : {std::vector<std::string>{"traces/client.json", "traces/server.json"},
                                                  std::vector<std::string>{"traces/server.json", "traces/client.json"}}) {
        Result r = script(kTimeline, dir, {"--join", order[0], order[1]});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, dir.file("timeline.json") + "\n" + dir.file("timeline.png") + "\n" +
                             dir.file("timeline.txt") + "\n");
        EXPECT_EQ(harness::readFile(dir.file("timeline.json")), joined);
        EXPECT_EQ(harness::readFile(dir.file("timeline.txt")).rfind("server 2 and the client with 2 buckets, ", 0), 0u);
    }
}

// What --join refuses, before it writes anything: a file that is not a
// trace of ours, and two traces of one program.
struct BadJoin {
    const char *name;
    const char *first;
    const char *second;
    const char *err;
};

void PrintTo(const BadJoin &c, std::ostream *os) { *os << c.name; }

class TimelineJoin : public ::testing::TestWithParam<BadJoin> {};

TEST_P(TimelineJoin, RefusesWhatIsNotOneTraceOfEach) {
    TempDir dir;
    const std::string opening = "{\"traceEvents\": [\n{\"name\": \"process_name\", \"ph\": \"M\", \"pid\": 7, "
                                "\"tid\": 7, \"args\": {\"name\": ";
    harness::writeFile(dir.file("client.json"), opening + "\"client\"}},\n{\"name\": \"x\"}\n]}\n");
    harness::writeFile(dir.file("other client.json"), opening + "\"client\"}},\n{\"name\": \"x\"}\n]}\n");
    harness::writeFile(dir.file("server.json"), opening + "\"server\"}},\n{\"name\": \"x\"}\n]}\n");
    harness::writeFile(dir.file("numeros.txt"), "3500\n1\n2\n");
    harness::writeFile(dir.file("cut.json"), opening + "\"server\"}},\n{\"name\": \"x\"");
    const BadJoin &c = GetParam();
    Result r = script(kTimeline, dir, {"--join", c.first, c.second});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("timeline: ") + c.err + "\n");
    EXPECT_EQ(harness::filesIn(dir.path()).count("timeline.json"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimelineJoin,
    ::testing::Values(
        BadJoin{"TwoClients", "client.json", "other client.json",
                "client.json and other client.json are both traces of the client"},
        BadJoin{"NotATrace", "numeros.txt", "server.json", "numeros.txt is not a trace of the client or the server"},
        BadJoin{"CutShort", "client.json", "cut.json", "cut.json is not a trace of the client or the server"},
        BadJoin{"Missing", "client.json", "none.json", "there is no none.json"},
        BadJoin{"AFolder", ".", "server.json", ". is not a trace of the client or the server"}),
    [](const ::testing::TestParamInfo<BadJoin> &param) { return std::string(param.param.name); });

struct ConfiguredCase {
    const char *name;
    bool foundWhenConfigured; // nlohmann/json was there when build/ was configured
};

void PrintTo(const ConfiguredCase &c, std::ostream *os) { *os << c.name; }

class TimelineInAConfiguredBuild : public ::testing::TestWithParam<ConfiguredCase> {};

// A build/ configured before nlohmann/json was installed is configured
// again, so that Timeline is built and the picture drawn; one configured
// with it is only built. A stand-in for cmake plays CMake: configuring
// finds nlohmann/json, and building links the programs under test in.
TEST_P(TimelineInAConfiguredBuild, DrawsThePictureOnceItsPackageIsThere) {
    TempDir dir, checkout, tools;
    copyScripts(checkout);
    std::filesystem::create_directories(checkout.file("build"));
    const std::string cache = checkout.file("build/CMakeCache.txt");
    harness::writeFile(cache, std::string("nlohmann_json_DIR:PATH=") +
                                  (GetParam().foundWhenConfigured ? "/usr/share/cmake/nlohmann_json"
                                                                  : "nlohmann_json_DIR-NOTFOUND") + "\n");
    const std::string log = tools.file("log");
    writeProgram(tools, "cmake",
                 "echo \"cmake $1\" >> " + harness::shellWord(log) + "\n"
                 "cache=" + harness::shellWord(cache) + "\n"
                 "case $1 in\n"
                 "-S) sed -i 's|=nlohmann_json_DIR-NOTFOUND$|=/usr/share/cmake/nlohmann_json|' \"$cache\" ;;\n"
                 "--build)\n"
                 "    mkdir -p \"$2/bin\"\n"
                 "    for program in server client listening; do ln -sf " + harness::shellWord(kBin) +
                 "/$program \"$2/bin/\"; done\n"
                 "    case \" $* \" in *' Timeline '*) grep -q NOTFOUND \"$cache\" || ln -sf " +
                 harness::shellWord(kBin) + "/Timeline \"$2/bin/\" ;; esac ;;\n"
                 "esac");
    TempDir capture;
    harness::Child child = harness::start("/bin/bash", dir.path(), capture,
                                          {.args = {checkout.file("scripts/timeline"), "2"},
                                           .shell = "unset BUCKETSORT_BIN && export PATH=" +
                                                    harness::shellWord(tools.path()) + ":$PATH &&"});
    Result r = harness::finish(child, 60s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::filesIn(dir.path()), (std::set<std::string>{"timeline.json", "timeline.png", "timeline.txt"}));
    // The programs' build, then Timeline's, with a configure between them
    // where nlohmann/json was not found before.
    EXPECT_EQ(harness::readFile(log), std::string("cmake --build\n") +
                                          (GetParam().foundWhenConfigured ? "" : "cmake -S\n") + "cmake --build\n");
}

INSTANTIATE_TEST_SUITE_P(Table, TimelineInAConfiguredBuild,
                         ::testing::Values(ConfiguredCase{"packageInstalledSince", false},
                                           ConfiguredCase{"packageThereAllAlong", true}),
                         [](const ::testing::TestParamInfo<ConfiguredCase> &param) { return param.param.name; });

// Without the Timeline program (no nlohmann/json to build it) the run
// still writes both traces joined, and says what the picture needs.
TEST(Timeline, WithoutItsLayoutProgramWritesTheJsonAndSaysWhy) {
    TempDir dir, bin;
    std::filesystem::create_symlink(kServer, bin.file("server"));
    std::filesystem::create_symlink(kClient, bin.file("client"));
    std::filesystem::create_symlink(kListening, bin.file("listening"));
    Result r = script(kTimeline, dir, {"2"}, "", bin.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "timeline: no timeline.png without Timeline, which needs nlohmann/json to build "
                     "(package nlohmann-json3-dev)\n");
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"timeline.json"});
    std::set<std::string> processes;
    const nlohmann::json joined = nlohmann::json::parse(harness::readFile(dir.file("timeline.json")));
    for (const nlohmann::json &e : joined.at("traceEvents")) {
        if (e.at("name") == "process_name") {
            processes.insert(e.at("args").at("name").get<std::string>());
        }
    }
    EXPECT_EQ(processes, (std::set<std::string>{"client", "server"}));
}

// Above 24 buckets the picture counts the buckets in each phase: the run
// draws it without a word on stderr, gnuplot's warnings among them.
TEST(Timeline, AboveTwentyFourBucketsDrawsTheCounts) {
    TempDir dir;
    Result r = script(kTimeline, dir, {"25"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::readFile(dir.file("timeline.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The docs' quotes of the committed results are the files as they are, and
// their prose quotes no figure that the files do not hold.
TEST(Docs, QuoteTheCommittedResultsAsTheyAre) {
    Result r = harness::run(SOURCE_DIR "/bench/quote.sh", {"--check"}, "", SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// What bench/quote.sh finds in a checkout of one results file and one doc:
// the doc as written, what --check says of it, and the doc once copied.
struct QuotedDoc {
    const char *name;
    const char *doc;
    int status;
    const char *err;
    const char *copied; // the doc after a run without --check
};

void PrintTo(const QuotedDoc &c, std::ostream *os) { *os << c.name; }

class DocsQuote : public ::testing::TestWithParam<QuotedDoc> {};

TEST_P(DocsQuote, NamesWhatDrifts) {
    const QuotedDoc &c = GetParam();
    TempDir root;
    std::filesystem::create_directories(root.file("bench"));
    std::filesystem::create_directories(root.file("docs"));
    std::filesystem::copy_file(SOURCE_DIR "/bench/quote.sh", root.file("bench/quote.sh"));
    harness::writeFile(root.file("bench/results.txt"), "machine: m\nmedian 1.25 ms, 7.5%\n");
    harness::writeFile(root.file("README.md"), "# r\n");
    harness::writeFile(root.file("docs/a.md"), c.doc);
    Result checked = harness::run("/bin/bash", {root.file("bench/quote.sh"), "--check"}, "", root.path());
    EXPECT_EQ(checked.status, c.status);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, c.err);
    EXPECT_EQ(harness::readFile(root.file("docs/a.md")), c.doc) << "--check changed the doc";
    Result copied = harness::run("/bin/bash", {root.file("bench/quote.sh")}, "", root.path());
    EXPECT_EQ(harness::readFile(root.file("docs/a.md")), c.copied);
    EXPECT_EQ(copied.out, std::string(c.doc) == c.copied ? "" : "quote: docs/a.md: copied again\n");
}

const char kCopied[] = "<!-- copied from bench/results.txt -->\n```\nmachine: m\nmedian 1.25 ms, 7.5%\n```\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DocsQuote,
    ::testing::Values(
        QuotedDoc{"AsTheFileIs", kCopied, 0, "", kCopied},
        QuotedDoc{"AnOlderRun",
                  "<!-- copied from bench/results.txt -->\n```\nmachine: m\nmedian 1.26 ms, 7.5%\n```\n", 1,
                  "--- docs/a.md\n+++ docs/a.md, its copies made again\n@@ -1,5 +1,5 @@\n"
                  " <!-- copied from bench/results.txt -->\n ```\n machine: m\n-median 1.26 ms, 7.5%\n"
                  "+median 1.25 ms, 7.5%\n ```\n",
                  kCopied},
        QuotedDoc{"AFigureTheFilesHold",
                  "<!-- figures from bench/results.txt -->\nIt takes 1.25 ms in 16 runs, 7.5% of it.\n"
                  "<!-- end of figures -->\n",
                  0, "",
                  "<!-- figures from bench/results.txt -->\nIt takes 1.25 ms in 16 runs, 7.5% of it.\n"
                  "<!-- end of figures -->\n"},
        QuotedDoc{"AFigureNoFileHolds",
                  "<!-- figures from bench/results.txt -->\nAt n = 16 it takes 1.2 ms,\nor 8%.\n"
                  "<!-- end of figures -->\nElsewhere 3.5 ms.\n",
                  1,
                  "docs/a.md:2: 1.2 ms is in none of bench/results.txt\n"
                  "docs/a.md:3: 8% is in none of bench/results.txt\n",
                  "<!-- figures from bench/results.txt -->\nAt n = 16 it takes 1.2 ms,\nor 8%.\n"
                  "<!-- end of figures -->\nElsewhere 3.5 ms.\n"},
        QuotedDoc{"AFileThatIsNotThere", "<!-- copied from bench/none.txt -->\n```\nold\n```\n", 1,
                  "docs/a.md:1: no file bench/none.txt\n", "<!-- copied from bench/none.txt -->\n```\nold\n```\n"},
        QuotedDoc{"ResultsNotCopied", "Results:\n```\nmachine: m\nmedian 1.25 ms\n```\n", 1,
                  "docs/a.md:3: results not copied from a file\n",
                  "Results:\n```\nmachine: m\nmedian 1.25 ms\n```\n"}),
    [](const ::testing::TestParamInfo<QuotedDoc> &param) { return std::string(param.param.name); });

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

// A thread's track in a trace fixture: its name, then its phases as
// (begin, end) in µs, on the shared clock.
void track(nlohmann::json &events, long pid, long tid, const std::string &name, const std::string &cat,
           const std::vector<std::pair<std::string, std::pair<double, double>>> &phases) {
    events.push_back({{"name", "thread_name"}, {"ph", "M"}, {"pid", pid}, {"tid", tid}, {"args", {{"name", name}}}});
    for (const auto &[phase, times] : phases) {
        events.push_back({{"name", phase}, {"cat", cat}, {"ph", "B"}, {"pid", pid}, {"tid", tid}, {"ts", times.first}});
        events.push_back({{"name", phase}, {"cat", cat}, {"ph", "E"}, {"pid", pid}, {"tid", tid}, {"ts", times.second}});
    }
}

// A trace fixture of one program, with no track yet.
nlohmann::json traceOf(const std::string &process, long pid) {
    nlohmann::json trace = {{"traceEvents", nlohmann::json::array()}};
    trace["traceEvents"].push_back(
        {{"name", "process_name"}, {"ph", "M"}, {"pid", pid}, {"tid", pid}, {"args", {{"name", process}}}});
    return trace;
}

// Timeline refuses a bucket count that is not one, and lays out a run in
// which no time passed (every event at one moment) instead of looping.
TEST(Timeline, RefusesABadCountAndLaysOutARunOfNoLength) {
    TempDir dir;
    nlohmann::json client = traceOf("client", 20);
    nlohmann::json server = traceOf("server", 10);
    track(server["traceEvents"], 10, 10, "main", "server",
          {{"prepare", {0, 0}}, {"listen", {0, 0}}, {"serve", {0, 0}}, {"write trace", {0, 0}}});
    track(client["traceEvents"], 20, 20, "main", "client",
          {{"read input", {0, 0}}, {"partition", {0, 0}}, {"exchange", {0, 0}}, {"write result", {0, 0}}});
    track(client["traceEvents"], 20, 21, "bucket 0", "client",
          {{"connect", {0, 0}}, {"send", {0, 0}}, {"receive", {0, 0}}, {"check", {0, 0}}});
    track(server["traceEvents"], 10, 11, "listener 0", "server",
          {{"accept", {0, 0}}, {"receive", {0, 0}}, {"sort", {0, 0}}, {"send", {0, 0}}});
    harness::writeFile(dir.file("client.json"), client.dump());
    harness::writeFile(dir.file("server.json"), server.dump());
    auto timeline = [&](const std::string &buckets) {
        return harness::run(kBin + "/Timeline", {dir.file("client.json"), dir.file("server.json"), buckets, "2", dir.path()},
                            "", dir.path());
    };
    for (const char *bad : {"x", "0", "1001", "4x"}) {
        Result r = timeline(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err, "Timeline: BUCKETS must be a whole number from 1 to 1000, not \"" + std::string(bad) + "\"\n");
    }
    Result r = timeline("1");
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(harness::readFile(dir.file("plot.gp")).find("set xtics (\"0\" 0)"), std::string::npos);
}

// Above 24 buckets Timeline counts, for every bin of the axis, how many
// buckets of each side are in each phase: every phase a bucket is in during
// the bin, the one it ends in as well as the one it begins.
TEST(Timeline, CountsEveryBucketInEachPhaseOfEachBin) {
    TempDir dir;
    nlohmann::json client = traceOf("client", 20);
    nlohmann::json server = traceOf("server", 10);
    track(server["traceEvents"], 10, 10, "main", "server",
          {{"prepare", {0, 100}}, {"listen", {100, 200}}, {"serve", {200, 10000}}, {"write trace", {10000, 10100}}});
    track(client["traceEvents"], 20, 20, "main", "client",
          {{"read input", {200, 300}}, {"partition", {300, 400}}, {"exchange", {400, 9000}},
           {"write result", {9000, 9100}}, {"write trace", {9100, 9200}}});
    const int buckets = 25;
    for (int i = 0; i < buckets; ++i) {
        track(client["traceEvents"], 20, 21 + i, "bucket " + std::to_string(i), "client",
              {{"connect", {500, 1000}}, {"send", {1000, 2000}}, {"receive", {2000, 8000}}, {"check", {8000, 8500}}});
        track(server["traceEvents"], 10, 100 + i, "listener " + std::to_string(i), "server",
              {{"accept", {200, 1000}}, {"receive", {1000, 2000}}, {"sort", {2000, 2100}}, {"send", {2100, 3000}}});
    }
    harness::writeFile(dir.file("client.json"), client.dump());
    harness::writeFile(dir.file("server.json"), server.dump());
    Result r = harness::run(kBin + "/Timeline",
                            {dir.file("client.json"), dir.file("server.json"), std::to_string(buckets), "2", dir.path()},
                            "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // A line a bin: its middle, then each side's running sums over waiting
    // to start, its four phases in order and waiting to be joined.
    std::vector<std::vector<double>> bins;
    std::istringstream counts(harness::readFile(dir.file("counts.dat")));
    for (std::string line; std::getline(counts, line);) {
        std::istringstream fields(line);
        bins.emplace_back(std::istream_iterator<double>(fields), std::istream_iterator<double>());
    }
    ASSERT_EQ(bins.size(), 500u);
    const double width = bins[1][0] - bins[0][0]; // 10.1 ms in 500 bins
    auto at = [&](double ms) { return std::vector<double>(bins[static_cast<size_t>(ms / width)].begin() + 1,
                                                          bins[static_cast<size_t>(ms / width)].end()); };
    // At 5 ms every bucket receives, every listener waits to be joined.
    EXPECT_EQ(at(5.0), (std::vector<double>{0, 0, 0, 25, 25, 25, 0, 0, 0, 0, 0, 25}));
    // At 0.7 ms the buckets connect and the listeners accept: none waits to
    // start any more.
    EXPECT_EQ(at(0.7), (std::vector<double>{0, 25, 25, 25, 25, 25, 0, 25, 25, 25, 25, 25}));
    // The bin in which the check ends at 8.5 ms, and waiting to be joined
    // begins, counts both.
    EXPECT_EQ(at(8.5), (std::vector<double>{0, 0, 0, 0, 25, 50, 0, 0, 0, 0, 0, 25}));
    // Each side's panel draws its own six sums, each band from the sum
    // below it to its own: the buckets' columns 2 to 7, the listeners' 8
    // to 13.
    const std::string plot = harness::readFile(dir.file("plot.gp"));
    auto bands = [&](const std::string &panel) {
        const size_t from = plot.find("set ylabel '" + panel + "'");
        const size_t line = plot.find("\nplot ", from);
        EXPECT_NE(from, std::string::npos) << panel << " has no panel in\n" << plot;
        std::string drawn;
        std::istringstream words(plot.substr(line + 1, plot.find('\n', line + 1) - line - 1));
        for (std::string word; words >> word;) {
            if (word.rfind("1:", 0) == 0) {
                drawn += (drawn.empty() ? "" : " ") + word;
            }
        }
        return drawn;
    };
    EXPECT_EQ(bands("client buckets"), "1:(0):2 1:2:3 1:3:4 1:4:5 1:5:6 1:6:7");
    EXPECT_EQ(bands("server listeners"), "1:(0):8 1:8:9 1:9:10 1:10:11 1:11:12 1:12:13");
}

// Two traces of as many buckets as connects, whose connects take the given times in
// µs, each phase of every thread in order; `lastEnd` names the end event
// of the last bucket's last phase.
void writePairOfTraces(const TempDir &dir, const std::vector<double> &connects,
                       const std::string &lastEnd = "check") {
    nlohmann::json client = traceOf("client", 20);
    nlohmann::json server = traceOf("server", 10);
    track(server["traceEvents"], 10, 10, "main", "server",
          {{"prepare", {0, 100}}, {"listen", {100, 200}}, {"serve", {200, 20000}}, {"write trace", {20000, 20100}}});
    track(client["traceEvents"], 20, 20, "main", "client",
          {{"read input", {300, 400}}, {"partition", {400, 500}}, {"exchange", {500, 19000}},
           {"write result", {19000, 19100}}, {"write trace", {19100, 19200}}});
    for (size_t i = 0; i < connects.size(); ++i) {
        const double at = 600, sent = at + connects[i];
        track(client["traceEvents"], 20, 21 + static_cast<long>(i), "bucket " + std::to_string(i), "client",
              {{"connect", {at, sent}}, {"send", {sent, sent + 100}}, {"receive", {sent + 100, 15000}},
               {"check", {15000, 15100}}});
        track(server["traceEvents"], 10, 11 + static_cast<long>(i), "listener " + std::to_string(i), "server",
              {{"accept", {250, 12000}}, {"receive", {12000, 13000}}, {"sort", {13000, 13025}},
               {"send", {13025, 14000}}});
    }
    client["traceEvents"].back()["name"] = lastEnd;
    harness::writeFile(dir.file("client.json"), client.dump());
    harness::writeFile(dir.file("server.json"), server.dump());
}

Result timelineOf(const TempDir &dir, size_t buckets) {
    return harness::run(kBin + "/Timeline",
                        {dir.file("client.json"), dir.file("server.json"), std::to_string(buckets), "2", dir.path()},
                        "", dir.path());
}

// What Timeline lays out of two small traces: a row per thread, each
// listener below its bucket, and legends with each phase's median, not
// its mean or its maximum.
TEST(Timeline, LaysOutRowsAndMedians) {
    TempDir dir;
    // Connects of 1, 2 and 10 ms: the median is 2 ms.
    writePairOfTraces(dir, {1000, 2000, 10000});
    Result r = timelineOf(dir, 3);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plot = harness::readFile(dir.file("plot.gp"));
    for (const char *label : {"bucket connect: median 2.00 ms", "listener accept: median 11.75 ms",
                              "server main serve: 19.80 ms", "client main read input: 0.10 ms",
                              "bucket waiting to start: median 0.10 ms", "listener waiting to start: median 0.15 ms",
                              "bucket waiting to be joined: median 3.90 ms",
                              "listener waiting to be joined: median 6.00 ms"}) {
        EXPECT_NE(plot.find(std::string("\"") + label + "\""), std::string::npos) << label << " in\n" << plot;
    }
    // Every listener's boxes are on the row below its bucket's.
    std::istringstream boxes(harness::readFile(dir.file("boxes.dat")));
    std::map<int, std::set<int>> rowsOfBlock;
    std::map<int, std::set<double>> halvesOfBlock;
    int block = 0, blanks = 0;
    for (std::string line; std::getline(boxes, line);) {
        if (line.empty()) {
            block += ++blanks == 2;
            continue;
        }
        blanks = 0;
        double middle = 0, half = 0, height = 0;
        int row = 0;
        std::istringstream(line) >> middle >> row >> half >> height;
        if (middle > -1e11) {
            rowsOfBlock[block].insert(row);
            halvesOfBlock[block].insert(half);
        }
    }
    // Every block that holds boxes is drawn.
    for (const auto &[held, rows] : rowsOfBlock) {
        EXPECT_NE(plot.find("boxes.dat' index " + std::to_string(held) + " "), std::string::npos)
            << "block " << held << " is not plotted";
    }
    // A phase shorter than two widths of about two pixels is widened to
    // them: the sorts, 0.025 ms of 20.1, are drawn 0.01608 ms either side
    // of their middle (2k holds kind k's widened boxes, 2k + 1 the rest).
    EXPECT_EQ(rowsOfBlock[2 * 15], (std::set<int>{3, 5, 7}));
    EXPECT_EQ(halvesOfBlock[2 * 15], std::set<double>{0.01608});
    EXPECT_EQ(rowsOfBlock.count(2 * 15 + 1), 0u);
    // Blocks 2k and 2k + 1 hold kind k: 0 the client's "read input", 5 the
    // server's "prepare", 9 a bucket's connect, 13 a listener's accept.
    EXPECT_EQ(rowsOfBlock[2 * 9 + 1], (std::set<int>{2, 4, 6}));
    EXPECT_EQ(rowsOfBlock[2 * 13 + 1], (std::set<int>{3, 5, 7}));
    EXPECT_EQ(rowsOfBlock[2 * 0 + 1], std::set<int>{0});
    EXPECT_EQ(rowsOfBlock[2 * 5 + 1], std::set<int>{1});
}

// The median of an even number of durations is the lower of the two in
// the middle, a duration that happened: of connects of 1, 2, 5 and 10 ms,
// 2 ms.
TEST(Timeline, MedianOfAnEvenCountIsTheLowerMiddle) {
    TempDir dir;
    writePairOfTraces(dir, {10000, 1000, 5000, 2000});
    Result r = timelineOf(dir, 4);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string legend = harness::readFile(dir.file("legend.txt"));
    EXPECT_NE(legend.find("bucket connect: median 2.00 ms\n"), std::string::npos) << legend;
}

// An end event must end the phase its thread began last: an end of "send"
// after a begin of "check" is refused, not taken as the check's end.
TEST(Timeline, RefusesAnEndOfAnotherPhaseThanTheOneBegun) {
    TempDir dir;
    writePairOfTraces(dir, {1000, 2000}, "send");
    Result r = timelineOf(dir, 2);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Timeline: an end event of \"send\" on bucket 1 after a begin of \"check\"\n");
    EXPECT_EQ(harness::filesIn(dir.path()), (std::set<std::string>{"client.json", "server.json"}));
}

// `need` of scripts/needs.sh, sourced by bash in a folder whose fake
// apt-get logs its arguments, and, asked to install, makes the missing
// things appear, unless `installs` is false. `has` is put in front of the
// real one: the things named in `missing` work only once apt-get has
// installed them.
Result need(const TempDir &dir, const std::string &user, const std::string &missing,
            const std::string &things, bool installs = true) {
    writeProgram(dir, "apt-get",
                 "echo \"apt-get $*\" >> '" + dir.file("log") + "'\n" +
                     (installs ? "case \" $* \" in *' install '*) touch '" + dir.file("installed") + "' ;; esac"
                               : std::string()));
    const std::string commands =
        "export PATH='" + dir.path() + "':$PATH; source '" SOURCE_DIR "/scripts/needs.sh'; "
        "id() { echo " + user + "; }; sudo() { return 1; }; "
        "has() { case ' " + missing + " ' in *\" $1 \"*) [ -e '" + dir.file("installed") + "' ] ;; esac; }; "
        "need test.sh " + things;
    return harness::run("/bin/bash", {"-c", commands}, "", dir.path());
}

TEST(Needs, NothingMissingSaysNothing) {
    TempDir dir;
    Result r = need(dir, "1000", "", "cmake gnuplot GoogleTest");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(harness::fileExists(dir.file("log")));
}

// Where it may not install, every missing thing is named with its package,
// then the one command that installs them all.
TEST(Needs, WithoutRootNamesEachPackageAndTheOneCommand) {
    TempDir dir;
    Result r = need(dir, "1000", "gnuplot GoogleTest nlohmann/json", "cmake gnuplot GoogleTest nlohmann/json ip");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "test.sh: missing gnuplot (package gnuplot-nox)\n"
                     "test.sh: missing GoogleTest (package libgtest-dev)\n"
                     "test.sh: missing nlohmann/json (package nlohmann-json3-dev)\n"
                     "test.sh: to install them: sudo apt-get install gnuplot-nox libgtest-dev nlohmann-json3-dev\n");
    EXPECT_FALSE(harness::fileExists(dir.file("log"))) << "nothing is installed";
}

// As root it installs them, with one update and one install, each printed
// before it runs, and goes on.
TEST(Needs, AsRootInstallsWhatIsMissingAndGoesOn) {
    TempDir dir;
    Result r = need(dir, "0", "gnuplot nlohmann/json", "cmake gnuplot nlohmann/json \"Google Benchmark\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "test.sh: installing what is missing: gnuplot nlohmann/json\n"
                     "+ apt-get update\n"
                     "+ apt-get install -y --no-install-recommends gnuplot-nox nlohmann-json3-dev\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::readFile(dir.file("log")),
              "apt-get -q update\napt-get -q install -y --no-install-recommends gnuplot-nox nlohmann-json3-dev\n");
}

// An install that brings nothing that works is a failure, named, not a
// run that goes on without it.
TEST(Needs, InstallThatBringsNothingIsAFailure) {
    TempDir dir;
    Result r = need(dir, "0", "gnuplot", "cmake gnuplot", /*installs=*/false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "test.sh: installing what is missing: gnuplot\n"
                     "+ apt-get update\n"
                     "+ apt-get install -y --no-install-recommends gnuplot-nox\n");
    EXPECT_EQ(r.err, "test.sh: gnuplot still does not work after the install\n");
}

// The pids of the processes whose first argument is `name`.
std::vector<pid_t> processesNamed(const std::string &name) {
    std::vector<pid_t> pids;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (std::all_of(pid.begin(), pid.end(), ::isdigit) &&
            harness::readFile("/proc/" + pid + "/cmdline") == name + '\0' + "300" + '\0') {
            pids.push_back(std::stoi(pid));
        }
    }
    return pids;
}

// What runs in a private network ends with it: what its command left
// running, and everything it started when it is killed itself. A process
// left behind would hold the pipe open, and its reader would see no end.
class PrivateNetwork : public ::testing::TestWithParam<bool> {};

TEST_P(PrivateNetwork, EndsEverythingItsCommandStarted) {
    if (!harness::privateNetworkCanBeMade()) {
        GTEST_SKIP() << "no private network and PID namespace can be made here";
    }
    const bool killed = GetParam();
    // The sleep that is left behind carries a name of this test's own, so
    // that the test can end it if the network did not.
    const std::string name = "leftover-of-test-" + std::to_string(::getpid());
    const std::string command = "(exec -a " + name + " sleep 300) & echo started" + (killed ? "; wait" : "");
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    descriptors::Fd reader(pipe[0]);
    const std::string wrapper = SOURCE_DIR "/scripts/in-private-network";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(pipe[1], 1);
        ::dup2(null, 2);
        ::close_range(3, ~0U, 0);
        ::execl(wrapper.c_str(), wrapper.c_str(), "bash", "-c", command.c_str(), nullptr);
        ::_exit(127);
    }
    harness::Child child(pid);
    ::close(pipe[1]);
    char line[8] = "";
    ASSERT_EQ(::read(reader.get(), line, sizeof line), 8) << "the command has started";
    if (killed) {
        ::kill(pid, SIGKILL);
    }
    Result r = harness::finish(child, 10s);
    EXPECT_EQ(r.status, killed ? 128 + SIGKILL : 0);
    pollfd end{reader.get(), POLLIN, 0};
    EXPECT_TRUE(::poll(&end, 1, 5000) == 1 && ::read(reader.get(), line, sizeof line) == 0)
        << "the pipe is still open at its other end";
    std::vector<pid_t> left = processesNamed(name);
    EXPECT_TRUE(left.empty()) << "a process the command started is still running";
    for (pid_t leftover : left) {
        ::kill(leftover, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PrivateNetwork, ::testing::Values(false, true),
                         [](const auto &test) { return test.param ? "Killed" : "Ended"; });

} // namespace
