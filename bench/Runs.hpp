// What both benchmarks do: start a program, time it, and run one checked
// exchange of the client with a fresh server.
#pragma once

#include "tests/support/Harness.hpp"

#include <string>
#include <vector>

namespace bench {

struct Exit {
    int status = -1;
    long maxRssKb = 0;
    double milliseconds = 0;
};

// Starts args with the given files as its standard streams, in cwd, with
// `env` ("NAME=value") added to the environment. The process is killed and
// reaped if it is still running when its Child goes out of scope.
harness::Child spawn(const std::vector<std::string> &args, const std::string &in,
                     const std::string &out, const std::string &cwd,
                     const std::vector<std::string> &env = {});

// Waits for the child and collects its status and peak memory.
Exit collect(harness::Child &child);

// Runs args to its end and times it from its start.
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
    Exit client;
    Exit server;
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
};

// main() of a benchmark: runs body, and reports what made it fail.
int runOrReport(int (*body)(int, char **), int argc, char **argv);

} // namespace bench
