// The Timeline layout program on small traces made here: its rows, its
// counted bands, its medians and what it refuses.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"
#include "tests/support/Scripts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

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

// Timeline laid out on a run of `buckets` buckets counted in the picture,
// 10.1 ms long: the client's exchange ends at `exchangeEnd` µs, and bucket
// i checks its reply over check(i), after a receive from 2 ms on; every
// listener accepts, receives, sorts and sends at the same moments.
Result countedTimeline(const TempDir &dir, int buckets, double exchangeEnd,
                       const std::function<std::pair<double, double>(int)> &check) {
    nlohmann::json client = traceOf("client", 20);
    nlohmann::json server = traceOf("server", 10);
    track(server["traceEvents"], 10, 10, "main", "server",
          {{"prepare", {0, 100}}, {"listen", {100, 200}}, {"serve", {200, 10000}}, {"write trace", {10000, 10100}}});
    track(client["traceEvents"], 20, 20, "main", "client",
          {{"read input", {200, 300}}, {"partition", {300, 400}}, {"exchange", {400, exchangeEnd}},
           {"write result", {exchangeEnd, exchangeEnd + 100}}, {"write trace", {exchangeEnd + 100, exchangeEnd + 200}}});
    for (int i = 0; i < buckets; ++i) {
        track(client["traceEvents"], 20, 21 + i, "bucket " + std::to_string(i), "client",
              {{"connect", {500, 1000}}, {"send", {1000, 2000}}, {"receive", {2000, check(i).first}},
               {"check", check(i)}});
        track(server["traceEvents"], 10, 2000 + i, "listener " + std::to_string(i), "server",
              {{"accept", {200, 1000}}, {"receive", {1000, 2000}}, {"sort", {2000, 2100}}, {"send", {2100, 3000}}});
    }
    harness::writeFile(dir.file("client.json"), client.dump());
    harness::writeFile(dir.file("server.json"), server.dump());
    return harness::run(kBin + "/Timeline",
                        {dir.file("client.json"), dir.file("server.json"), std::to_string(buckets), "2", dir.path()},
                        "", dir.path());
}

// Above 24 buckets Timeline counts, for every bin of the axis, how many
// buckets of each side are in each phase: every phase a bucket is in during
// the bin, the one it ends in as well as the one it begins.
TEST(Timeline, CountsEveryBucketInEachPhaseOfEachBin) {
    TempDir dir;
    Result r = countedTimeline(dir, 25, 9000, [](int) { return std::pair<double, double>{8000, 8500}; });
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
    // The y axis says that the counts are stacked.
    EXPECT_EQ(bands("client buckets in each phase, stacked"), "1:(0):2 1:2:3 1:3:4 1:4:5 1:5:6 1:6:7");
    EXPECT_EQ(bands("server listeners in each phase, stacked"), "1:(0):8 1:8:9 1:9:10 1:10:11 1:11:12 1:12:13");
}

