// A thousand listeners and a thousand buckets under the limits a user may
// set: 1024 descriptors, as is the default, 1 GB of address space, a stack
// of 16 KiB.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using harness::Child;
using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

struct LimitCase {
    const char *name;
    const char *shell; // how the limit is set before each program starts
    bool needsStatic;  // sanitizer runtimes hold descriptors and address space of their own
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class ThousandBuckets : public ::testing::TestWithParam<LimitCase> {};

// Long enough for a thousand connections in a sanitizer build on a busy
// two-core machine.
constexpr auto kGenerous = std::chrono::seconds(180);

TEST_P(ThousandBuckets, SortCorrectlyUnderTheLimit) {
    if (GetParam().needsStatic && !PROGRAMS_STATIC) {
        GTEST_SKIP() << "only a statically linked program fits exactly, or starts at all";
    }
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(1000);
    w.input(harness::asLines(numbers));
    // With no environment but a PATH for the shell: under `ulimit -s 16` the
    // main thread's 16 KiB also hold the environment and a gap of up to
    // 8 KiB that the kernel leaves at random, so a few KiB of environment
    // would make any program fault at its start now and then.
    const harness::Launch bare{.shell = GetParam().shell, .env = {"PATH=/usr/bin:/bin"}, .bareEnvironment = true};
    harness::Launch serving = bare, sorting = bare;
    serving.args = {"1000"};
    sorting.input = "1000\n";
    // The limits end a hang, not a slow run: a deadlock ends the test
    // within seconds however long they are (harness::giveUpWhenStalled).
    Child server = w.startServer(serving);
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 1000, kGenerous))
        << "ports " << harness::portsNotListening(protocol::kBasePort, 1000) << " never listened";
    Child client = w.startClient(sorting);
    Result c = harness::finish(client, kGenerous);
    Result s = harness::finish(server, kGenerous);

    EXPECT_EQ(c.status, 0) << (c.timedOut && !c.stalled ? "the client was killed at its limit" : "");
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(s.status, 0) << (s.timedOut && !s.stalled ? "the server was killed at its limit" : "");
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(harness::repeatsOf(s.out.substr(s.out.find("servidor\n") + 9),
                                 kConnection),
              1000u);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_TRUE(w.result() == harness::asLines(numbers))
        << "the result is not the input sorted";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThousandBuckets,
    ::testing::Values(LimitCase{"softLimit1024", "ulimit -S -n 1024 &&", false},
                      LimitCase{"softAndHardLimit1024", "ulimit -n 1024 &&", true},
                      // Not enough for a thousand stacks of glibc's 8 MiB.
                      LimitCase{"addressSpace1GB", "ulimit -v 1000000 &&", true},
                      // Less than a listener's room for its bucket.
                      LimitCase{"stack16KiB", "ulimit -s 16 &&", true}),
    [](const ::testing::TestParamInfo<LimitCase> &param) { return param.param.name; });

// More listeners than the soft open-file limit holds: the server raises
// it to the hard limit before it counts.
TEST(ThousandListeners, MoreThanTheSoftLimitAllListen) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200) {
        GTEST_SKIP() << "the hard open-file limit here is below 1200";
    }
    Workspace w;
    Child server = w.startServer({"1100"}, "ulimit -S -n 1024 &&");
    EXPECT_TRUE(harness::waitListening(protocol::kBasePort, 1100, kGenerous))
        << "ports " << harness::portsNotListening(protocol::kBasePort, 1100) << " never listened";
    Result r = harness::finish(server, 0ms);
    EXPECT_TRUE(r.timedOut) << "it waits for its buckets";
    EXPECT_EQ(r.out, serverStarted(1100));
    EXPECT_EQ(r.err, "");
}

// True where the kernel makes guard regions (Linux 6.13 and later).
bool kernelHasGuardRegions() {
    const long page = ::sysconf(_SC_PAGESIZE);
    void *area = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool has = area != MAP_FAILED && ::madvise(area, static_cast<size_t>(page), 102 /* MADV_GUARD_INSTALL */) == 0;
    if (area != MAP_FAILED) {
        ::munmap(area, static_cast<size_t>(page));
    }
    return has;
}

// The thousand stacks and their guards are one mapping, not two thousand.
TEST(ThousandListeners, KeepTheirStacksInOneMapping) {
    if (!PROGRAMS_STATIC) {
        GTEST_SKIP() << "the threads run on glibc's own stacks under the sanitizers";
    }
    if (!kernelHasGuardRegions()) {
        GTEST_SKIP() << "the kernel makes no guard regions: each guard page is a memory area";
    }
    Workspace w;
    Child server = w.startServer({"1000"});
    ASSERT_TRUE(harness::waitListening(protocol::kBasePort, 1000, kGenerous))
        << "ports " << harness::portsNotListening(protocol::kBasePort, 1000) << " never listened";
    std::string maps = harness::readFile("/proc/" + std::to_string(server.pid) + "/maps");
    EXPECT_LT(std::count(maps.begin(), maps.end(), '\n'), 200) << maps.substr(0, 2000);
}

} // namespace
