// The end-to-end benchmark: the client's wall time against `sort -n` on the
// same numbers, interleaved run by run, and the programs' peak memory.
//
//   Bench SERVER CLIENT OUTDIR [RUNS [BASE_SERVER BASE_CLIENT]]
//
// Every run starts a fresh server, waits until all its ports listen, and
// times the client from its start to its exit. Every result is checked, so
// a fast wrong run fails the benchmark instead of counting. With a base
// pair of programs, each run times them too, beside the pair under test at
// the same n, so that both see the same machine.
#include "Harness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Exit {
    int status = -1;
    long maxRssKb = 0;
    double milliseconds = 0;
};

// Starts argv with the given files as its standard streams. The process is
// killed and reaped if it is still running when its Child goes out of scope.
harness::Child spawn(const std::vector<std::string> &args, const std::string &in, const std::string &out,
            const std::string &cwd) {
    std::vector<char *> argv(args.size() + 1, nullptr);
    std::transform(args.begin(), args.end(), argv.begin(),
                   [](const std::string &arg) { return const_cast<char *>(arg.c_str()); });
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    }
    return harness::Child(pid);
}

Exit collect(harness::Child &child) {
    int status = 0;
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    child.pid = -1;
    Exit e;
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.maxRssKb = usage.ru_maxrss;
    return e;
}

Exit timed(const std::vector<std::string> &args, const std::string &in, const std::string &out,
           const std::string &cwd) {
    auto start = std::chrono::steady_clock::now();
    harness::Child child = spawn(args, in, out, cwd);
    Exit e = collect(child);
    e.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return e;
}

// Ends the benchmark through main, which reports why: unwinding on the way
// ends every program still running.
[[noreturn]] void fail(const std::string &why) {
    throw std::runtime_error(why);
}

struct Series {
    std::vector<double> ms;
    double median() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
    double max() const { return *std::max_element(ms.begin(), ms.end()); }
};

} // namespace

// One pair of programs under test, and the label of its rows.
struct Programs {
    std::string label;
    std::string server;
    std::string client;
};

int benchmark(int argc, char **argv) {
    if (argc < 4 || argc == 6) {
        fail("usage: Bench SERVER CLIENT OUTDIR [RUNS [BASE_SERVER BASE_CLIENT]]");
    }
    // The programs run in a scratch directory: resolve their paths first.
    std::vector<Programs> programs = {
        {"client", std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2])}};
    const std::string outdir = argv[3];
    const int runs = argc > 4 ? std::atoi(argv[4]) : 21;
    if (argc > 6) {
        // An earlier build, timed in the same runs, for a before and after.
        programs.push_back(
            {"before", std::filesystem::absolute(argv[5]), std::filesystem::absolute(argv[6])});
    }
    const std::vector<int> counts = {1, 4, 16, 100, 1000};

    harness::TempDir dir;
    std::vector<std::int32_t> numbers = harness::sampleInput(20261218);
    harness::writeFile(dir.file("numeros.txt"), harness::asLines(numbers));
    std::sort(numbers.begin(), numbers.end());
    const std::string expected = harness::asLines(numbers);
    for (int n : counts) {
        harness::writeFile(dir.file("typed" + std::to_string(n)), std::to_string(n) + "\n");
    }
    auto row = [](const Programs &p, int n) { return p.label + " n=" + std::to_string(n); };

    std::map<std::string, Series> series;
    long serverRss = 0, clientRss = 0;
    for (int run = 0; run < runs; ++run) {
        Exit sorted = timed({"/usr/bin/sort", "-n", "numeros.txt"}, "/dev/null",
                            dir.file("sorted"), dir.path());
        if (sorted.status != 0 || harness::readFile(dir.file("sorted")) != expected) {
            fail("sort -n gave a wrong result");
        }
        series["sort -n"].ms.push_back(sorted.milliseconds);

        for (int n : counts) {
            // Each pair goes first in every other run, so neither gains
            // from what the other leaves behind.
            for (size_t k = 0; k < programs.size(); ++k) {
                const Programs &p = programs[(k + static_cast<size_t>(run)) % programs.size()];
                ::unlink(dir.file("numeros_ordenados.txt").c_str());
                harness::Child server =
                    spawn({p.server, std::to_string(n)}, "/dev/null", "/dev/null", dir.path());
                if (!harness::waitListening(5000, n, std::chrono::seconds(20))) {
                    fail(p.label + " server " + std::to_string(n) + " is not listening");
                }
                Exit c = timed({p.client}, dir.file("typed" + std::to_string(n)), "/dev/null",
                               dir.path());
                Exit s = collect(server);
                if (c.status != 0 || s.status != 0) {
                    fail(row(p, n) + ": client status " + std::to_string(c.status) +
                         ", server status " + std::to_string(s.status));
                }
                if (harness::readFile(dir.file("numeros_ordenados.txt")) != expected) {
                    fail(row(p, n) + ": the result is not the input sorted");
                }
                series[row(p, n)].ms.push_back(c.milliseconds);
                if (n == 1000 && &p == &programs.front()) {
                    serverRss = std::max(serverRss, s.maxRssKb);
                    clientRss = std::max(clientRss, c.maxRssKb);
                }
            }
        }
    }

    std::printf("%-16s %10s %10s %10s   (%d runs each, ms)\n", "", "median", "min", "max", runs);
    for (const Programs &p : programs) {
        for (int n : counts) {
            const Series &s = series[row(p, n)];
            std::printf("%-16s %10.2f %10.2f %10.2f\n", row(p, n).c_str(), s.median(), s.min(),
                        s.max());
        }
    }
    std::ofstream data(outdir + "/times.dat");
    data << "# n median min max (ms)\n";
    for (int n : counts) {
        const Series &s = series[row(programs.front(), n)];
        data << n << " " << s.median() << " " << s.min() << " " << s.max() << "\n";
    }
    const Series &sort = series["sort -n"];
    std::printf("%-16s %10.2f %10.2f %10.2f\n", "sort -n", sort.median(), sort.min(), sort.max());
    std::printf("peak resident memory at n=1000: server %.1f MiB, client %.1f MiB\n",
                serverRss / 1024.0, clientRss / 1024.0);
    std::ofstream(outdir + "/sort.dat") << sort.median() << " " << sort.min() << " " << sort.max()
                                        << "\n";
    return 0;
}

int main(int argc, char **argv) {
    try {
        return benchmark(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "bench: " << e.what() << "\n";
        return 1;
    }
}
