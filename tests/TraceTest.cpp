// The opt-in trace of both programs: what a traced run records, that an
// untraced run is untouched, and a trace that cannot be written.
#include "Harness.hpp"
#include "Programs.hpp"
#include "TraceFile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

using harness::Child;
using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

// How `shell` sets the trace variable before a program starts.
std::string tracingTo(const std::string &path) { return "export BUCKETSORT_TRACE='" + path + "' &&"; }

// One run of both programs with n buckets, each started through its shell
// prefix, in a directory of its own.
struct PairRun {
    TempDir dir;
    TempDir capture;
    std::vector<std::int32_t> numbers = harness::sampleInput(21);
    Result client;
    Result server;

    PairRun(int n, const std::string &serverShell, const std::string &clientShell) {
        harness::writeFile(dir.file("numeros.txt"), harness::asLines(numbers));
        Child s = harness::start(kServer, {std::to_string(n)}, "", dir.path(), capture, serverShell);
        EXPECT_TRUE(harness::waitListening(5000, n, 30s));
        Child c = harness::start(kClient, {}, std::to_string(n) + "\n", dir.path(), capture, clientShell);
        client = harness::finish(c, 60s);
        server = harness::finish(s, 30s);
    }
    std::string sortedInput() const {
        std::vector<std::int32_t> sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        return harness::asLines(sorted);
    }
};

// Bucket i's size: the numbers from i*w to i*w + w - 1, with w = 1000 / n,
// the last bucket also taking all above (the sample holds 0 .. 999 only).
std::int32_t bucketSize(const std::vector<std::int32_t> &numbers, int n, int i) {
    const int w = 1000 / n;
    return static_cast<std::int32_t>(std::count_if(numbers.begin(), numbers.end(), [&](int v) {
        return std::min(v / w, n - 1) == i;
    }));
}

// The track holds exactly these phases, in this order, none before the
// previous one has ended.
void expectPhases(const std::vector<tracefile::Event> &track, const std::vector<std::string> &names,
                  const std::string &which) {
    ASSERT_EQ(track.size(), names.size()) << which;
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(track[k].name, names[k]) << which;
        EXPECT_GE(track[k].end, track[k].begin) << which << " " << names[k];
        if (k > 0) {
            EXPECT_GE(track[k].begin, track[k - 1].end) << which << " " << names[k];
        }
    }
}

class TracedRun : public ::testing::TestWithParam<int> {};

