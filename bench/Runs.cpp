/*
 * Starts the programs under test, times them on the steady clock and reduces the times to
 * statistics. An exchange starts the server, waits for its ports, runs the client, then checks
 * both statuses before the result file. A failure at any of these steps throws, and the exception
 * travels up to the handler that wraps the benchmark's body. Callers collect the returned
 * milliseconds in a Series, which must hold at least one time before it is asked for a statistic.
 */
#include "bench/Runs.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include <unistd.h>

namespace bench {

namespace {

// Milliseconds since t.
double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// What the benchmark keeps of a program that ran from `started`; with a
// limit of a minute, a program that hangs fails the benchmark instead of
// stopping it.
Exit exitOf(harness::Child &child, std::chrono::steady_clock::time_point started) {
    harness::Result r = harness::finish(child, std::chrono::minutes(1));
    Exit e;
    e.status = r.status;
    e.maxRssKb = r.maxRssKb;
    // Measured to the end recorded in the result, so work done after that moment does not count.
    e.milliseconds = std::chrono::duration<double, std::milli>(r.ended - started).count();
    e.err = r.err;
    return e;
}

} // namespace

Exit timed(const std::vector<std::string> &args, const std::string &in, const std::string &out,
           const std::string &cwd) {
    harness::TempDir capture;
    // args[0] is the program itself, so args must not be empty.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    auto start = std::chrono::steady_clock::now();
    harness::Child child =
        harness::start(args[0], cwd, capture, {.args = rest, .inputFile = in, .output = out});
    return exitOf(child, start);
}

[[noreturn]] void fail(const std::string &why) {
    throw std::runtime_error(why);
}

Exchange exchangeOnce(const std::string &server, const std::string &client, int n,
                      const harness::TempDir &dir, const std::string &expected,
                      const std::string &label, const std::vector<std::string> &clientEnv) {
    const std::string typed = dir.file("typed" + std::to_string(n));
    // The file depends only on n, so later runs in the same directory reuse it.
    if (!harness::fileExists(typed)) {
        harness::writeFile(typed, std::to_string(n) + "\n");
    }
    ::unlink(dir.file("numeros_ordenados.txt").c_str());
    harness::TempDir capture;
    auto serverStart = std::chrono::steady_clock::now();
    harness::Child running = harness::start(server, dir.path(), capture,
                                            {.args = {std::to_string(n)}, .output = "/dev/null"});
    // A client started earlier could find a port with no listener and have its connection refused.
    if (!harness::waitListening(protocol::kBasePort, n, std::chrono::seconds(20))) {
        fail(label + ": server " + std::to_string(n) + " is not listening");
    }
    Exchange x;
    const double listening = since(serverStart);
    auto start = std::chrono::steady_clock::now();
    harness::Child c = harness::start(client, dir.path(), capture,
                                      {.inputFile = typed, .env = clientEnv, .output = "/dev/null"});
    x.client = exitOf(c, start);
    x.server = exitOf(running, start);
    // Both times count from the client's start, so the later end decides: 30 ms to listen, client
    // 50 and server 52 give 82.
    x.pairMilliseconds = listening + std::max(x.client.milliseconds, x.server.milliseconds);
    if (x.client.status != 0 || x.server.status != 0) {
        fail(label + ": client status " + std::to_string(x.client.status) + ", server status " +
             std::to_string(x.server.status) + "\n" + x.client.err + x.server.err);
    }
    if (harness::readFile(dir.file("numeros_ordenados.txt")) != expected) {
        fail(label + ": the result is not the input sorted");
    }
    return x;
}

double Series::median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    // With an even count this is the upper of the two middle values: of 4 times, the third
    // smallest.
    return s[s.size() / 2];
}

double Series::quantile(double q) const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    // Adding 0.5 before the cast rounds to the nearest index: for q = 0.25 and 21 times, 5.5
    // becomes 5, the sixth smallest.
    return s[static_cast<std::size_t>(q * static_cast<double>(s.size() - 1) + 0.5)];
}

double Series::min() const { return *std::min_element(ms.begin(), ms.end()); }

double Series::max() const { return *std::max_element(ms.begin(), ms.end()); }

int runOrReport(int (*body)(int, char **), int argc, char **argv) {
    try {
        // Without a handler, an exception may end the process with no unwinding, and destructors
        // would not run.
        return body(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "bench: " << e.what() << "\n";
        return 1;
    }
}

} // namespace bench
