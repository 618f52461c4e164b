// The opt-in trace of both programs: what a traced run records, that an
// untraced run is untouched, and a trace that cannot be written.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tools/TraceFile.hpp"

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
// prefix, in a workspace of its own.
struct PairRun : Workspace {
    std::vector<std::int32_t> numbers = harness::sampleInput(21);
    Result client;
    Result server;

    PairRun(int n, const std::string &serverShell, const std::string &clientShell) {
        input(harness::asLines(numbers));
        Child s = Workspace::server(n, serverShell);
        client = Workspace::client(std::to_string(n) + "\n", clientShell, 60s);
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

// The track holds exactly these phases, in this order, each beginning
// where the one before it ended, to the nanosecond and as a viewer reads
// the file, in doubles; both events of a phase carry the program's name as
// their category and the same args, as viewers match them by both.
void expectPhases(const std::vector<tracefile::Event> &track, const std::vector<std::string> &names,
                  const std::string &process, const std::string &which) {
    ASSERT_EQ(track.size(), names.size()) << which;
    for (size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(track[k].name, names[k]) << which;
        EXPECT_GE(track[k].end, track[k].begin) << which << " " << names[k];
        EXPECT_GE(track[k].endUs, track[k].beginUs) << which << " " << names[k];
        EXPECT_EQ(track[k].category, process) << which << " " << names[k];
        EXPECT_EQ(track[k].endCategory, process) << which << " " << names[k];
        EXPECT_EQ(track[k].endArgs, track[k].args) << which << " " << names[k];
        if (k > 0) {
            EXPECT_EQ(track[k].begin, track[k - 1].end) << which << " " << names[k];
            EXPECT_EQ(track[k].beginUs, track[k - 1].endUs) << which << " " << names[k];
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
    // One named track per thread that ran: the main thread and the buckets
    // or the listeners.
    for (const tracefile::Trace *t : {&client, &server}) {
        EXPECT_EQ(t->tracks.size(), static_cast<size_t>(n) + 1) << t->process;
        EXPECT_EQ(t->tid.size(), static_cast<size_t>(n) + 1) << t->process;
        EXPECT_EQ(t->tid.at("main"), t->pid) << t->process;
        std::set<long> tids;
        for (const auto &[name, tid] : t->tid) {
            tids.insert(tid);
        }
        EXPECT_EQ(tids.size(), static_cast<size_t>(n) + 1) << "every " << t->process << " track is a thread of its own";
    }

    // Placed by their sort indexes, in viewers that read them: the client
    // above the server, each main thread above its buckets in index order.
    EXPECT_EQ(client.processSortIndex, 0);
    EXPECT_EQ(server.processSortIndex, 1);
    for (const auto &[t, label] : {std::pair{&client, "bucket "}, std::pair{&server, "listener "}}) {
        EXPECT_EQ(t->threadSortIndex.size(), static_cast<size_t>(n) + 1) << t->process;
        EXPECT_EQ(t->threadSortIndex.at("main"), 0) << t->process;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(t->threadSortIndex.at(label + std::to_string(i)), i + 1) << t->process << " " << label << i;
        }
    }
    expectPhases(client.tracks["main"], {"read input", "partition", "exchange", "write result", "write trace"}, "client",
                 "client main");
    expectPhases(server.tracks["main"], {"prepare", "listen", "serve", "write trace"}, "server", "server main");
    for (const tracefile::Trace *t : {&client, &server}) {
        for (const tracefile::Event &e : t->tracks.at("main")) {
            EXPECT_TRUE(e.args.is_null()) << t->process << " " << e.name << " carries no args";
        }
        // "write trace" takes in the formatting of every event, which for a
        // thousand tracks is far more than a tenth of a millisecond of work.
        const tracefile::Event &last = t->tracks.at("main").back();
        if (n >= 1000 && last.name == "write trace") {
            EXPECT_GT(last.end - last.begin, 100'000) << t->process << "'s write trace ends before the formatting";
        }
    }
    for (int i = 0; i < n; ++i) {
        const std::string bucket = "bucket " + std::to_string(i);
        const std::string listener = "listener " + std::to_string(i);
        const std::vector<tracefile::Event> &b = client.tracks[bucket];
        const std::vector<tracefile::Event> &l = server.tracks[listener];
        expectPhases(b, {"connect", "send", "receive", "check"}, "client", bucket);
        expectPhases(l, {"accept", "receive", "sort", "send"}, "server", listener);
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
        // The server's main thread serves from the last port's listen until
        // the last listener has ended: every listener listens, and then
        // begins to accept, before the serve begins.
        EXPECT_LE(server.tracks["main"][1].begin, l[0].begin) << listener;
        EXPECT_LE(l[0].begin, server.tracks["main"][2].begin) << listener;
        EXPECT_GE(server.tracks["main"][2].end, l[3].end) << listener;
    }
}

INSTANTIATE_TEST_SUITE_P(Buckets, TracedRun, ::testing::Values(4, 16, 1000));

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
    EXPECT_EQ(run.client.out, beforeDone(3));
    EXPECT_EQ(run.client.err, "Error writing trace file " + clientPath + ": No such file or directory\n");
    EXPECT_EQ(harness::readFile(run.dir.file("numeros_ordenados.txt")), run.sortedInput())
        << "the result, written before the trace, stays";
    EXPECT_EQ(run.server.status, 1);
    EXPECT_EQ(run.server.out, serverOutput(3));
    EXPECT_EQ(run.server.err, "Error writing trace file " + serverPath + ": No such file or directory\n");
}

// One variable for both programs, set once in the shell: %p and %e make
// their files two, and %% is a plain %.
TEST(Trace, ProcessIdAndProgramNameInTheNameMakeTwoFiles) {
    TempDir traces;
    const std::string both = tracingTo(traces.file("trace-%e-%p-100%%.json"));
    PairRun run(2, both, both);
    EXPECT_EQ(run.client.status, 0) << run.client.err;
    EXPECT_EQ(run.server.status, 0) << run.server.err;
    std::set<std::string> files = harness::filesIn(traces.path());
    ASSERT_EQ(files.size(), 2u);
    for (const std::string &name : files) {
        tracefile::Trace t = tracefile::read(traces.file(name));
        EXPECT_EQ(name, "trace-" + t.process + "-" + std::to_string(t.pid) + "-100%.json");
    }
}

// One plain name for both programs: whichever ends first writes its trace,
// and the other says that it could not write its own, and ends with
// status 1, rather than replacing it.
TEST(Trace, OneNameForBothProgramsKeepsTheFirstAndTheSecondSaysSo) {
    TempDir traces;
    const std::string path = traces.file("t.json");
    PairRun run(2, tracingTo(path), tracingTo(path));
    EXPECT_EQ(harness::readFile(run.dir.file("numeros_ordenados.txt")), run.sortedInput());
    const std::string refused = "Error writing trace file " + path + ": File exists\n";
    const std::string written = tracefile::read(path).process;
    ASSERT_TRUE(written == "client" || written == "server") << written;
    const Result &first = written == "client" ? run.client : run.server;
    const Result &second = written == "client" ? run.server : run.client;
    EXPECT_EQ(first.status, 0) << written;
    EXPECT_EQ(first.err, "") << written;
    EXPECT_EQ(second.status, 1) << written;
    EXPECT_EQ(second.err, refused) << written;
    EXPECT_EQ(run.server.out, serverOutput(2));
    EXPECT_EQ(run.client.out.substr(0, beforeDone(2).size()), beforeDone(2));
    EXPECT_EQ(harness::filesIn(traces.path()), std::set<std::string>{"t.json"});
}

// A file already where the trace would go is refused before the run, not
// once the result is written: the client ends right after the count, and
// the file stays as it was.
TEST(Trace, FileAlreadyThereIsRefusedBeforeTheRun) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(23)));
    TempDir traces;
    const std::string path = traces.file("client.json");
    harness::writeFile(path, "an earlier trace\n");
    Child c = w.startClient({.input = "2\n", .shell = tracingTo(path)});
    Result r = harness::finish(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, clientStarted(2));
    EXPECT_EQ(r.err, "Error writing trace file " + path + ": File exists\n");
    EXPECT_FALSE(w.hasResult());
    EXPECT_EQ(harness::readFile(path), "an earlier trace\n");
}

TEST(Trace, FailedRunWritesNoTrace) {
    Workspace w;
    TempDir traces;
    w.input(harness::asLines(harness::sampleInput(22)));
    Child c = w.startClient({.input = "2\n", .shell = tracingTo(traces.file("client.json"))});
    Result r = harness::finish(c); // no server: the connect is refused
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(harness::filesIn(traces.path()), std::set<std::string>{});
}

TEST(ThreadNames, ShowWhichListenerEachThreadIs) {
    Workspace w;
    Child server = w.server(3);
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
