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
// the doc as written, what --check says of it, and the doc once copied.
struct QuotedDoc {
    const char *name;
    const char *doc;
    int status;
    const char *err;
    const char *copied; // the doc after a run without --check
};

void PrintTo(const QuotedDoc &c, std::ostream *os) { *os << c.name; }

class DocsQuote : public ::testing::TestWithParam<QuotedDoc> {};

TEST_P(DocsQuote, NamesWhatDrifts) {
    const QuotedDoc &c = GetParam();
    TempDir root;
    std::filesystem::create_directories(root.file("bench"));
    std::filesystem::create_directories(root.file("docs"));
    std::filesystem::copy_file(SOURCE_DIR "/bench/quote.sh", root.file("bench/quote.sh"));
    harness::writeFile(root.file("bench/results.txt"), "machine: m\nmedian 1.25 ms, 7.5%\n");
    harness::writeFile(root.file("README.md"), "# r\n");
    harness::writeFile(root.file("docs/a.md"), c.doc);
    Result checked = harness::run("/bin/bash", {root.file("bench/quote.sh"), "--check"}, "", root.path());
    EXPECT_EQ(checked.status, c.status);
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(checked.err, c.err);
    EXPECT_EQ(harness::readFile(root.file("docs/a.md")), c.doc) << "--check changed the doc";
    Result copied = harness::run("/bin/bash", {root.file("bench/quote.sh")}, "", root.path());
    EXPECT_EQ(harness::readFile(root.file("docs/a.md")), c.copied);
    EXPECT_EQ(copied.out, std::string(c.doc) == c.copied ? "" : "quote: docs/a.md: copied again\n");
}

const char kCopied[] = "<!-- copied from bench/results.txt -->\n```\nmachine: m\nmedian 1.25 ms, 7.5%\n```\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DocsQuote,
    ::testing::Values(
        QuotedDoc{"AsTheFileIs", kCopied, 0, "", kCopied},
        QuotedDoc{"AnOlderRun",
                  "<!-- copied from bench/results.txt -->\n```\nmachine: m\nmedian 1.26 ms, 7.5%\n```\n", 1,
                  "--- docs/a.md\n+++ docs/a.md, its copies made again\n@@ -1,5 +1,5 @@\n"
                  " <!-- copied from bench/results.txt -->\n ```\n machine: m\n-median 1.26 ms, 7.5%\n"
                  "+median 1.25 ms, 7.5%\n ```\n",
                  kCopied},
        QuotedDoc{"AFigureTheFilesHold",
                  "<!-- figures from bench/results.txt -->\nIt takes 1.25 ms in 16 runs, 7.5% of it.\n"
                  "<!-- end of figures -->\n",
                  0, "",
                  "<!-- figures from bench/results.txt -->\nIt takes 1.25 ms in 16 runs, 7.5% of it.\n"
                  "<!-- end of figures -->\n"},
        QuotedDoc{"AFigureNoFileHolds",
                  "<!-- figures from bench/results.txt -->\nAt n = 16 it takes 1.2 ms,\nor 8%.\n"
                  "<!-- end of figures -->\nElsewhere 3.5 ms.\n",
                  1,
                  "docs/a.md:2: 1.2 ms is in none of bench/results.txt\n"
                  "docs/a.md:3: 8% is in none of bench/results.txt\n",
                  "<!-- figures from bench/results.txt -->\nAt n = 16 it takes 1.2 ms,\nor 8%.\n"
                  "<!-- end of figures -->\nElsewhere 3.5 ms.\n"},
        QuotedDoc{"AFileThatIsNotThere", "<!-- copied from bench/none.txt -->\n```\nold\n```\n", 1,
                  "docs/a.md:1: no file bench/none.txt\n", "<!-- copied from bench/none.txt -->\n```\nold\n```\n"},
        QuotedDoc{"ResultsNotCopied", "Results:\n```\nmachine: m\nmedian 1.25 ms\n```\n", 1,
                  "docs/a.md:3: results not copied from a file\n",
                  "Results:\n```\nmachine: m\nmedian 1.25 ms\n```\n"}),
    [](const ::testing::TestParamInfo<QuotedDoc> &param) { return std::string(param.param.name); });

} // namespace
