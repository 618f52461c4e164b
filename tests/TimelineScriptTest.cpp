// scripts/timeline as a user runs it: its arguments, the run it traces,
// the traces it joins, and the build it draws with.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tests/support/Scripts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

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

TEST(Timeline, TakesProgramsFromARelativeFolder) {
    TempDir dir;
    Result r = script(kTimeline, dir, {"1"}, "",
                      std::filesystem::relative(kBin, dir.path()).string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::filesIn(dir.path()),
              (std::set<std::string>{"timeline.json", "timeline.png", "timeline.txt"}));
}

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

} // namespace
