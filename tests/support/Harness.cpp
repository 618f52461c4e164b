/*
 * Runs the programs under test as child processes with their output captured in files, and gives
 * the tests the sockets, raw words and bounded waits to talk to them. A started child's pid stays
 * in a shared live set until finish() or the Child destructor has waited for it. Waits for an
 * exit, a connection, a listener or data share one stall check, which samples the live children
 * and their descendants through /proc and ends a wait early when nothing moves. That check is off
 * until giveUpWhenStalled() installs a report. The capture directory must outlive finish(), which
 * reads the output files.
 */
#include "tests/support/Harness.hpp"

#include "protocol/Sockets.hpp"
#include "tools/ListeningSockets.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace harness {

using descriptors::Fd;

TempDir::TempDir() {
    // A writable array, since mkdtemp puts the name it chose in place of the X's.
    char pattern[] = "/tmp/bucketsort-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports a failed deletion without throwing, which out of a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Nothing can be escaped inside single quotes, so each quote in the text closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellWord(const std::string &text) {
    std::string word = "'";
    for (char c : text) {
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return word + "'";
}

// Reads until the stream ends and not by file size, so it also works for /proc files, which report
// a size of 0. A file that cannot be opened gives an empty string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::int32_t> sampleInput(unsigned seed) {
    std::vector<std::int32_t> numbers;
    unsigned state = seed;
    for (int k = 0; k < 3500; ++k) {
        // A linear congruential step that wraps in unsigned arithmetic, so a seed gives the same
        // 3500 numbers in each run. The lowest bits of such a generator repeat after few steps,
        // which is why 8 are shifted out before the remainder.
        state = state * 1103515245u + 12345u;
        numbers.push_back(static_cast<std::int32_t>((state >> 8) % 1000));
    }
    return numbers;
}

std::string asLines(const std::vector<std::int32_t> &numbers) {
    std::string text;
    for (std::int32_t v : numbers) {
        text += std::to_string(v) + "\n";
    }
    return text;
}

// Tells how often the text repeats the line and holds nothing else: "ab\nab\n" with the line
// "ab\n" gives 2. One differing byte, a partial line at the end or an empty line gives 0, and so
// does an empty text.
size_t repeatsOf(const std::string &text, const std::string &line) {
    if (line.empty() || text.size() % line.size() != 0) {
        return 0;
    }
    for (size_t at = 0; at < text.size(); at += line.size()) {
        if (text.compare(at, line.size(), line) != 0) {
            return 0;
        }
    }
    return text.size() / line.size();
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string &path) {
    return std::filesystem::exists(path);
}

std::set<std::string> filesIn(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename());
    }
    return names;
}

// Expects ascending numbers without duplicates, as a run grows only while the next number is
// exactly one higher. With "-" and " " the numbers 0 1 2 3 5 become "0-3 5".
std::string inRuns(const std::vector<long> &numbers, const char *through, const char *between) {
    std::string text;
    for (size_t i = 0; i < numbers.size();) {
        size_t last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1) {
            ++last;
        }
        text.append(text.empty() ? "" : between).append(std::to_string(numbers[i]));
        if (last > i) {
            text.append(through).append(std::to_string(numbers[last]));
        }
        i = last + 1;
    }
    return text;
}

// The source is left with pid -1, so that exactly one Child kills and collects the process.
Child::Child(Child &&other) noexcept
    : pid(std::exchange(other.pid, -1)), outPath(std::move(other.outPath)),
      errPath(std::move(other.errPath)) {}

Child &Child::operator=(Child &&other) noexcept {
    if (this != &other) {
        // The process held so far moves into this temporary, whose destructor kills and collects
        // it at the end of the block.
        Child ended(std::move(*this));
        pid = std::exchange(other.pid, -1);
        outPath = std::move(other.outPath);
        errPath = std::move(other.errPath);
    }
    return *this;
}

namespace {

// The children started and not yet collected, whose progress tells a
// stalled wait from a slow one.
std::mutex liveMutex;
// Read and changed only under liveMutex.
std::set<pid_t> live;

void collected(pid_t pid) {
    std::lock_guard<std::mutex> lock(liveMutex);
    live.erase(pid);
}

} // namespace

Child::Child(pid_t started) : pid(started) {
    std::lock_guard<std::mutex> lock(liveMutex);
    live.insert(pid);
}

Child::~Child() {
    // A pid of -1 marks a child that was moved from or finished. The check matters, since kill
    // with -1 signals every process the user may signal.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        collected(pid);
    }
}

