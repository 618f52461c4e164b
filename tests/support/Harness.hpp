// What the program tests need: running a program as a user would, capturing
// what it writes, and small peers that speak the wire format byte for byte.
#pragma once

#include "process/Descriptors.hpp"
#include "protocol/Protocol.hpp"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

using namespace std::chrono_literals;

// A user other than root, who owns nothing here and runs nothing: the tests
// run the client as nobody, own files by nobody, and bind nobody by limits
// that root is exempt from.
constexpr uid_t kNobody = 65534;

// A fresh directory under /tmp, removed with everything in it at scope exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// text as one word of a /bin/sh command line, whatever it holds (a blank,
// a quote): 'text', each ' in it written '\''.
std::string shellWord(const std::string &text);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
bool fileExists(const std::string &path);

// The names of the entries of a directory.
std::set<std::string> filesIn(const std::string &dir);

// Ascending numbers with each run of consecutive ones written as its first
// and last: inRuns({4, 5, 6, 9}, "-", " ") is "4-6 9".
std::string inRuns(const std::vector<long> &numbers, const char *through, const char *between);

// 3500 numbers from 0 to 999, the same for the same seed.
std::vector<std::int32_t> sampleInput(unsigned seed);

// The numbers one per line, as "numeros.txt" holds them and the result
// file must.
std::string asLines(const std::vector<std::int32_t> &numbers);

// How many times `line` repeats to make up all of text; 0 if text is
// anything else (so a stray byte anywhere is caught).
size_t repeatsOf(const std::string &text, const std::string &line);

struct Result {
    int status = -1;        // exit status; 128 + signal number if killed
    bool timedOut = false;  // killed by finish() after its limit, or once stalled
    bool stalled = false;   // killed once stalled (see giveUpWhenStalled)
    std::string out;
    std::string err;
    long maxRssKb = 0;      // its peak resident memory
    std::chrono::steady_clock::time_point ended; // when finish() saw it end
};

// A started program, still to be collected with finish(). One that has not
// been collected when it goes out of scope is killed and reaped then, so a
// failed assertion never leaves a program running.
struct Child {
    pid_t pid = -1;
    std::string outPath;
    std::string errPath;

    Child() = default;
    explicit Child(pid_t started); // one the test forked itself
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();
};

// How a test starts a program, every part named and each but the first
// with a default: harness::start(kServer, dir.path(), dir, {.args = {"2"}}).
struct Launch {
    std::vector<std::string> args = {};
    std::string input = "";     // what its standard input holds
    std::string inputFile = ""; // or the file it reads instead (a FIFO the test writes to)
    std::string shell = "";     // a prefix such as "ulimit -n 1024 &&": it then runs through /bin/sh
    std::vector<std::string> env = {}; // "NAME=value" added to its environment
    bool bareEnvironment = false;      // then env is all of it, nothing of the test's own
    std::string output = "";    // where its standard output goes ("/dev/null"), if not to capture
};

// Starts program in directory cwd as `launch` says. Its standard output
// and error go to files in `capture`. Started by posix_spawn, which costs
// the same however large the test or benchmark process is.
Child start(const std::string &program, const std::string &cwd, const TempDir &capture,
            const Launch &launch = {});

// Makes every wait on a child, on ports or on a peer give up early, as at
// its limit, once nothing the test started has moved for `check.quiet`: no
// process of its own (started here, or by one of those) used any CPU,
// began, ran, waited for a disk or was stopped (by a tracer's delay, say),
// and no TCP connection of the network namespace is being made or owes a
// resend. The test's own threads do not count: a peer the test plays must
// not keep a program waiting that long. A deadlock (a thread that never
// started, a peer that never comes) then ends its test in about
// `check.quiet`, however generous the limit for a slow machine; a program
// that still works, however slowly, never stalls. `check.report` is told
// what each process was doing then, its threads by name. Returns the check
// in use before; a null report turns it off, as it is by default.
struct StallCheck {
    std::chrono::milliseconds quiet;
    void (*report)(const std::string &what);
};
StallCheck giveUpWhenStalled(StallCheck check);

// True while the child has not ended (it is not collected here).
bool stillRunning(const Child &child);

// Waits for the child to end, killing it after `limit`, and collects it.
Result finish(Child &child, std::chrono::milliseconds limit = 10s);

Result run(const std::string &program, const std::vector<std::string> &args,
           const std::string &input, const std::string &cwd,
           std::chrono::milliseconds limit = 10s);

// Connects to ip:port, retrying while the port refuses, up to limit and
// while a child started here still runs. Returns an empty Fd, with errno
// from the last attempt, if no connection was made.
descriptors::Fd connectTo(int port, std::chrono::milliseconds limit = 5s,
                       const char *ip = protocol::kServerAddress);

// True where the tests' private network and PID namespace can be made
// (see scripts/in-private-network).
bool privateNetworkCanBeMade();

// The second address of lo in the tests' private network (see
// scripts/in-private-network), where no listener may be reached.
inline constexpr char kOtherLocalAddress[] = "10.77.0.1";

// True if ip is an address of this machine's network namespace.
bool isLocalAddress(const char *ip);

// A listening socket on 127.0.0.1:port (for test servers and held ports).
descriptors::Fd listenOn(int port);

// Accepts one connection, waiting at most limit, or until stalled (see
// giveUpWhenStalled). Empty Fd on timeout.
descriptors::Fd acceptWithin(int listener, std::chrono::milliseconds limit = 5s);

// True once every port from firstPort to firstPort + count - 1 has an IPv4
// listener (see tools/ListeningSockets.hpp); false at the limit, once no
// child started here runs, or once stalled (see giveUpWhenStalled).
bool waitListening(int firstPort, int count, std::chrono::milliseconds limit = 5s);

// The ports from firstPort to firstPort + count - 1 that no IPv4 socket
// listens on, as "5004" or "5004 to 5009, 5012".
std::string portsNotListening(int firstPort, int count);

// The words as they travel: 4 bytes each, big-endian.
std::string wireBytes(const std::vector<std::int32_t> &words);

// Bytes, or the words as wire bytes, in as few calls as possible.
void sendBytes(int fd, const std::string &bytes);
void sendRaw(int fd, const std::vector<std::int32_t> &words);

// Everything the peer sends until it closes (or limit passes, or the test
// stalls: see giveUpWhenStalled), as words.
// Trailing bytes that do not make a whole word are reported in `leftover`.
std::vector<std::int32_t> recvUntilClosed(int fd, std::chrono::milliseconds limit = 5s,
                                          size_t *leftover = nullptr);

// The same, but stops as soon as `wanted` words have arrived.
std::vector<std::int32_t> recvWords(int fd, size_t wanted, std::chrono::milliseconds limit = 5s,
                                    size_t *leftover = nullptr);

// A connected pair of stream sockets, for tests that need no port.
struct SocketPair {
    descriptors::Fd a, b;
    SocketPair();
};

// Resets the connection: closing with a zero linger sends RST, not FIN.
void resetConnection(descriptors::Fd &fd);

} // namespace harness
