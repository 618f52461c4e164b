// The programs build with a C++20 compiler and CMake alone: a library that
// only the tests or the benchmarks need turns off what needs it, and never
// makes the configure fail.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

struct HiddenLibrary {
    std::string package; // CMake's name for it
    std::string line;    // the one status line that says what is turned off
};

void PrintTo(const HiddenLibrary &c, std::ostream *os) { *os << c.package; }

const HiddenLibrary kHidden[] = {
    {"GTest", "-- GoogleTest not found (package libgtest-dev): the tests are not built\n"},
    {"nlohmann_json", "-- nlohmann/json not found (package nlohmann-json3-dev): Timeline, the trace tests "
                      "and BenchInputs are not built\n"},
    {"benchmark", "-- Google Benchmark not found (package libbenchmark-dev): MicroBench is not built\n"},
};

// cmake with args, in dir, through the shell for its output.
Result cmake(const TempDir &dir, const std::string &args, std::chrono::milliseconds limit) {
    return harness::run("/bin/sh", {"-c", "cmake " + args}, "", dir.path(), limit);
}

class BuildWithout : public ::testing::TestWithParam<HiddenLibrary> {};

TEST_P(BuildWithout, ConfiguresAndSaysWhatIsTurnedOff) {
    TempDir dir;
    Result r = cmake(dir, "-S " + harness::shellWord(SOURCE_DIR) + " -B build -DSTATIC_PROGRAMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_" +
                              GetParam().package + "=ON",
                     120s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(GetParam().line), std::string::npos) << r.out;
    for (const HiddenLibrary &other : kHidden) {
        if (other.package != GetParam().package) {
            EXPECT_EQ(r.out.find(other.line), std::string::npos) << "only the hidden one is named";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BuildWithout, ::testing::ValuesIn(kHidden));

// Without nlohmann/json only what reads a trace is left out: the program
// and script tests are still built, and ctest names what is missing, and
// the package that brings it, among its skipped tests.
TEST(Build, WithoutNlohmannJsonOnlyTheTraceTestsAreLeftOutAndCtestSaysSo) {
    TempDir dir;
    Result configure = cmake(dir, "-S " + harness::shellWord(SOURCE_DIR) +
                                      " -B build -DSTATIC_PROGRAMS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON",
                             120s);
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    Result targets = cmake(dir, "--build build --target help", 120s);
    for (const char *built : {"program_tests", "script_tests", "unit_tests"}) {
        EXPECT_NE(targets.out.find("... " + std::string(built) + "\n"), std::string::npos) << built;
    }
    EXPECT_EQ(targets.out.find("trace_tests"), std::string::npos);
    Result listed = harness::run("/bin/sh", {"-c", "ctest --test-dir build -N"}, "", dir.path(), 120s);
    EXPECT_NE(listed.out.find(": NotBuilt.TraceAndTimelineTests_need_nlohmann-json3-dev\n"), std::string::npos)
        << listed.out;
    Result run = harness::run("/bin/sh", {"-c", "ctest --test-dir build -R NotBuilt"}, "", dir.path(), 120s);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(" - NotBuilt.TraceAndTimelineTests_need_nlohmann-json3-dev (Skipped)\n"), std::string::npos)
        << run.out;
}

// As the README builds them: the default configure, then only the two
// programs, which then install without the tools beside them.
TEST(Build, ProgramsBuildWithNoTestLibraryAtAll) {
    TempDir dir;
    std::string hide;
    for (const HiddenLibrary &library : kHidden) {
        hide += " -DCMAKE_DISABLE_FIND_PACKAGE_" + library.package + "=ON";
    }
    Result configure = cmake(dir, "-S " + harness::shellWord(SOURCE_DIR) + " -B build" + hide, 120s);
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    for (const HiddenLibrary &library : kHidden) {
        EXPECT_NE(configure.out.find(library.line), std::string::npos) << configure.out;
    }
    Result build = cmake(dir, "--build build -j 4 --target server client", 300s);
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    Result server = harness::run(dir.file("build/bin/server"), {"0"}, "", dir.path());
    EXPECT_EQ(server.status, 0);
    EXPECT_EQ(server.out, serverStarted(0));
    Result install = cmake(dir, "--install build --prefix " + harness::shellWord(dir.file("installed")), 120s);
    EXPECT_EQ(install.status, 0) << install.out << install.err;
    EXPECT_EQ(harness::filesIn(dir.file("installed/bin")), (std::set<std::string>{"client", "server"}));
}

} // namespace
