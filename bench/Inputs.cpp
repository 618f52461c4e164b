// The client under other inputs: how the value-range partition fares when
// the input is not even, beside `sort -n` on the same file.
//
//   BenchInputs SERVER CLIENT OUTDIR [RUNS]
//
// Every input holds 3500 numbers made from a fixed seed. For each, the
// client is timed at n = 1, 4 and 16 with a fresh server, interleaved run by
// run with `sort -n`, every result checked; one traced run more at n = 16
// gives the size of its largest bucket. The uniform input is also traced at
// the counts where the partition's own rule shows. Prints the table, and writes
// inputs.dat (for the plot) to OUTDIR.
#include "bench/Runs.hpp"
#include "tools/TraceFile.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace bench;

namespace {

struct Input {
    std::string name;
    std::vector<std::int32_t> numbers;
};

// The inputs, each from its own generator with a fixed seed. Only the
// generator's raw output is used: std::mt19937 is the same everywhere,
// the standard distributions are not.
std::vector<Input> makeInputs() {
    auto make = [](unsigned seed, const std::function<std::int32_t(std::mt19937 &)> &next) {
        std::mt19937 random(seed);
        std::vector<std::int32_t> numbers(3500);
        std::generate(numbers.begin(), numbers.end(), [&] { return next(random); });
        return numbers;
    };
    auto uniform = [](std::mt19937 &r) { return static_cast<std::int32_t>(r() % 1000); };
    std::vector<std::int32_t> ascending = make(4, uniform);
    std::sort(ascending.begin(), ascending.end());
    std::vector<std::int32_t> descending(ascending.rbegin(), ascending.rend());
    return {
        {"uniform 0..999", make(1, uniform)},
        {"skewed: 9 in 10 below 100", make(2, [](std::mt19937 &r) {
             return static_cast<std::int32_t>(r() % 10 < 9 ? r() % 100 : 100 + r() % 900);
         })},
        {"one value, 500", std::vector<std::int32_t>(3500, 500)},
        {"ascending 0..999", ascending},
        {"descending 999..0", descending},
        {"beyond: -500..1499", make(5, [](std::mt19937 &r) {
             return static_cast<std::int32_t>(r() % 2000) - 500;
         })},
    };
}

// A directory holding one input as numeros.txt, and its sorted lines.
struct Workspace {
    std::unique_ptr<harness::TempDir> dir = std::make_unique<harness::TempDir>();
    std::string expected;
};

// The share of the input in the largest of n buckets, read from the trace
// of one real run of the client.
double largestShare(const std::string &server, const std::string &client, int n,
                    const Workspace &w, const std::string &label) {
    const std::string trace = w.dir->file("client-trace.json");
    ::unlink(trace.c_str()); // a trace never replaces an earlier one
    exchangeOnce(server, client, n, *w.dir, w.expected, label, {"BUCKETSORT_TRACE=" + trace});
    tracefile::Trace t = tracefile::read(trace);
    std::int64_t largest = 0;
    for (const auto &[name, phases] : t.tracks) {
        if (name.rfind("bucket ", 0) == 0 && !phases.empty()) {
            largest = std::max<std::int64_t>(largest, phases.front().args.at("count").get<std::int64_t>());
        }
    }
    return 100.0 * static_cast<double>(largest) / 3500;
}

int benchmark(int argc, char **argv) {
    if (argc < 4) {
        fail("usage: BenchInputs SERVER CLIENT OUTDIR [RUNS]");
    }
    const std::string server = std::filesystem::absolute(argv[1]);
    const std::string client = std::filesystem::absolute(argv[2]);
    const std::string outdir = argv[3];
    const int runs = argc > 4 ? std::atoi(argv[4]) : 21;
    const std::vector<int> counts = {1, 4, 16};

    std::vector<Input> inputs = makeInputs();
    std::vector<Workspace> spaces(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        harness::writeFile(spaces[i].dir->file("numeros.txt"), harness::asLines(inputs[i].numbers));
        std::vector<std::int32_t> sorted = inputs[i].numbers;
        std::sort(sorted.begin(), sorted.end());
        spaces[i].expected = harness::asLines(sorted);
    }

    std::map<std::string, Series> series; // "<input>|<n>" and "<input>|sort"
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Workspace &w = spaces[i];
            Exit sorted = timed({"/usr/bin/sort", "-n", "numeros.txt"}, "/dev/null",
                                w.dir->file("sorted"), w.dir->path());
            if (sorted.status != 0 || harness::readFile(w.dir->file("sorted")) != w.expected) {
                fail(inputs[i].name + ": sort -n gave a wrong result");
            }
            series[inputs[i].name + "|sort"].ms.push_back(sorted.milliseconds);
            for (int n : counts) {
                const std::string label = inputs[i].name + " n=" + std::to_string(n);
                series[inputs[i].name + "|" + std::to_string(n)].ms.push_back(
                    exchangeOnce(server, client, n, *w.dir, w.expected, label).client.milliseconds);
            }
        }
    }

    std::ofstream data(outdir + "/inputs.dat");
    if (!data) {
        fail("cannot write to " + outdir);
    }
    std::printf("client wall time against sort -n on each input, median of %d runs (ms),\n", runs);
    std::printf("and the largest bucket's share of the 3500 numbers at n = 16\n");
    std::printf("%-26s %8s %8s %8s %8s %16s\n", "input", "n=1", "n=4", "n=16", "sort -n", "largest at n=16");
    data << "# input, then median min max (ms) of n=1, n=4, n=16 and sort -n, then largest-share-at-16 (%)\n";
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string &name = inputs[i].name;
        double share = largestShare(server, client, 16, spaces[i], name + " traced");
        std::printf("%-26s %8.2f %8.2f %8.2f %8.2f %15.1f%%\n", name.c_str(), series[name + "|1"].median(),
             series[name + "|4"].median(), series[name + "|16"].median(),
             series[name + "|sort"].median(), share);
        data << '"' << name << '"';
        for (const char *which : {"|1", "|4", "|16", "|sort"}) {
            const Series &times = series[name + which];
            data << ' ' << times.median() << ' ' << times.min() << ' ' << times.max();
        }
        data << ' ' << share << "\n";
    }
    std::printf("\nthe largest bucket's share of the uniform input, by n (width w = 1000 / n):\n");
    for (int n : {16, 100, 500, 501, 1000}) {
        double share = largestShare(server, client, n, spaces[0], "uniform traced n=" + std::to_string(n));
        std::printf("  n=%-5d w=%-3d %5.1f%%\n", n, 1000 / n, share);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return runOrReport(benchmark, argc, argv);
}