TEST_P(TracedRun, RecordsEveryPhaseOfEveryBucketOnBothSides) {
    const int n = GetParam();
    TempDir traces;
    PairRun run(n, tracingTo(traces.file("server.json")), tracingTo(traces.file("client.json")));
    EXPECT_EQ(run.client.status, 0);
    EXPECT_EQ(run.client.out, successOutput(n));
    EXPECT_EQ(run.client.err, "");
    EXPECT_EQ(run.server.status, 0);
    EXPECT_EQ(run.server.out, serverOutput(n));
    EXPECT_EQ(run.server.err, "");
    EXPECT_EQ(harness::readFile(run.dir.file("numeros_ordenados.txt")), run.sortedInput());

    tracefile::Trace client = tracefile::read(traces.file("client.json"));
    tracefile::Trace server = tracefile::read(traces.file("server.json"));
    EXPECT_EQ(client.process, "client");
    EXPECT_EQ(server.process, "server");
    EXPECT_EQ(client.pids, std::set<long>{client.pid});
    EXPECT_EQ(server.pids, std::set<long>{server.pid});
    EXPECT_NE(client.pid, server.pid);
    // One track per thread: the client's main and its buckets, the listeners.
    EXPECT_EQ(client.tracks.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(server.tracks.size(), static_cast<size_t>(n));
    EXPECT_EQ(client.tid.at("main"), client.pid);
    std::set<long> tids;
    for (const auto &[name, tid] : client.tid) {
        tids.insert(tid);
    }
    EXPECT_EQ(tids.size(), static_cast<size_t>(n) + 1) << "every client track is a thread of its own";

    expectPhases(client.tracks["main"], {"read input", "partition", "exchange", "write result"}, "main");
    for (int i = 0; i < n; ++i) {
        const std::string bucket = "bucket " + std::to_string(i);
        const std::string listener = "listener " + std::to_string(i);
        const std::vector<tracefile::Event> &b = client.tracks[bucket];
        const std::vector<tracefile::Event> &l = server.tracks[listener];
        expectPhases(b, {"connect", "send", "receive", "check"}, bucket);
        expectPhases(l, {"accept", "receive", "sort", "send"}, listener);
        if (b.size() != 4 || l.size() != 4) {
            continue;
        }
        const std::int32_t size = bucketSize(run.numbers, n, i);
        for (const tracefile::Event &e : b) {
            EXPECT_EQ(e.args, (nlohmann::json{{"bucket", i}, {"count", size}})) << bucket << " " << e.name;
        }
        for (const tracefile::Event &e : l) {
            EXPECT_EQ(e.args, (nlohmann::json{{"listener", i}, {"count", size}})) << listener << " " << e.name;
        }
        // The two sides share one clock: each waits for the other.
        EXPECT_GE(l[0].end, b[0].begin) << listener << " accepted before " << bucket << " connected";
        if (size > 0) { // an empty bucket has no word to wait for
            EXPECT_GE(b[2].end, l[3].begin) << bucket << " received before " << listener << " sent";
        }
        // The exchange on the main track holds every worker.
        EXPECT_LE(client.tracks["main"][2].begin, b[0].begin) << bucket;
        EXPECT_GE(client.tracks["main"][2].end, b[3].end) << bucket;
    }
}

INSTANTIATE_TEST_SUITE_P(Buckets, TracedRun, ::testing::Values(4, 1000));

class UntracedRun : public ::testing::TestWithParam<std::string> {};

TEST_P(UntracedRun, WritesNoTraceAndTheSameBytes) {
    PairRun run(4, GetParam(), GetParam());
    EXPECT_EQ(run.client.status, 0);
    EXPECT_EQ(run.client.out, successOutput(4));
    EXPECT_EQ(run.client.err, "");
    EXPECT_EQ(run.server.status, 0);
    EXPECT_EQ(run.server.out, serverOutput(4));
    EXPECT_EQ(run.server.err, "");
    EXPECT_EQ(harness::readFile(run.dir.file("numeros_ordenados.txt")), run.sortedInput());
    EXPECT_EQ(harness::filesIn(run.dir.path()), (std::set<std::string>{"numeros.txt", "numeros_ordenados.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Table, UntracedRun,
                         ::testing::Values("unset BUCKETSORT_TRACE &&", "export BUCKETSORT_TRACE= &&"));

TEST(Trace, ThatCannotBeWrittenEndsBothProgramsWithItsMessage) {
    TempDir traces;
    const std::string clientPath = traces.file("missing/client.json");
    const std::string serverPath = traces.file("missing/server.json");
    PairRun run(3, tracingTo(serverPath), tracingTo(clientPath));
    EXPECT_EQ(run.client.status, 1);
    EXPECT_EQ(run.client.out, successOutput(3).substr(0, successOutput(3).size() - kDone.size()));
    EXPECT_EQ(run.client.err, "Error writing trace file " + clientPath + ": No such file or directory\n");
    EXPECT_EQ(harness::readFile(run.dir.file("numeros_ordenados.txt")), run.sortedInput())
        << "the result, written before the trace, stays";
    EXPECT_EQ(run.server.status, 1);
    EXPECT_EQ(run.server.out, serverOutput(3));
    EXPECT_EQ(run.server.err, "Error writing trace file " + serverPath + ": No such file or directory\n");
}

TEST(Trace, FailedRunWritesNoTrace) {
    TempDir dir;
    TempDir traces;
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(harness::sampleInput(22)));
    Child c = harness::start(kClient, {}, "2\n", dir.path(), traces, tracingTo(traces.file("client.json")));
    Result r = harness::finish(c); // no server: the connect is refused
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(harness::fileExists(traces.file("client.json")));
}

TEST(ThreadNames, ShowWhichListenerEachThreadIs) {
    TempDir dir;
    Child server = harness::start(kServer, {"3"}, "", dir.path(), dir);
    ASSERT_TRUE(harness::waitListening(5000, 3));
    // The main thread keeps the program's name, and so does any thread of
    // a sanitizer's runtime.
    std::multiset<std::string> listeners;
    size_t unnamed = 0;
    const std::string tasks = "/proc/" + std::to_string(server.pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks)) {
        std::string comm = harness::readFile(task.path() / "comm");
        if (comm == "server\n") {
            ++unnamed;
        } else {
            listeners.insert(comm);
        }
    }
    EXPECT_EQ(listeners, (std::multiset<std::string>{"listener 0\n", "listener 1\n", "listener 2\n"}));
    EXPECT_GE(unnamed, 1u);
}

} // namespace
