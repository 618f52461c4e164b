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
    {"nlohmann_json", "-- nlohmann/json not found (package nlohmann-json3-dev): Timeline, the program tests "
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