// A band too thin to find by its colour against the legend is named where
// it is thickest, in its own panel only: here a check that a hundred
// buckets make one after another, 1 µs each, beside a receive they all
// make at once, which needs no name.
TEST(Timeline, NamesABandTooThinToFindByItsColour) {
    TempDir dir;
    Result r = countedTimeline(dir, 100, 9800, [](int i) {
        const double checked = 7000 + 25.0 * i;
        return std::pair<double, double>{checked, checked + 1};
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plot = harness::readFile(dir.file("plot.gp"));
    const size_t clientPanel = plot.find("set ylabel 'client buckets in each phase, stacked'");
    const size_t serverPanel = plot.find("set ylabel 'server listeners in each phase, stacked'");
    ASSERT_NE(clientPanel, std::string::npos);
    ASSERT_NE(serverPanel, std::string::npos);
    const size_t named = plot.find("set label 100 \"check\" at ");
    EXPECT_TRUE(named > clientPanel && named < serverPanel) << plot;
    EXPECT_NE(plot.find("unset label 100", named), std::string::npos) << "the name stays in its own panel";
    EXPECT_EQ(plot.find("\"receive\" at "), std::string::npos) << "a thick band is named";
}

// Two traces of as many buckets as connects, whose connects take the given
// times in µs, each phase of every thread in order; `lastEnd` names the end
// event of the last bucket's last phase. Bucket i's first phase says it held
// counts[i] numbers, where there is one, and the client's events all come
// `clientLater` µs later.
void writePairOfTraces(const TempDir &dir, const std::vector<double> &connects, const std::string &lastEnd = "check",
                       const std::vector<long> &counts = {}, double clientLater = 0, double acceptEnd = 12000) {
    nlohmann::json client = traceOf("client", 20);
    nlohmann::json server = traceOf("server", 10);
    track(server["traceEvents"], 10, 10, "main", "server",
          {{"prepare", {0, 100}}, {"listen", {100, 200}}, {"serve", {200, 20000}}, {"write trace", {20000, 20100}}});
    const double c = clientLater;
    track(client["traceEvents"], 20, 20, "main", "client",
          {{"read input", {c + 300, c + 400}}, {"partition", {c + 400, c + 500}}, {"exchange", {c + 500, c + 19000}},
           {"write result", {c + 19000, c + 19100}}, {"write trace", {c + 19100, c + 19200}}});
    for (size_t i = 0; i < connects.size(); ++i) {
        const double at = c + 600, sent = at + connects[i];
        const size_t first = client["traceEvents"].size() + 1; // after the thread's name
        track(client["traceEvents"], 20, 21 + static_cast<long>(i), "bucket " + std::to_string(i), "client",
              {{"connect", {at, sent}}, {"send", {sent, sent + 100}}, {"receive", {sent + 100, c + 15000}},
               {"check", {c + 15000, c + 15100}}});
        if (i < counts.size()) {
            client["traceEvents"][first]["args"] = {{"bucket", i}, {"count", counts[i]}};
        }
        track(server["traceEvents"], 10, 11 + static_cast<long>(i), "listener " + std::to_string(i), "server",
              {{"accept", {250, acceptEnd}}, {"receive", {acceptEnd, 13000}}, {"sort", {13000, 13060}},
               {"send", {13060, 14000}}});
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
    writePairOfTraces(dir, {1000, 2000, 10000}, "check", {1200, 0, 2300});
    Result r = timelineOf(dir, 3);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plot = harness::readFile(dir.file("plot.gp"));
    // Each bucket's row says how many numbers it held and which values it
    // takes, an empty one too.
    for (const char *row : {"\"bucket 0: 1200, below 333\" 2", "\"bucket 1: 0, 333–665\" 4",
                            "\"bucket 2: 2300, 666 up\" 6", "\"listener 2\" 7"}) {
        EXPECT_NE(plot.find(row), std::string::npos) << row << " in\n" << plot;
    }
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
    // A phase shorter than a width of about three pixels is widened to
    // it: the sorts, 0.060 ms of 20.1, are drawn 0.0402 ms either side
    // of their middle, not their own 0.030 (2k holds kind k's widened
    // boxes, 2k + 1 the rest).
    EXPECT_EQ(rowsOfBlock[2 * 15], (std::set<int>{3, 5, 7}));
    EXPECT_EQ(halvesOfBlock[2 * 15], std::set<double>{0.0402});
    EXPECT_EQ(rowsOfBlock.count(2 * 15 + 1), 0u);
    // Blocks 2k and 2k + 1 hold kind k: 0 the client's "read input", 5 the
    // server's "prepare", 9 a bucket's connect, 13 a listener's accept.
    EXPECT_EQ(rowsOfBlock[2 * 9 + 1], (std::set<int>{2, 4, 6}));
    EXPECT_EQ(rowsOfBlock[2 * 13 + 1], (std::set<int>{3, 5, 7}));
    EXPECT_EQ(rowsOfBlock[2 * 0 + 1], std::set<int>{0});
    EXPECT_EQ(rowsOfBlock[2 * 5 + 1], std::set<int>{1});
}

// The rows of the break marks in a picture's plot: one entry per white
// stroke.
std::multiset<long> rowsMarked(const TempDir &dir) {
    std::istringstream plot(harness::readFile(dir.file("plot.gp")));
    std::multiset<long> marked;
    for (std::string line; std::getline(plot, line);) {
        if (line.find("lc rgb 'white'") == std::string::npos || line.find(" graph ") != std::string::npos) {
            continue; // not a stroke across a bar's row
        }
        std::istringstream words(line.substr(line.find(" from ") + 6));
        double x = 0, y = 0;
        char comma = 0;
        words >> x >> comma >> y;
        marked.insert(std::lround(y - 0.4));
    }
    return marked;
}

// How many times `text` is in the picture's plot.
size_t countIn(const TempDir &dir, const std::string &text) {
    const std::string plot = harness::readFile(dir.file("plot.gp"));
    size_t count = 0;
    for (size_t at = plot.find(text); at != std::string::npos; at = plot.find(text, at + 1)) {
        ++count;
    }
    return count;
}

struct MarksCase {
    const char *name;
    size_t buckets;
    double acceptEnd; // µs; the cut runs from about 0.5 to 7 ms
    std::multiset<long> rows;
    size_t acrossTheAreas; // strokes across the counted areas, from foot to top
};

void PrintTo(const MarksCase &c, std::ostream *os) { *os << c.name; }

class BreakMarks : public ::testing::TestWithParam<MarksCase> {};

// Where the wait for the client is cut short, every bar that the cut
// shortens carries a break mark, two strokes, where it crosses it: the
// server's serve and each listener's accept, and no bar of the client,
// which starts after the cut. A bar that ends inside the cut is not
// shortened across it and gets none; in the counted picture only the main
// threads have rows of their own to mark.
TEST_P(BreakMarks, MarkEveryBarTheCutShortensAndNoOther) {
    const MarksCase &c = GetParam();
    TempDir dir;
    writePairOfTraces(dir, std::vector<double>(c.buckets, 1000), "check", {}, 7000, c.acceptEnd);
    Result r = timelineOf(dir, c.buckets);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rowsMarked(dir), c.rows) << "strokes by row";
    EXPECT_EQ(countIn(dir, ", graph 0 to "), c.acrossTheAreas + 1) << "and the dashed line";
    // The jump of the axis's values, marked on the axis: a gap, two strokes.
    EXPECT_EQ(countIn(dir, "set object 90 rect from "), 1u);
    EXPECT_EQ(countIn(dir, ", graph -0.02 to "), 2u);
    EXPECT_NE(harness::readFile(dir.file("legend.txt")).find("a white break on each bar it shortens"), std::string::npos);
}

// Where nothing is cut, neither the bars nor the axis have a mark.
TEST(Timeline, MarksNothingWhereNothingIsCut) {
    TempDir dir;
    writePairOfTraces(dir, {1000});
    Result r = timelineOf(dir, 1);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(rowsMarked(dir).empty());
    EXPECT_EQ(countIn(dir, "set object 90"), 0u);
    EXPECT_EQ(countIn(dir, " graph "), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BreakMarks,
    ::testing::Values(MarksCase{"acrossTheCut", 1, 12000, {1, 1, 3, 3}, 0},
                      MarksCase{"anAcceptThatEndsInsideTheCut", 2, 3000, {1, 1}, 0},
                      MarksCase{"countedPicture", 25, 12000, {1, 1}, 2}),
    [](const ::testing::TestParamInfo<MarksCase> &param) { return param.param.name; });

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

} // namespace
