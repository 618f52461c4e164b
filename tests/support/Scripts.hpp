// The scripts a user runs by hand, as the script tests run them: where
// they are, a run of one on the programs under test, stand-ins for the
// programs and tools they call, and a copy of them to run elsewhere.
#pragma once

#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

inline const std::string kDemo = SOURCE_DIR "/demo.sh";
inline const std::string kTimeline = SOURCE_DIR "/scripts/timeline";
inline const std::string kBin = std::filesystem::path(kServer).parent_path();

// Skips a test that needs the Timeline program where the build has none:
// it is built only with nlohmann/json.
#define skipUnlessTimelineBuilt()                                                                 \
    if (!TIMELINE_BUILT) {                                                                        \
        GTEST_SKIP() << "Timeline is not built here: it needs nlohmann/json (package nlohmann-json3-dev)"; \
    }

// True unless `listening` fails to name a port that this test process
// listens on, asked for that process's own: the scripts wait on it for
// their server, and would wait in vain.
inline bool listeningNamesItsOwnPort() {
    const int port = protocol::kBasePort + 999;
    descriptors::Fd held;
    try {
        held = harness::listenOn(port);
    } catch (const std::exception &) {
        return true; // the port is someone else's here: nothing to ask
    }
    harness::Result r = harness::run(kListening, {std::to_string(port), "1", std::to_string(::getpid())}, "", "/");
    return r.status == 0 && r.out == std::to_string(port) + "\n";
}

// A script run in dir with args, on the programs in bin (those under test
// by default), after the shell commands in `setup`. Not run where
// `listening` would make it wait in vain.
inline harness::Result script(const std::string &path, const harness::TempDir &dir, const std::vector<std::string> &args,
              const std::string &setup = "", const std::string &bin = kBin) {
    if (!listeningNamesItsOwnPort()) {
        ADD_FAILURE() << kListening << " does not name port " << protocol::kBasePort + 999
                      << ", on which this test listens: " << path << " would wait for its server in vain";
        return harness::Result{};
    }
    harness::TempDir capture;
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    harness::Child child = harness::start("/bin/bash", dir.path(), capture, {.args = all, .shell = "export BUCKETSORT_BIN='" + bin + "' && " + setup});
    return harness::finish(child, std::chrono::seconds(60));
}

inline harness::Result demo(const harness::TempDir &dir, const std::vector<std::string> &args, const std::string &setup = "",
            const std::string &bin = kBin) {
    return script(kDemo, dir, args, setup, bin);
}

// A folder of stand-ins for the programs: each runs `body` with its
// arguments in "$@" and its own name in $me.
inline void writeProgram(const harness::TempDir &bin, const std::string &name, const std::string &body) {
    harness::writeFile(bin.file(name), "#!/bin/sh\nme=" + name + "\n" + body + "\n");
    std::filesystem::permissions(bin.file(name), std::filesystem::perms::owner_all);
}

// A folder of stand-ins for every tool a script may build or run with:
// each leaves a file named after itself in `ran`.
inline std::string standInTools(const harness::TempDir &tools, const harness::TempDir &ran) {
    for (const char *tool : {"cmake", "ctest", "make", "c++", "g++", "clang++", "cppcheck", "unshare", "ip",
                             "apt-get", "sudo", "gnuplot", "strace", "git"}) {
        writeProgram(tools, tool, "touch " + harness::shellWord(ran.file(tool)));
    }
    return "export PATH=" + harness::shellWord(tools.path()) + ":$PATH &&";
}

// The scripts, each where it is in the checkout, in a scratch folder: one
// that does more than it should does it there.
inline void copyScripts(const harness::TempDir &to) {
    for (const char *file : {"test.sh", "demo.sh", ".ci/run", "fuzz/run.sh", "scripts/in-private-network",
                             "scripts/needs.sh", "scripts/pair.sh", "scripts/timeline", "bench/run.sh",
                             "bench/timelines.sh", "bench/quote.sh", "bench/load.sh"}) {
        const std::filesystem::path path = to.file(file);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(std::string(SOURCE_DIR "/") + file, path);
    }
}

// The trace by hand of docs/tracing.md, with two buckets, as a script that
// fails where a step does.
inline const std::string kTraceByHand = "set -e\n"
                                 "export BUCKETSORT_TRACE=trace-%e-%p.json\n"
                                 "\"$BUCKETSORT_BIN/server\" 2 > /dev/null &\n"
                                 "for i in $(seq 1000); do\n"
                                 "    [ \"$(\"$BUCKETSORT_BIN/listening\" 5000 2 $! | wc -l)\" -eq 2 ] && break\n"
                                 "    kill -0 $! && sleep 0.01 || break\n"
                                 "done\n"
                                 "echo 2 | \"$BUCKETSORT_BIN/client\" > /dev/null\n"
                                 "wait $!\n";
