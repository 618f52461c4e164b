// What holds for every script a user runs: --help, wrong arguments,
// a CDPATH of the user's, and a checkout left clean.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tests/support/Scripts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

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

struct ToolUsage {
    const char *name;
    std::string program;
    std::string usage;
};

void PrintTo(const ToolUsage &c, std::ostream *os) { *os << c.name; }

class ToolAsked : public ::testing::TestWithParam<ToolUsage> {};

// The programs that run beside the two as the scripts' tools answer --help
// and -h as every script does, and wrong arguments with status 2.
TEST_P(ToolAsked, ForHelpPrintsTheUsageWithStatusZero) {
    if (!std::filesystem::exists(GetParam().program)) {
        skipUnlessTimelineBuilt();
    }
    for (const char *asked : {"--help", "-h"}) {
        Result r = harness::run(GetParam().program, {asked}, "", "/");
        EXPECT_EQ(r.status, 0) << asked;
        EXPECT_EQ(r.out, GetParam().usage) << asked;
        EXPECT_EQ(r.err, "") << asked;
    }
    Result wrong = harness::run(GetParam().program, {"x"}, "", "/");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, GetParam().usage);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolAsked,
    ::testing::Values(ToolUsage{"listening", kListening, "usage: listening FIRST COUNT [PID]\n"},
                      ToolUsage{"timeline", kBin + "/Timeline",
                                "usage: Timeline CLIENT_TRACE SERVER_TRACE BUCKETS CORES OUTDIR\n"}),
    [](const ::testing::TestParamInfo<ToolUsage> &param) { return std::string(param.param.name); });

// What the quick start (scripts/timeline) and the trace by hand of
// docs/tracing.md leave in the folder they run in is ignored by git in the
// checkout, so that `git status` stays clean there.
TEST(Checkout, IgnoresWhatTheQuickStartAndTheTraceByHandLeave) {
    if (harness::run("/bin/sh", {"-c", "command -v git && git -C " + harness::shellWord(SOURCE_DIR) + " rev-parse"},
                     "", "/")
            .status != 0) {
        GTEST_SKIP() << "no git, or the sources are no git checkout";
    }
    skipUnlessTimelineBuilt();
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
    if (GetParam().script == kTimeline) {
        skipUnlessTimelineBuilt();
    }
    TempDir dir, decoy;
    std::filesystem::create_directory(dir.file("bin"));
    std::filesystem::create_directory(decoy.file("bin"));
    for (const std::string &program : {kServer, kClient, kListening, kBin + "/Timeline"}) {
        if (!std::filesystem::exists(program)) {
            continue; // Timeline, where it is not built
        }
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

} // namespace