Child start(const std::string &program, const std::string &cwd, const TempDir &capture, const Launch &launch) {
    const std::vector<std::string> &args = launch.args;
    const std::string &shell = launch.shell;
    // Numbers the capture files, so that several children can share one directory.
    static int serial = 0;
    std::string tag = std::to_string(++serial);
    std::string inPath = launch.inputFile;
    if (inPath.empty()) {
        inPath = capture.file("stdin" + tag);
        writeFile(inPath, launch.input);
    }
    Child child;
    child.outPath = launch.output.empty() ? capture.file("stdout" + tag) : launch.output;
    child.errPath = capture.file("stderr" + tag);

    std::vector<std::string> argvText;
    // The shell text runs first, for instance to set a limit, and exec then replaces the shell.
    // The spawned pid is therefore the program's own, and the arguments arrive as separate words
    // without being parsed again.
    if (shell.empty()) {
        argvText.push_back(program);
        argvText.insert(argvText.end(), args.begin(), args.end());
    } else {
        // sh -c '<shell> exec "$0" "$@"' program args...
        argvText = {"/bin/sh", "-c", shell + " exec \"$0\" \"$@\"", program};
        argvText.insert(argvText.end(), args.begin(), args.end());
    }
    // The extra element stays null and ends the list. The pointers lead into argvText, which must
    // not change before the spawn.
    std::vector<char *> argv(argvText.size() + 1, nullptr);
    std::transform(argvText.begin(), argvText.end(), argv.begin(),
                   [](std::string &arg) { return arg.data(); });
    // The test's environment, but for what the launch sets itself and for
    // the trace, which a program under test writes only where the test
    // asks for it: a user's exported BUCKETSORT_TRACE changes no test.
    auto nameOf = [](std::string_view variable) { return variable.substr(0, variable.find('=')); };
    std::set<std::string_view> replaced{"BUCKETSORT_TRACE"};
    std::transform(launch.env.begin(), launch.env.end(), std::inserter(replaced, replaced.end()),
                   [&](const std::string &variable) { return nameOf(variable); });
    std::vector<char *> envp;
    // Inherited variables that the launch sets are dropped and not just followed by the new ones,
    // because a lookup takes the first match. A bare environment skips this loop, leaving only the
    // launch's own variables.
    for (char **variable = environ; !launch.bareEnvironment && *variable != nullptr; ++variable) {
        if (replaced.count(nameOf(*variable)) == 0) {
            envp.push_back(*variable);
        }
    }
    std::transform(launch.env.begin(), launch.env.end(), std::back_inserter(envp),
                   [](const std::string &variable) { return const_cast<char *>(variable.c_str()); });
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. The files are opened before the
    // directory changes, so relative paths for them count from the test's directory and not from
    // cwd.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, child.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, child.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // Only 0, 1 and 2 go to the program, whatever the test runner left
    // open: some tests count the program's descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // posix_spawn returns the error number, and errno is not used.
    int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    child.pid = pid;
    std::lock_guard<std::mutex> lock(liveMutex);
    live.insert(pid);
    return child;
}

// WNOWAIT leaves an ended child to be collected, so finish() still gets its status. With WNOHANG a
// running child leaves si_pid at 0. A failing call counts as not running.
bool stillRunning(const Child &child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

namespace {

// The quiet period and the report of the stall check; while the report is null no wait looks for
// stalls.
std::chrono::milliseconds stallQuiet{0};
void (*stallReport)(const std::string &) = nullptr;

// What every process the tests started is doing, as far as progress goes.
struct Activity {
    std::map<pid_t, std::int64_t> cpu; // each process's CPU time, in ns
    bool moving = false;                // one runs, waits for a disk or is stopped
};

// A clock that cannot be read gives 0, which is never above an earlier reading and so does not
// pass for CPU use.
std::int64_t nanoseconds(clockid_t clock) {
    timespec now{};
    return ::clock_gettime(clock, &now) == 0 ? now.tv_sec * 1'000'000'000LL + now.tv_nsec : 0;
}

// The state letter and parent of every process in /proc.
std::map<pid_t, std::pair<char, pid_t>> processTable() {
    std::map<pid_t, std::pair<char, pid_t>> table;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = readFile("/proc/" + name + "/stat");
        // The command name stands in parentheses and may hold blanks and parentheses itself, so
        // the fields are read after the last one: "12 (a) b) S 1" gives state S and parent 1. A
        // process that ended since the listing gives no text and is left out.
        const size_t close = stat.rfind(')');
        char state = 0;
        long parent = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2) {
            table[static_cast<pid_t>(std::stol(name))] = {state, static_cast<pid_t>(parent)};
        }
    }
    return table;
}

