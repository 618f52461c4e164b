// bench/quote.sh: the docs quote the committed results as they are.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

// The docs' quotes of the committed results are the files as they are, and
// their prose quotes no figure that the files do not hold.
TEST(Docs, QuoteTheCommittedResultsAsTheyAre) {
    Result r = harness::run(SOURCE_DIR "/bench/quote.sh", {"--check"}, "", SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// What bench/quote.sh finds in a checkout of one results file and one doc:
// the doc as written, what --check says of it, the doc once copied, and
// what the copying run says.
struct QuotedDoc {
    const char *name;
    std::string doc;
    int status;
    std::string err;
    std::string copied; // the doc after a run without --check
    std::string said;   // what that run writes on standard output
};

void PrintTo(const QuotedDoc &c, std::ostream *os) { *os << c.name; }

class DocsQuote : public ::testing::TestWithParam<QuotedDoc> {};

// A checkout in `root` of bench/quote.sh, two results files and a README.
void checkoutOfTheQuotes(const TempDir &root) {
    std::filesystem::create_directories(root.file("bench"));
    std::filesystem::create_directories(root.file("docs"));
    std::filesystem::copy_file(SOURCE_DIR "/bench/quote.sh", root.file("bench/quote.sh"));
    harness::writeFile(root.file("bench/results.txt"), "machine: m\nmedian 1.25 ms, 7.5%\n");
    harness::writeFile(root.file("bench/older.txt"), "machine: m\n  (ms)\nrun one   2.50   3.75\n");
    harness::writeFile(root.file("README.md"), "# r\n");
}

TEST_P(DocsQuote, NamesWhatDrifts) {
    const QuotedDoc &c = GetParam();
    TempDir root;
    checkoutOfTheQuotes(root);
    harness::writeFile(root.file("docs/a.md"), c.doc);
    Result checked = harness::run("/bin/bash", {root.file("bench/quote.sh"), "--check"}, "", root.path());
    EXPECT_EQ(checked.status, c.status);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, c.err);
    EXPECT_EQ(harness::readFile(root.file("docs/a.md")), c.doc) << "--check changed the doc";
    Result copied = harness::run("/bin/bash", {root.file("bench/quote.sh")}, "", root.path());
    EXPECT_EQ(harness::readFile(root.file("docs/a.md")), c.copied);
    EXPECT_EQ(copied.out, c.said);
}

const std::string kCopied = "<!-- copied from bench/results.txt -->\n```\nmachine: m\nmedian 1.25 ms, 7.5%\n```\n";

// A region of figures from `file` around `prose`.
std::string region(const std::string &prose, const std::string &file = "bench/results.txt") {
    return "<!-- figures from " + file + " -->\n" + prose + "\n<!-- end of figures -->\n";
}

const std::string kBound = region("It takes 1.25 ms<!-- = median --> in 16 runs, 7.5%<!-- = median # 2 --> of it.");
const std::string kRemade = "quote: docs/a.md: figures made again\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DocsQuote,
    ::testing::Values(
        QuotedDoc{"AsTheFileIs", kCopied, 0, "", kCopied, ""},
        QuotedDoc{"AnOlderRun", "<!-- copied from bench/results.txt -->\n```\nmachine: m\nmedian 1.26 ms, 7.5%\n```\n",
                  1,
                  "--- docs/a.md\n+++ docs/a.md, its copies made again\n@@ -1,5 +1,5 @@\n"
                  " <!-- copied from bench/results.txt -->\n ```\n machine: m\n-median 1.26 ms, 7.5%\n"
                  "+median 1.25 ms, 7.5%\n ```\n",
                  kCopied, "quote: docs/a.md: copied again\n"},
        QuotedDoc{"FiguresBoundToTheirLines", kBound, 0, "", kBound, ""},
        // Each kind of wrong figure fails the check, and the copying run
        // makes it its line's again.
        QuotedDoc{"AFigureOneDigitOff", region("It takes 1.35 ms<!-- = median -->."), 1,
                  "docs/a.md:2: 1.35 ms is 1.25 ms on the line \"median\" of bench/results.txt\n",
                  region("It takes 1.25 ms<!-- = median -->."), kRemade},
        QuotedDoc{"TwoFiguresSwapped", region("It takes 7.5%<!-- = median -->, 1.25 ms<!-- = median # 2 -->."), 1,
                  "docs/a.md:2: 7.5% is 1.25 ms on the line \"median\" of bench/results.txt\n"
                  "docs/a.md:2: 1.25 ms is 7.5% on the line \"median # 2\" of bench/results.txt\n",
                  region("It takes 1.25 ms<!-- = median -->, 7.5%<!-- = median # 2 -->."), kRemade},
        QuotedDoc{"AChangedUnit", region("It takes 1.25 µs<!-- = median -->."), 1,
                  "docs/a.md:2: 1.25 µs is 1.25 ms on the line \"median\" of bench/results.txt\n",
                  region("It takes 1.25 ms<!-- = median -->."), kRemade},
        QuotedDoc{"AFigureOfALineNoLongerThere", region("It takes 1.25 ms<!-- = mean -->."), 1,
                  "docs/a.md:2: 1.25 ms: no line begins with \"mean\" in bench/results.txt\n",
                  region("It takes 1.25 ms<!-- = mean -->."), ""},
        QuotedDoc{"AColumnAndTheUnitOfItsHeading", region("The second, 3.75 ms<!-- = run one # 2 -->.", "bench/older.txt"),
                  0, "", region("The second, 3.75 ms<!-- = run one # 2 -->.", "bench/older.txt"), ""},
        QuotedDoc{"AFigureBoundToNothing", region("At n = 16 it takes 1.25 ms, in 16 runs."), 1,
                  "docs/a.md:2: 1.25 ms is bound to no line of bench/results.txt\n",
                  region("At n = 16 it takes 1.25 ms, in 16 runs."), ""},
        QuotedDoc{"AWholeFigureWithAUnitBoundToNothing", region("It takes 16 ms, 8 % of it, 2 MiB."), 1,
                  "docs/a.md:2: 16 ms is bound to no line of bench/results.txt\n"
                  "docs/a.md:2: 8 % is bound to no line of bench/results.txt\n"
                  "docs/a.md:2: 2 MiB is bound to no line of bench/results.txt\n",
                  region("It takes 16 ms, 8 % of it, 2 MiB."), ""},
        QuotedDoc{"FiguresOutsideTheRegions",
                  "Elsewhere 3.5 ms, once 600 ms<!-- not measured -->, at 127.0.0.1.\n"
                  "<!-- figures measured by hand -->\nOn abc1234, 2.5 ms.\n<!-- end of figures -->\n",
                  1, "docs/a.md:1: 3.5 ms is in no region of figures\n",
                  "Elsewhere 3.5 ms, once 600 ms<!-- not measured -->, at 127.0.0.1.\n"
                  "<!-- figures measured by hand -->\nOn abc1234, 2.5 ms.\n<!-- end of figures -->\n",
                  ""},
        // A region that has lost its end would take the rest of its page,
        // and a new figure below it, in: it ends before the next heading.
        QuotedDoc{"ARegionThatDoesNotEndBeforeAHeading",
                  "<!-- figures measured by hand -->\nOn abc1234, 2.5 ms.\n## Next\nNow 40 ms.\n", 1,
                  "docs/a.md:3: the region of figures above does not end before this heading\n"
                  "docs/a.md:4: 40 ms is in no region of figures\n",
                  "<!-- figures measured by hand -->\nOn abc1234, 2.5 ms.\n## Next\nNow 40 ms.\n", ""},
        QuotedDoc{"AFileThatIsNotThere", "<!-- copied from bench/none.txt -->\n```\nold\n```\n", 1,
                  "docs/a.md:1: no file bench/none.txt\n", "<!-- copied from bench/none.txt -->\n```\nold\n```\n", ""},
        QuotedDoc{"ResultsNotCopied", "Results:\n```\nmachine: m\nmedian 1.25 ms\n```\n", 1,
                  "docs/a.md:3: results not copied from a file\n",
                  "Results:\n```\nmachine: m\nmedian 1.25 ms\n```\n", ""}),
    [](const ::testing::TestParamInfo<QuotedDoc> &param) { return std::string(param.param.name); });

// An update that cannot bind every figure writes no doc at all, not the
// ones before the problem: here a.md's copy would be made again, but b.md
// has a figure of a line that is gone. Each problem is named at its line
// in the doc as it was, though the copy above it would have grown.
TEST(Docs, UpdateThatCannotBindEveryFigureWritesNoDoc) {
    TempDir root;
    checkoutOfTheQuotes(root);
    const std::string a = "<!-- copied from bench/results.txt -->\n```\nmachine: m\n```\n";
    const std::string b = "<!-- copied from bench/results.txt -->\n```\nmachine: m\n```\n" +
                          region("It takes 1.25 ms<!-- = mean -->.");
    harness::writeFile(root.file("docs/a.md"), a);
    harness::writeFile(root.file("docs/b.md"), b);
    Result r = harness::run("/bin/bash", {root.file("bench/quote.sh")}, "", root.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "docs/b.md:6: 1.25 ms: no line begins with \"mean\" in bench/results.txt\n"
                     "quote: nothing written: every doc stays as it was until each problem above is mended\n");
    EXPECT_EQ(harness::readFile(root.file("docs/a.md")), a);
    EXPECT_EQ(harness::readFile(root.file("docs/b.md")), b);
}

} // namespace
