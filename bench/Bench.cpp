// The end-to-end benchmark: the client's wall time against `sort -n` on the
// same numbers, interleaved run by run, and the programs' peak memory.
//
//   Bench OUTDIR RUNS LABEL SERVER CLIENT [LABEL SERVER CLIENT ...]
//
// Every run starts a fresh server, waits until all its ports listen, and
// times the client from its start to its exit. Every result is checked, so
// a fast wrong run fails the benchmark instead of counting. Each pair of
// programs is timed in every run, one after another at the same n, so that
// all see the same machine; the first is the pair under test, and every
// pair's time is set against each later one's in the same run.
#include "tests/support/Harness.hpp"
#include "bench/Runs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace bench;

namespace {

struct PeakMemory {
    long serverKb = 0;
    long clientKb = 0;
};

// One pair of programs under test, and the label of its rows.
struct Programs {
    std::string label;
    std::string server;
    std::string client;
};

const std::vector<int> kCounts = {1, 2, 4, 16, 100, 1000};

std::string row(const Programs &p, int n) { return p.label + " n=" + std::to_string(n); }

// What the runs measured: each row's client times and pair times, sort -n's
// times under "sort -n", the same-run ratios of pair i's time to pair j's
// (i < j) by n, and each pair's peak memory at n = 1000.
struct Measured {
    std::map<std::string, Series> client;
    std::map<std::string, Series> pair;
    std::map<std::pair<std::size_t, std::size_t>, std::map<int, Series>> ratios;
    std::map<std::string, PeakMemory> peaks;
};

// `runs` rounds of sort -n and of every pair at every count, each result
// checked, on the numbers in dir/numeros.txt, sorted as `expected`.
Measured measure(const std::vector<Programs> &programs, int runs, const harness::TempDir &dir,
                 const std::string &expected) {
    Measured m;
    for (int run = 0; run < runs; ++run) {
        Exit sorted = timed({"/usr/bin/sort", "-n", "numeros.txt"}, "/dev/null", dir.file("sorted"), dir.path());
        if (sorted.status != 0 || harness::readFile(dir.file("sorted")) != expected) {
            fail("sort -n gave a wrong result");
        }
        m.client["sort -n"].ms.push_back(sorted.milliseconds);

        for (int n : kCounts) {
            // Each pair goes first in every other run, so neither gains
            // from what the other leaves behind.
            for (size_t k = 0; k < programs.size(); ++k) {
                const Programs &p = programs[(k + static_cast<size_t>(run)) % programs.size()];
                Exchange x = exchangeOnce(p.server, p.client, n, dir, expected, row(p, n));
                m.client[row(p, n)].ms.push_back(x.client.milliseconds);
                m.pair[row(p, n)].ms.push_back(x.pairMilliseconds);
                if (n == 1000) {
                    PeakMemory &peak = m.peaks[p.label];
                    peak.serverKb = std::max(peak.serverKb, x.server.maxRssKb);
                    peak.clientKb = std::max(peak.clientKb, x.client.maxRssKb);
                }
            }
            for (std::size_t i = 0; i < programs.size(); ++i) {
                for (std::size_t j = i + 1; j < programs.size(); ++j) {
                    m.ratios[{i, j}][n].ms.push_back(m.pair[row(programs[i], n)].ms.back() /
                                                     m.pair[row(programs[j], n)].ms.back());
                }
            }
        }
    }
    return m;
}

// One row per pair of programs and n: its label, then median, min, max.
void printRows(const std::vector<Programs> &programs, std::map<std::string, Series> &table,
               const std::string &prefix, int width) {
    for (const Programs &p : programs) {
        for (int n : kCounts) {
            const Series &s = table[row(p, n)];
            std::printf("%-*s %10.2f %10.2f %10.2f\n", width, (prefix + row(p, n)).c_str(), s.median(), s.min(),
                        s.max());
        }
    }
}

// The table on standard output.
void printTable(const std::vector<Programs> &programs, Measured &m, int runs) {
    std::printf("%-16s %10s %10s %10s   (%d runs each, ms)\n", "", "median", "min", "max", runs);
    printRows(programs, m.client, "", 16);
    const Series &sort = m.client["sort -n"];
    std::printf("%-16s %10.2f %10.2f %10.2f\n", "sort -n", sort.median(), sort.min(), sort.max());
    for (const Programs &p : programs) {
        const std::string which = &p == &programs.front() ? "" : ", " + p.label;
        std::printf("peak resident memory at n=1000%s: server %.1f MiB, client %.1f MiB\n", which.c_str(),
                    m.peaks[p.label].serverKb / 1024.0, m.peaks[p.label].clientKb / 1024.0);
    }
    std::printf("\npair: from the server's start until all its ports listen, plus from the\n"
                "client's start until both programs have ended\n");
    std::printf("%-20s %10s %10s %10s\n", "", "median", "min", "max");
    printRows(programs, m.pair, "pair ", 20);
    for (auto &[pair, byCount] : m.ratios) {
        std::printf("pair time, %s against %s, median of the same-run ratios:", programs[pair.first].label.c_str(),
                    programs[pair.second].label.c_str());
        for (int n : kCounts) {
            std::printf(" n=%d %.2f", n, byCount[n].median());
        }
        std::printf("\n");
    }
}

// The plot's data: times.dat, a line per n, and sort.dat.
void writeData(const std::vector<Programs> &programs, Measured &m, const std::string &outdir) {
    std::ofstream data(outdir + "/times.dat");
    data << "# n, then median min max (ms) of the client and of the pair, for each pair of programs\n";
    for (int n : kCounts) {
        data << n;
        for (const Programs &p : programs) {
            for (const Series *s : {&m.client[row(p, n)], &m.pair[row(p, n)]}) {
                data << " " << s->median() << " " << s->min() << " " << s->max();
            }
        }
        data << "\n";
    }
    const Series &sort = m.client["sort -n"];
    std::ofstream(outdir + "/sort.dat") << sort.median() << " " << sort.min() << " " << sort.max() << "\n";
    // How near the floor: each pair's same-run ratios to the last pair's,
    // the bare programs.
    std::ofstream ratios(outdir + "/ratios.dat");
    ratios << "# n, then the median, the first and the third quartile of each pair's same-run ratio to the last's\n";
    const std::size_t bare = programs.size() - 1;
    for (int n : kCounts) {
        ratios << n;
        for (std::size_t i = 0; i < bare; ++i) {
            const Series &s = m.ratios[{i, bare}][n];
            ratios << " " << s.median() << " " << s.quantile(0.25) << " " << s.quantile(0.75);
        }
        ratios << "\n";
    }
}

int benchmark(int argc, char **argv) {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 0;
    if (argc < 6 || (argc - 3) % 3 != 0 || runs < 1) {
        fail("usage: Bench OUTDIR RUNS LABEL SERVER CLIENT [LABEL SERVER CLIENT ...]");
    }
    const std::string outdir = argv[1];
    // The programs run in a scratch directory: resolve their paths first.
    std::vector<Programs> programs;
    for (int arg = 3; arg < argc; arg += 3) {
        programs.push_back({argv[arg], std::filesystem::absolute(argv[arg + 1]),
                            std::filesystem::absolute(argv[arg + 2])});
    }

    harness::TempDir dir;
    std::vector<std::int32_t> numbers = harness::sampleInput(20261218);
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(numbers));
    std::sort(numbers.begin(), numbers.end());
    Measured m = measure(programs, runs, dir, harness::asLines(numbers));
    printTable(programs, m, runs);
    writeData(programs, m, outdir);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return runOrReport(benchmark, argc, argv);
}
