// What both benchmarks do: time a program, and run one checked exchange
// of the client with a fresh server.
#pragma once

#include "tests/support/Harness.hpp"

#include <string>
#include <vector>

namespace bench {

// What the benchmark keeps of a program that ran: its status, its peak
// memory, the time from the start it is timed from until it ended, and
// what it wrote on stderr (for the message when it failed).
struct Exit {
    int status = -1;
    long maxRssKb = 0;
    double milliseconds = 0;
    std::string err;
};

// Runs args to its end, its standard streams the files in and out, in
// cwd, and times it from its start.
Exit timed(const std::vector<std::string> &args, const std::string &in, const std::string &out,
           const std::string &cwd);

// Ends the benchmark through main, which reports why: unwinding on the way
// ends every program still running.
[[noreturn]] void fail(const std::string &why);

// One exchange: a fresh `server n` in dir, then the client with n typed,
// timed from its start to its exit. Both must exit 0 and the result file
// must be `expected`, or the benchmark fails with `label` in its message.
// clientEnv goes into the client's environment.
struct Exchange {
    Exit client; // timed from its start
    Exit server; // timed from the client's start too
    // The pair's time: from the server's start until all its ports listen,
    // plus from the client's start until both programs have ended.
    double pairMilliseconds = 0;
};
Exchange exchangeOnce(const std::string &server, const std::string &client, int n,
                      const harness::TempDir &dir, const std::string &expected,
                      const std::string &label, const std::vector<std::string> &clientEnv = {});

// Times in ms of one row of a table.
struct Series {
    std::vector<double> ms;
    double median() const;
    double min() const;
    double max() const;
    // The value below which the fraction q of them lie, the nearest one.
    double quantile(double q) const;
};

// main() of a benchmark: runs body, and reports what made it fail.
int runOrReport(int (*body)(int, char **), int argc, char **argv);

} // namespace bench