// The children not yet collected and all their descendants.
std::set<pid_t> family(const std::map<pid_t, std::pair<char, pid_t>> &table) {
    std::set<pid_t> found;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        found = live;
    }
    // The table is in pid order, and a descendant can have a lower pid than its parent once pids
    // wrap around. The passes therefore repeat until one adds nothing.
    for (size_t before = 0; before != found.size();) {
        before = found.size();
        for (const auto &[pid, process] : table) {
            if (found.count(process.second) != 0) {
                found.insert(pid);
            }
        }
    }
    return found;
}

// True while the kernel still works on a TCP connection of this network
// namespace: a handshake under way (its SYN may be sent again after a
// second), or data it will send again or probe for. A process waiting on
// one is not stalled.
bool tcpAtWork() {
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(readFile(table));
        std::string line;
        std::getline(lines, line); // the header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer;
            fields >> slot >> local >> remote >> state >> queues >> timer;
            // The timer field has the form "01:00000014", and the two digits before the colon tell
            // which timer runs.
            const std::string active = timer.substr(0, 2);
            // The two states are the halves of a handshake, and the two timers are retransmission
            // and the probing of a closed window. A keepalive or time-wait timer does not count,
            // as it can run on while nothing happens.
            if (state == "02" || state == "03" || active == "01" || active == "04") {
                return true;
            }
        }
    }
    return false;
}

Activity activityNow() {
    Activity now;
    const auto table = processTable();
    for (pid_t pid : family(table)) {
        clockid_t clock{};
        // This fails for a process that has gone since the table was read; it then gets no CPU
        // entry.
        if (::clock_getcpuclockid(pid, &clock) == 0) {
            now.cpu[pid] = nanoseconds(clock);
        }
        const auto row = table.find(pid);
        const char state = row == table.end() ? 0 : row->second.first;
        now.moving = now.moving || state == 'R' || state == 'D' || state == 't' || state == 'T';
    }
    // The TCP tables cover the whole network namespace, so they are asked only while a process of
    // the tests is there to wait on a connection.
    now.moving = now.moving || (!now.cpu.empty() && tcpAtWork());
    return now;
}

// True if `now` shows progress since `before`: a process that is new, or
// used CPU, or moves. A process that ended is none. What the test's own
// threads do is none either: a helper that polls would hide every stall.
bool progressed(const Activity &before, const Activity &now) {
    if (now.moving) {
        return true;
    }
    // One process is enough. A pid at 5 ms in both samples shows nothing, while one that went from
    // 5 to 6 ms, or was not there before, does.
    for (const auto &[pid, cpu] : now.cpu) {
        const auto was = before.cpu.find(pid);
        if (was == before.cpu.end() || cpu > was->second) {
            return true;
        }
    }
    return false;
}

// The names of a process's threads, those of one label with their
// indices in runs: "server, listener 0-3 5".
std::string threadNames(pid_t pid) {
    std::map<std::string, std::vector<long>> indexed;
    std::vector<std::string> plain;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name = readFile(task.path().string() + "/comm");
        // The kernel ends the name with a newline. If the thread has gone there is none, and min
        // keeps the empty name as it is.
        name.resize(std::min(name.find('\n'), name.size()));
        const size_t blank = name.rfind(' ');
        // "listener 3" is filed as index 3 under "listener". A name without a blank, or with
        // anything but digits after the last one, is kept whole.
        if (blank != std::string::npos && blank + 1 < name.size() &&
            name.find_first_not_of("0123456789", blank + 1) == std::string::npos) {
            indexed[name.substr(0, blank)].push_back(std::stol(name.substr(blank + 1)));
        } else {
            plain.push_back(name);
        }
    }
    std::sort(plain.begin(), plain.end());
    std::string text;
    for (const std::string &name : plain) {
        text.append(text.empty() ? "" : ", ").append(name);
    }
    for (auto &[label, indices] : indexed) {
        // The task directory promises no order, and inRuns() needs ascending numbers.
        std::sort(indices.begin(), indices.end());
        text.append(text.empty() ? "" : ", ").append(label).append(" ").append(inRuns(indices, "-", " "));
    }
    return text;
}

