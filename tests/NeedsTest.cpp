// scripts/needs.sh: what a script needs, named, or installed as root.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tests/support/Scripts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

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
        "needs_log='" + dir.file("apt.log") + "'; need test.sh " + things;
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

// As root it installs them, with one update and one install, in one line
// that names the log where apt-get's output goes, each command first, and
// goes on.
TEST(Needs, AsRootInstallsWhatIsMissingAndGoesOn) {
    TempDir dir;
    Result r = need(dir, "0", "gnuplot nlohmann/json", "cmake gnuplot nlohmann/json \"Google Benchmark\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "test.sh: installing what is missing: gnuplot nlohmann/json (apt-get's output in " +
                         dir.file("apt.log") + ")\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::readFile(dir.file("apt.log")),
              "+ apt-get update\n+ apt-get install -y --no-install-recommends gnuplot-nox nlohmann-json3-dev\n");
    EXPECT_EQ(harness::readFile(dir.file("log")),
              "apt-get -q update\napt-get -q install -y --no-install-recommends gnuplot-nox nlohmann-json3-dev\n");
}

// An install that brings nothing that works is a failure, named, not a
// run that goes on without it.
TEST(Needs, InstallThatBringsNothingIsAFailure) {
    TempDir dir;
    Result r = need(dir, "0", "gnuplot", "cmake gnuplot", /*installs=*/false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "test.sh: installing what is missing: gnuplot (apt-get's output in " + dir.file("apt.log") +
                         ")\n");
    EXPECT_EQ(r.err, "test.sh: gnuplot still does not work after the install\n");
}

// An apt-get that fails ends the run with its status and the end of its
// output, not a run that goes on without what it was to bring.
TEST(Needs, FailedInstallShowsTheEndOfItsOutput) {
    TempDir dir;
    writeProgram(dir, "apt-get", "echo \"E: Unable to locate package $*\"; exit 100");
    const std::string commands = "export PATH='" + dir.path() + "':$PATH; source '" SOURCE_DIR "/scripts/needs.sh'; "
                                 "id() { echo 0; }; has() { [ \"$1\" != gnuplot ]; }; needs_log='" +
                                 dir.file("apt.log") + "'; need test.sh cmake gnuplot";
    Result r = harness::run("/bin/bash", {"-c", commands}, "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "test.sh: installing what is missing: gnuplot (apt-get's output in " + dir.file("apt.log") +
                         ")\n");
    EXPECT_EQ(r.err, "test.sh: apt-get failed with status 100; the end of its output:\n"
                     "+ apt-get update\nE: Unable to locate package -q update\n");
}

} // namespace