// What each process the tests started was doing when they stalled.
std::string stallDescription() {
    const auto table = processTable();
    std::string text = "nothing the test started made progress for ";
    text.append(std::to_string(stallQuiet.count())).append(" ms:");
    for (pid_t pid : family(table)) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        // Without a readable stat file both positions are npos, the comparison fails and the
        // command is shown as a question mark.
        const std::string command = open < close ? stat.substr(open + 1, close - open - 1) : "?";
        const auto row = table.find(pid);
        text.append("\n  ").append(command).append(" (pid ").append(std::to_string(pid)).append(", state ");
        text.append(1, row == table.end() ? '?' : row->second.first).append("), threads: ").append(threadNames(pid));
    }
    return text;
}

// The last stall seen: a wait that begins while nothing has moved since
// gives up at once, so that one deadlock costs a test one quiet period,
// not one for each of its programs.
std::mutex stallMutex;
// Guarded by stallMutex together with stalledBefore, which tells whether there is a sample here at
// all.
Activity lastStall;
bool stalledBefore = false;

// Watches for a stall over one wait, sampling at most every 100 ms.
class StallWatch {
public:
    // The first sample walks all of /proc, so it is taken only when stalls are watched for.
    StallWatch() : last_(enabled() ? activityNow() : Activity{}), since_(std::chrono::steady_clock::now()) {
        std::lock_guard<std::mutex> lock(stallMutex);
        if (enabled() && stalledBefore && !progressed(lastStall, last_)) {
            // Putting the start back by a whole quiet period makes the first call of stalled()
            // give up, unless something has moved by then.
            since_ -= stallQuiet;
        }
    }
    bool enabled() const { return stallReport != nullptr; }
    // True, after telling the report once, when nothing has moved for the
    // quiet period.
    bool stalled() {
        if (!enabled()) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        Activity activity = activityNow();
        if (progressed(last_, activity)) {
            // Progress starts the quiet period anew. Each sample is compared with the one before
            // it, so slow but steady work never adds up to a stall.
            since_ = now;
        }
        last_ = std::move(activity);
        if (now - since_ < stallQuiet) {
            return false;
        }
        stallReport(stallDescription());
        // Locked only after the report has returned, so a report that itself begins a wait does
        // not block on this mutex.
        std::lock_guard<std::mutex> lock(stallMutex);
        lastStall = last_;
        stalledBefore = true;
        return true;
    }

private:
    Activity last_;
    std::chrono::steady_clock::time_point since_;
};

// The longest a watched wait sleeps before it samples again.
constexpr auto kStallSample = 100ms;

enum class Ending { Ended, AtItsLimit, Stalled };

// How the wait for the child ended; it is left to be collected. Waits on
// a pidfd, so that the benchmark sees the end when it happens; a kernel
// without pidfds (before 5.3) is asked every 2 ms instead.
Ending endsWithin(const Child &child, std::chrono::milliseconds limit) {
    StallWatch watch;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Without pidfds the call gives -1, which selects the polling branch below.
    Fd handle(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return Ending::AtItsLimit;
        }
        // The cast rounds down, so in the last fraction of a millisecond this is 0; poll then
        // returns at once and the loop turns until the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (watch.enabled()) {
            left = std::min<std::chrono::milliseconds>(left, kStallSample);
        }
        if (handle.get() >= 0) {
            // A pidfd becomes readable when its process ends, and polling it does not collect the
            // process.
            pollfd ended{handle.get(), POLLIN, 0};
            const int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
            if (ready == 1) {
                return Ending::Ended;
            }
            if (ready < 0 && errno == EINTR) {
                continue;
            }
        } else {
            for (auto until = now + left; std::chrono::steady_clock::now() < until;) {
                if (!stillRunning(child)) {
                    return Ending::Ended;
                }
                std::this_thread::sleep_for(2ms);
            }
            // Asked once more because the loop above does not run at all when no whole millisecond
            // is left.
            if (!stillRunning(child)) {
                return Ending::Ended;
            }
        }
        if (watch.stalled()) {
            return Ending::Stalled;
        }
    }
}

} // namespace

// Returns the previous setting, so that a caller can put it back. Both values are read without a
// lock, so change them only while no other thread is waiting.
StallCheck giveUpWhenStalled(StallCheck check) {
    const StallCheck before{stallQuiet, stallReport};
    stallQuiet = check.quiet;
    stallReport = check.report;
    return before;
}

Result finish(Child &child, std::chrono::milliseconds limit) {
    Result result;
    const Ending ending = endsWithin(child, limit);
    if (ending != Ending::Ended) {
        // A stall counts as a timeout too, and the second flag tells them apart. The kill comes
        // before the wait below, which has no limit of its own.
        result.timedOut = true;
        result.stalled = ending == Ending::Stalled;
        ::kill(child.pid, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    // wait4 also delivers the child's resource usage, from which the peak memory is taken. A
    // signal caught by the test only restarts the wait.
    while (::wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    collected(child.pid);
    result.ended = std::chrono::steady_clock::now();
    // Tells the destructor that there is nothing left to kill or collect; the number may soon
    // belong to another process.
    child.pid = -1;
    // Follows the shell's convention: exit code 3 gives 3, and death by SIGKILL, signal 9, gives
    // 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.maxRssKb = usage.ru_maxrss;
    // Read after the child has ended, when everything it wrote is in the files.
    result.out = readFile(child.outPath);
    result.err = readFile(child.errPath);
    return result;
}

Result run(const std::string &program, const std::vector<std::string> &args,
           const std::string &input, const std::string &cwd, std::chrono::milliseconds limit) {
    // Declared before the child and so destroyed after it: the directory is still there if
    // finish() throws and the child has to be cleaned up.
    TempDir capture;
    Child child = start(program, cwd, capture, {.args = args, .input = input});
    return finish(child, limit);
}

namespace {

sockaddr_in addressOf(const char *ip, int port) {
    sockaddr_in address{};
    if (!sockets::socketAddress(ip, port, address)) {
        throw std::invalid_argument(std::string("not an IPv4 address: ") + ip);
    }
    return address;
}

} // namespace

bool privateNetworkCanBeMade() {
    // Makes such a network for real and runs true in it, because whether it is allowed depends on
    // the system's settings. Any step that fails gives a status other than 0.
    return run("/bin/sh", {"-c", "unshare --map-root-user --net --pid --fork --kill-child --mount-proc true"},
               "", "/", 10s)
               .status == 0;
}

bool isLocalAddress(const char *ip) {
    Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel pick a free port, so a port in use cannot make a local address look
    // foreign.
    sockaddr_in address = addressOf(ip, 0);
    return ::bind(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

namespace {

// True while a child started here and not yet collected still runs: only
// one of them can come to listen on a port that refuses now.
bool anyChildRunning() {
    std::lock_guard<std::mutex> lock(liveMutex);
    return std::any_of(live.begin(), live.end(), [](pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    });
}

} // namespace

Fd connectTo(int port, std::chrono::milliseconds limit, const char *ip) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    sockaddr_in address = addressOf(ip, port);
    // Left empty at first, so that a connection that succeeds at once costs no walk through /proc.
    std::optional<StallWatch> watch;
    auto nextSample = std::chrono::steady_clock::now() + kStallSample;
    for (;;) {
        // Each attempt gets a new socket, since the state of one whose connect failed is not
        // specified.
        Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            return sock;
        }
        // Saved at once, because the calls that follow may change errno; it is put back before
        // giving up so that the caller can tell the reason.
        const int error = errno;
        const auto now = std::chrono::steady_clock::now();
        // Only a refusal is worth another try, as it means that nobody listens yet. Other errors
        // end the wait at once.
        if (error != ECONNREFUSED || now >= deadline || !anyChildRunning()) {
            errno = error;
            return Fd();
        }
        if (!watch) {
            watch.emplace(); // only once a wait begins
        } else if (now >= nextSample) {
            if (watch->stalled()) {
                errno = error;
                return Fd();
            }
            nextSample = now + kStallSample;
        }
        std::this_thread::sleep_for(5ms);
    }
}

Fd listenOn(int port) {
    Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Allows the bind while connections of an earlier listener on this port still linger in
    // time-wait.
    int on = 1;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = addressOf(protocol::kServerAddress, port);
    if (::bind(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
        ::listen(sock.get(), 16) < 0) {
        throw std::runtime_error("cannot listen on port " + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
    return sock;
}

namespace {

// Polls `ready` until it is ready (1), until the deadline passes or the
// test stalls (0), or an error (-1).
int pollWithin(pollfd &ready, std::chrono::steady_clock::time_point deadline, StallWatch &watch) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as the deadline passed.
        if (left.count() <= 0) {
            return 0;
        }
        if (watch.enabled()) {
            left = std::min<std::chrono::milliseconds>(left, kStallSample);
        }
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // With one descriptor the result is 1 or -1 here. A 0 means only that this slice of the
        // wait is over, so the stall check follows.
        if (n != 0) {
            return n;
        }
        if (watch.stalled()) {
            return 0;
        }
    }
}

} // namespace

// An empty Fd means that no connection came in time, that the test stalled or that the call
// failed.
Fd acceptWithin(int listener, std::chrono::milliseconds limit) {
    pollfd ready{listener, POLLIN, 0};
    StallWatch watch;
    if (pollWithin(ready, std::chrono::steady_clock::now() + limit, watch) != 1) {
        return Fd();
    }
    return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool waitListening(int firstPort, int count, std::chrono::milliseconds limit) {
    StallWatch watch;
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto nextSample = std::chrono::steady_clock::now() + kStallSample;
    // Ports that all listen already give true without a wait, even with a limit of 0. Otherwise
    // the wait also ends when no started child runs any more.
    while (listening::listeningPorts(firstPort, count) != count) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || !anyChildRunning()) {
            return false;
        }
        if (now >= nextSample) {
            if (watch.stalled()) {
                return false;
            }
            nextSample = now + kStallSample;
        }
        // Short, as the benchmark times a server's start by this wait
        // (docs/performance.md, "The benchmark").
        std::this_thread::sleep_for(250us);
    }
    return true;
}

// Collects the missing ports in ascending order and joins neighbours: of ports 7000 to 7004 with
// only 7003 listening, the text is "7000 to 7002, 7004".
std::string portsNotListening(int firstPort, int count) {
    std::set<int> listened;
    for (const listening::Socket &socket : listening::sockets(firstPort, count)) {
        listened.insert(socket.port);
    }
    std::vector<long> missing;
    for (int port = firstPort; port < firstPort + count; ++port) {
        if (listened.count(port) == 0) {
            missing.push_back(port);
        }
    }
    return inRuns(missing, " to ", ", ");
}

void sendBytes(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return; // the peer went away; the test looks at what it did
        }
        sent += static_cast<size_t>(n);
    }
}

std::string wireBytes(const std::vector<std::int32_t> &words) {
    std::string bytes;
    for (std::int32_t word : words) {
        // Network order puts the high byte first, so 999 becomes 00 00 03 e7.
        std::uint32_t big = htonl(static_cast<std::uint32_t>(word));
        bytes.append(reinterpret_cast<const char *>(&big), sizeof big);
    }
    return bytes;
}

void sendRaw(int fd, const std::vector<std::int32_t> &words) {
    sendBytes(fd, wireBytes(words));
}

std::vector<std::int32_t> recvUntilClosed(int fd, std::chrono::milliseconds limit, size_t *leftover) {
    // More words than can ever arrive are asked for, so the reading ends with the stream, an
    // error, the limit or a stall.
    return recvWords(fd, SIZE_MAX, limit, leftover);
}

std::vector<std::int32_t> recvWords(int fd, size_t wanted, std::chrono::milliseconds limit,
                                    size_t *leftover) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string bytes;
    char buffer[4096];
    StallWatch watch;
    // Only complete words count, so the loop goes on after a partial one. The deadline covers the
    // whole call and not each read.
    while (bytes.size() / 4 < wanted) {
        pollfd ready{fd, POLLIN, 0};
        if (pollWithin(ready, deadline, watch) != 1) {
            break;
        }
        // Never asks for more than the wanted words, so later bytes stay in the socket for the
        // next call: with 2 words wanted and 5 bytes here, 3 are read. SIZE_MAX is handled apart
        // because multiplying it by 4 would overflow.
        size_t room = wanted == SIZE_MAX ? sizeof buffer
                                         : std::min(sizeof buffer, wanted * 4 - bytes.size());
        ssize_t n = ::recv(fd, buffer, room, 0);
        // The end of the stream and an error are treated alike: the words received so far are
        // returned.
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    std::vector<std::int32_t> words;
    // Ten bytes give two words, and the last two are only counted as leftover.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t big = 0;
        // Copied out because the string's bytes need not be aligned for a 32-bit read.
        std::memcpy(&big, bytes.data() + i, 4);
        words.push_back(static_cast<std::int32_t>(ntohl(big)));
    }
    // A leftover of 1 to 3 shows that the last word was cut short.
    if (leftover != nullptr) {
        *leftover = bytes.size() % 4;
    }
    return words;
}

SocketPair::SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    a.reset(fds[0]);
    b.reset(fds[1]);
}

void resetConnection(Fd &fd) {
    // Lingering for zero seconds makes close drop unsent data and reset a TCP connection instead
    // of ending it in order. The option has to be set before the descriptor is closed below.
    linger hard{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd.reset();
}

} // namespace harness
