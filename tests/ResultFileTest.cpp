// The result file reached as a plain open for writing reaches it: the
// kernel resolves the name, with every check of an open, and what it opens
// is written, in place where it is not a regular file.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using descriptors::Fd;
using harness::Child;
using harness::kNobody;
using harness::Result;
using harness::TempDir;
using namespace std::chrono_literals;

// What a nonblocking descriptor holds now, read to its end.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// A FIFO in dir with a reader open on it, without waiting for a writer.
// The result and the console lines fit in its buffer, so whatever the
// client writes into it can be read once the client has ended.
Fd fifoWithAReader(const std::string &path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
    Fd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_GE(reader.get(), 0);
    return reader;
}

bool isFifo(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// The client started as the user nobody, as root starts it with setpriv.
Result clientAsNobody(Workspace &w, const std::string &typed) {
    Child child = harness::start("/usr/bin/setpriv", w.dir.path(), w.capture,
                                 {.args = {"--reuid=65534", "--regid=65534", "--clear-groups", kClient},
                                  .input = typed});
    return harness::finish(child, 30s);
}

// True where this process may run a program as the user nobody: as root,
// with setpriv, outside a user namespace that maps only root.
bool canRunAsNobody() {
    return ::geteuid() == 0 &&
           std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") == 0;
}

#define skipUnlessRootWithSetpriv()                                                         \
    if (!canRunAsNobody()) {                                                                \
        GTEST_SKIP() << "only root, with setpriv and a user nobody, can make another user's " \
                        "file and run the client as someone else";                          \
    }

// Calls seen(name) on a thread of its own for each inotify event of
// `events` on `path` (name empty for `path` itself), from when it is made
// until it goes out of scope.
class Watcher {
public:
    Watcher(const std::string &path, std::uint32_t events, std::function<void(const std::string &)> seen)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_.get(), path.c_str(), events), 0) << path;
        thread_ = std::thread([this, seen] {
            alignas(inotify_event) char buffer[4096];
            while (!stop_) {
                pollfd ready{fd_.get(), POLLIN, 0};
                if (::poll(&ready, 1, 50) != 1) {
                    continue;
                }
                const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
                for (ssize_t at = 0; at < n;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    seen(event->len > 0 ? std::string(event->name) : std::string());
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        });
    }
    ~Watcher() {
        stop_ = true;
        thread_.join();
    }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

private:
    Fd fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The client started under strace, which makes each of `injections`
// ("fchmod:delay_enter=300000": a delay in microseconds, or an error) on
// the client's calls, after the shell commands in `shell`. Its process id
// goes to "pid" in the capture folder before it starts.
//
// Where `onlyOn` names a path, only the calls on that path are traced and
// tampered with, and what strace says of them goes to "strace" in the
// capture folder: a call held back shows there as it is entered.
Child clientUnderStrace(Workspace &w, const std::string &typed, const std::vector<std::string> &injections,
                        const std::string &shell = "", const std::string &onlyOn = "") {
    // Only traced calls are tampered with: those named in an injection.
    std::string traced;
    for (const std::string &injection : injections) {
        if (!traced.empty()) {
            traced += ',';
        }
        traced.append(injection, 0, injection.find(':'));
    }
    std::vector<std::string> args = {"-f", "-qq", "-o", onlyOn.empty() ? "/dev/null" : w.capture.file("strace"),
                                     "-e", "trace=" + traced};
    if (!onlyOn.empty()) {
        args.insert(args.end(), {"-P", onlyOn});
    }
    for (const std::string &injection : injections) {
        args.insert(args.end(), {"-e", "inject=" + injection});
    }
    args.insert(args.end(), {"/bin/sh", "-c", shell + " echo $$ > \"$1\" && exec \"$0\"", kClient,
                             w.capture.file("pid")});
    // LeakSanitizer cannot run under a tracer, and says so by failing.
    return harness::start(kStrace, w.dir.path(), w.capture,
                          {.args = args, .input = typed, .env = {"ASAN_OPTIONS=detect_leaks=0"}});
}

// An earlier result far longer than any result: a file written in place
// must be emptied first.
const std::string kLongerEarlierResult = [] {
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        text += "earlier result\n";
    }
    return text;
}();

// The files of a folder but the input, and how the result reads.
std::set<std::string> besideTheInput(const std::string &dir) {
    std::set<std::string> files = harness::filesIn(dir);
    files.erase("numeros.txt");
    return files;
}

// A device node is written in place and stays a device node: here a
// terminal's far end, whose near end the test reads.
TEST(ResultFile, LinkToADeviceNodeWritesIntoTheDevice) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        GTEST_SKIP() << "no pseudo-terminal can be made here";
    }
    const std::string terminal = ::ptsname(master.get());
    // Held open so the terminal lives between the client's writes, and raw,
    // so its bytes come through unchanged (no line feed made CR LF).
    Fd far(::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(far.get(), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(far.get(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(far.get(), TCSANOW, &raw), 0);

    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(31);
    w.input(harness::asLines(numbers));
    std::filesystem::create_symlink(terminal, w.dir.file("numeros_ordenados.txt"));
    // Read as it comes: a terminal holds less than the whole result.
    std::string received;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        for (int idle = 0; idle < 3;) {
            pollfd ready{master.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) == 1) {
                char buffer[4096];
                ssize_t n = ::read(master.get(), buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                received.append(buffer, static_cast<size_t>(n));
            } else if (ended) {
                ++idle;
            }
        }
    });
    Child server = w.server(3);
    Result client = w.client("3\n");
    ended = true;
    reader.join();
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0) << client.out;
    EXPECT_EQ(client.out, successOutput(3));
    EXPECT_EQ(received, sortedLines(numbers));
    struct stat node {};
    ASSERT_EQ(::stat(terminal.c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode)) << terminal << " is no longer a device node";
    EXPECT_EQ(harness::filesIn(w.dir.path()), (std::set<std::string>{"numeros.txt", "numeros_ordenados.txt"}));
}

// A FIFO is written into, not replaced: its reader gets the result.
TEST(ResultFile, LinkToAFifoWritesToItsReader) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(32);
    w.input(harness::asLines(numbers));
    TempDir elsewhere;
    const std::string fifo = elsewhere.file("sorted");
    Fd reader = fifoWithAReader(fifo);
    std::filesystem::create_symlink(fifo, w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(2);
    Result client = w.client("2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0) << client.out;
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_EQ(drain(reader.get()), sortedLines(numbers));
    EXPECT_TRUE(isFifo(fifo)) << "the FIFO was replaced";
    EXPECT_EQ(harness::filesIn(elsewhere.path()), std::set<std::string>{"sorted"});
}

// Standard output as the result, where it is a pipe: the result comes in
// the console's stream, between the last two lines, as with a plain open.
TEST(ResultFile, LinkToStandardOutputOnAPipeWritesIntoThePipe) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(33);
    w.input(harness::asLines(numbers));
    const std::string pipe = w.capture.file("console");
    Fd reader = fifoWithAReader(pipe);
    std::filesystem::create_symlink("/dev/stdout", w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(2);
    Result client = w.client("2\n", "exec > '" + pipe + "' &&");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(drain(reader.get()), beforeDone(2) + sortedLines(numbers) + kDone);
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir.file("numeros_ordenados.txt")));
}

// A loop of links is refused, as the kernel refuses to open it, and the
// links stay.
TEST(ResultFile, LoopOfLinksIsRefusedAndKept) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(34)));
    std::filesystem::create_symlink("other", w.dir.file("numeros_ordenados.txt"));
    std::filesystem::create_symlink("numeros_ordenados.txt", w.dir.file("other"));
    Child server = w.server(2);
    Result client = w.client("2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(2) + "Error al escribir el archivo\n"
                                          "numeros_ordenados.txt: Too many levels of symbolic links\n");
    EXPECT_EQ(client.err, "");
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir.file("numeros_ordenados.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(w.dir.file("other")));
    EXPECT_EQ(harness::filesIn(w.dir.path()),
              (std::set<std::string>{"numeros.txt", "numeros_ordenados.txt", "other"}));
}

// A dangling link whose target cannot be written whole leaves no target:
// the file made for it goes again.
TEST(ResultFile, DanglingLinkLeavesNoTargetWhenTheWriteFails) {
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(35)));
    std::filesystem::create_directory(w.dir.file("out"));
    std::filesystem::create_symlink("out/new.txt", w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(1);
    Result client = w.client("1\n", "ulimit -f 4 &&");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(1) + "Error al escribir el archivo\nnumeros_ordenados.txt: File too large\n");
    EXPECT_TRUE(harness::filesIn(w.dir.file("out")).empty());
}

// Another user's file, reached through a link, that the user may not
// write, in a folder that anyone may write: refused and left as it was,
// as `echo x > numeros_ordenados.txt` would be.
TEST(ResultFile, AnotherUsersFileThroughALinkIsRefusedAndUntouched) {
    skipUnlessRootWithSetpriv();
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(36)));
    ASSERT_EQ(::chmod(w.dir.path().c_str(), 0777), 0);
    TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 0777), 0);
    const std::string theirs = shared.file("root.txt");
    harness::writeFile(theirs, "root's own\n");
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    std::filesystem::create_symlink(theirs, w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(2);
    Result client = clientAsNobody(w, "2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(2) + "Error al escribir el archivo\nnumeros_ordenados.txt: Permission denied\n");
    EXPECT_EQ(harness::readFile(theirs), "root's own\n");
    struct stat info {};
    ASSERT_EQ(::stat(theirs.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0U) << "the file changed hands";
    EXPECT_EQ(harness::filesIn(shared.path()), std::set<std::string>{"root.txt"});
}

// A folder the user may not write, where the result would be made: refused,
// with the reason.
TEST(ResultFile, FolderTheUserMayNotWriteIsRefused) {
    skipUnlessRootWithSetpriv();
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(37)));
    ASSERT_EQ(::chmod(w.dir.path().c_str(), 0755), 0);
    Child server = w.server(2);
    Result client = clientAsNobody(w, "2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(2) + "Error al escribir el archivo\nnumeros_ordenados.txt: Permission denied\n");
    EXPECT_FALSE(w.hasResult());
}

// A link planted by another user in a sticky folder that anyone may write
// is not followed where the system protects such links: the open is
// refused, as a plain open is.
TEST(ResultFile, LinkOfAnotherUserInAStickyFolderIsNotFollowed) {
    skipUnlessRootWithSetpriv();
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protectedLinks = 0;
    if (!(setting >> protectedLinks) || protectedLinks == 0) {
        GTEST_SKIP() << "fs.protected_symlinks is off here";
    }
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(38)));
    ASSERT_EQ(::chmod(w.dir.path().c_str(), 01777), 0);
    TempDir elsewhere;
    const std::string target = elsewhere.file("target.txt");
    harness::writeFile(target, "kept\n");
    const std::string link = w.dir.file("numeros_ordenados.txt");
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(::lchown(link.c_str(), kNobody, kNobody), 0);
    Child server = w.server(2);
    Result client = w.client("2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(2) + "Error al escribir el archivo\nnumeros_ordenados.txt: Permission denied\n");
    EXPECT_EQ(harness::readFile(target), "kept\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

class ExistingResult : public ::testing::TestWithParam<mode_t> {};

// A result that is there already keeps its mode, every bit of it, whatever
// the umask: the new file takes the old one's place as it was.
TEST_P(ExistingResult, KeepsItsMode) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(39);
    w.input(harness::asLines(numbers));
    const std::string result = w.dir.file("numeros_ordenados.txt");
    harness::writeFile(result, "earlier result\n");
    ASSERT_EQ(::chmod(result.c_str(), GetParam()), 0);
    Child server = w.server(1);
    Result client = w.client("1\n", "umask 077 &&");
    EXPECT_EQ(harness::finish(server).status, 0);
    ASSERT_EQ(client.status, 0) << client.out;
    EXPECT_EQ(w.result(), sortedLines(numbers));
    struct stat info {};
    ASSERT_EQ(::stat(result.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, GetParam()) << std::oct << (info.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(Table, ExistingResult, ::testing::Values(0600, 0664, 01644),
                         [](const ::testing::TestParamInfo<mode_t> &param) {
                             char name[16];
                             std::snprintf(name, sizeof name, "mode%04o", static_cast<unsigned>(param.param));
                             return std::string(name);
                         });

// While the new result is written beside an earlier private one, no one
// else may open it: the moment its temporary file appears, it is the
// user's alone. (strace holds back the change of mode that follows, so a
// temporary made open to others would stay so long enough to be seen.)
TEST(ResultFile, TemporaryIsOpenToNoOneElseWhileItIsWritten) {
    skipUnlessStrace();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(40);
    w.input(harness::asLines(numbers));
    const std::string result = w.dir.file("numeros_ordenados.txt");
    harness::writeFile(result, "earlier private result\n");
    ASSERT_EQ(::chmod(result.c_str(), 0600), 0);
    std::mutex seenLock;
    std::vector<std::pair<std::string, mode_t>> seen; // each temporary, with its mode when it appeared
    Result client;
    {
        Watcher watch(w.dir.path(), IN_CREATE, [&](const std::string &name) {
            struct stat made {};
            if (name.rfind("numeros_ordenados.txt.", 0) == 0 && ::lstat(w.dir.file(name).c_str(), &made) == 0) {
                std::lock_guard<std::mutex> hold(seenLock);
                seen.emplace_back(name, made.st_mode & 07777);
            }
        });
        Child server = w.server(1);
        Child traced = clientUnderStrace(w, "1\n", {"fchmod:delay_enter=300000"});
        client = harness::finish(traced, 60s);
        EXPECT_EQ(harness::finish(server).status, 0);
    }
    ASSERT_EQ(client.status, 0) << client.out << client.err;
    ASSERT_FALSE(seen.empty()) << "no temporary file was seen";
    for (const auto &[name, mode] : seen) {
        EXPECT_EQ(mode & 077, 0U) << name << " appeared with mode " << std::oct << mode;
    }
    EXPECT_EQ(w.result(), sortedLines(numbers));
    struct stat info {};
    ASSERT_EQ(::stat(result.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
    EXPECT_EQ(besideTheInput(w.dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

// The result is reached through a link into a shared folder. While the
// client writes it, someone renames that folder and puts a link to another
// folder in its place: the result still goes to the file the client
// opened, in the folder as renamed, and the other folder's file of the
// same name is left alone, as a plain write would leave it.
TEST(ResultFile, FolderSwappedDuringTheWriteSendsTheResultNowhereElse) {
    skipUnlessStrace();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(41);
    w.input(harness::asLines(numbers));
    TempDir shared;
    const std::string folder = shared.file("folder");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    harness::writeFile(folder + "/sorted.txt", "earlier result\n");
    TempDir other;
    harness::writeFile(other.file("sorted.txt"), "someone else's\n");
    std::filesystem::create_symlink(folder + "/sorted.txt", w.dir.file("numeros_ordenados.txt"));
    std::atomic<bool> swapped{false};
    Result client;
    {
        // strace holds every open of the client for half a second: the
        // folder is swapped a quarter of a second after the result was
        // opened, while the client is held at its next open.
        Watcher watch(folder + "/sorted.txt", IN_OPEN, [&](const std::string &) {
            if (!swapped.exchange(true)) {
                std::this_thread::sleep_for(250ms);
                std::filesystem::rename(folder, folder + ".old");
                std::filesystem::create_directory_symlink(other.path(), folder);
            }
        });
        Child server = w.server(2);
        Child traced = clientUnderStrace(w, "2\n", {"openat:delay_enter=500000"});
        client = harness::finish(traced, 60s);
        EXPECT_EQ(harness::finish(server).status, 0);
    }
    ASSERT_TRUE(swapped) << "the client never opened its result";
    EXPECT_EQ(client.status, 0) << client.out << client.err;
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_TRUE(harness::readFile(other.file("sorted.txt")) == "someone else's\n")
        << "the other folder's file was replaced";
    EXPECT_EQ(harness::filesIn(other.path()), std::set<std::string>{"sorted.txt"});
    EXPECT_EQ(harness::readFile(folder + ".old/sorted.txt"), sortedLines(numbers));
    EXPECT_EQ(harness::filesIn(folder + ".old"), std::set<std::string>{"sorted.txt"});
}

// Sets a file system protection of /proc/sys/fs for as long as it lives,
// and puts back what was there.
class Protection {
public:
    explicit Protection(const std::string &name) : path_("/proc/sys/fs/" + name) {
        std::ifstream(path_) >> before_;
        if (!before_.empty()) {
            std::ofstream(path_) << "1";
            std::string now;
            std::ifstream(path_) >> now;
            set_ = now == "1";
        }
    }
    ~Protection() {
        if (set_) {
            std::ofstream(path_) << before_;
        }
    }
    Protection(const Protection &) = delete;
    Protection &operator=(const Protection &) = delete;
    bool set() const { return set_; }

private:
    std::string path_;
    std::string before_;
    bool set_ = false;
};

struct StickyCase {
    const char *name;
    const char *protection; // of /proc/sys/fs
    bool fifo;              // a FIFO, else a regular file
};

void PrintTo(const StickyCase &c, std::ostream *os) { *os << c.name; }

class ProtectedInAStickyFolder : public ::testing::TestWithParam<StickyCase> {};

// Another user's FIFO or file, open to all, under the result's name in a
// sticky folder that anyone may write: where the system protects such
// names, the client is refused as `echo x > numeros_ordenados.txt` is, and
// writes nothing into it.
TEST_P(ProtectedInAStickyFolder, IsRefusedAsAPlainWriteIs) {
    skipUnlessRootWithSetpriv();
    Protection protection(GetParam().protection);
    if (!protection.set()) {
        GTEST_SKIP() << "fs." << GetParam().protection << " may be set only by root outside a user namespace";
    }
    Workspace w;
    w.input(harness::asLines(harness::sampleInput(42)));
    ASSERT_EQ(::chmod(w.dir.path().c_str(), 01777), 0);
    const std::string result = w.dir.file("numeros_ordenados.txt");
    Fd reader;
    if (GetParam().fifo) {
        reader = fifoWithAReader(result);
    } else {
        harness::writeFile(result, "theirs\n");
    }
    ASSERT_EQ(::chmod(result.c_str(), 0666), 0);
    ASSERT_EQ(::chown(result.c_str(), kNobody, kNobody), 0);
    Child server = w.server(2);
    Result client = w.client("2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 1);
    EXPECT_EQ(client.out, beforeDone(2) + "Error al escribir el archivo\nnumeros_ordenados.txt: Permission denied\n");
    if (GetParam().fifo) {
        EXPECT_EQ(drain(reader.get()), "");
        EXPECT_TRUE(isFifo(result));
    } else {
        EXPECT_EQ(harness::readFile(result), "theirs\n");
    }
    EXPECT_EQ(besideTheInput(w.dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

INSTANTIATE_TEST_SUITE_P(Table, ProtectedInAStickyFolder,
                         ::testing::Values(StickyCase{"fifo", "protected_fifos", true},
                                           StickyCase{"regularFile", "protected_regular", false}),
                         [](const ::testing::TestParamInfo<StickyCase> &param) { return param.param.name; });

struct FileSystemCase {
    const char *name;
    std::vector<std::string> injections; // what strace makes the client's calls do
};

void PrintTo(const FileSystemCase &c, std::ostream *os) { *os << c.name; }

class NewResultWithoutHardLinks : public ::testing::TestWithParam<FileSystemCase> {};

// A file system that makes no hard links (FAT, exFAT, some network and
// FUSE mounts): a new result is made all the same, whole, with the mode a
// plain create gives, and nothing beside it.
TEST_P(NewResultWithoutHardLinks, IsMadeWhole) {
    skipUnlessStrace();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(43);
    w.input(harness::asLines(numbers));
    Child server = w.server(2);
    Child traced = clientUnderStrace(w, "2\n", GetParam().injections, "umask 027 &&");
    Result client = harness::finish(traced, 60s);
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0) << client.out << client.err;
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_EQ(w.result(), sortedLines(numbers));
    struct stat info {};
    ASSERT_EQ(::stat(w.dir.file("numeros_ordenados.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U) << std::oct << (info.st_mode & 07777);
    EXPECT_EQ(besideTheInput(w.dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewResultWithoutHardLinks,
    ::testing::Values(FileSystemCase{"linksRefused", {"link,linkat:error=EPERM"}},
                      FileSystemCase{"linksAndRenamesThatReplaceNothingRefused",
                                     {"link,linkat:error=EPERM", "renameat2:error=EINVAL"}}),
    [](const ::testing::TestParamInfo<FileSystemCase> &param) { return param.param.name; });

struct SignalCase {
    const char *name;
    bool earlier;                        // a result is there already
    std::vector<std::string> injections; // the step strace holds back
    bool onResult;                       // only where it names the result
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class SignalDuringTheWrite : public ::testing::TestWithParam<SignalCase> {};

// A kill (or a Ctrl-C) that comes the moment a file appears beside the
// result leaves the earlier result or the new one, whole, and nothing else.
TEST_P(SignalDuringTheWrite, LeavesNoStrayFile) {
    skipUnlessStrace();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(44);
    w.input(harness::asLines(numbers));
    if (GetParam().earlier) {
        harness::writeFile(w.dir.file("numeros_ordenados.txt"), "earlier result\n");
    }
    std::atomic<bool> killed{false};
    Result client;
    {
        Watcher watch(w.dir.path(), IN_CREATE, [&](const std::string &) {
            const std::string pid = harness::readFile(w.capture.file("pid"));
            if (!killed.exchange(true) && !pid.empty()) {
                ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
            }
        });
        Child server = w.server(2);
        Child traced = clientUnderStrace(w, "2\n", GetParam().injections, "",
                                         GetParam().onResult ? w.dir.file("numeros_ordenados.txt") : "");
        client = harness::finish(traced, 60s);
        EXPECT_EQ(harness::finish(server).status, 0);
    }
    ASSERT_TRUE(killed) << "no file appeared";
    EXPECT_TRUE(client.status == 0 || client.status == 128 + SIGTERM) << client.status;
    EXPECT_EQ(besideTheInput(w.dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
    const std::string result = w.result();
    EXPECT_TRUE(result == sortedLines(numbers) || (GetParam().earlier && result == "earlier result\n"))
        << result.substr(0, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalDuringTheWrite,
    ::testing::Values(SignalCase{"replacingAnEarlierResult", true, {"fchmod:delay_enter=300000"}, false},
                      SignalCase{"makingANewOne", false, {"write:delay_enter=300000"}, true}),
    [](const ::testing::TestParamInfo<SignalCase> &param) { return param.param.name; });

struct GapCase {
    const char *name;
    const char *shell;              // before the client starts
    std::vector<std::string> fails; // what strace makes fail besides
    int status;
    std::string out;    // after the lines before the last
    std::string result; // what the file then holds
};

void PrintTo(const GapCase &c, std::ostream *os) { *os << c.name; }

class NameTakenAsTheClientOpensIt : public ::testing::TestWithParam<GapCase> {};

// A file that someone else makes under the result's name while the
// client, which found none there, is about to make its own: the client
// writes that file as a plain write would, and where the write fails it
// leaves that file there, for it is not the client's to remove. (strace
// holds the client's open of the name for a second; the calls that make
// a file whole another way are refused, as on FAT, and so, in one case,
// is the rename of a whole new result over that file.)
TEST_P(NameTakenAsTheClientOpensIt, IsWrittenAndNeverRemoved) {
    skipUnlessStrace();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(48);
    w.input(harness::asLines(numbers));
    const std::string result = w.dir.file("numeros_ordenados.txt");
    std::atomic<bool> taken{false}, stop{false};
    std::thread taker([&] {
        for (int i = 0; i < 6000 && !stop && !taken; ++i) {
            if (harness::readFile(w.capture.file("strace")).find("numeros_ordenados.txt") != std::string::npos) {
                harness::writeFile(result, "");
                taken = true;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    Child server = w.server(2);
    std::vector<std::string> injections = {"openat:delay_enter=1000000:when=1", "link,linkat:error=EPERM",
                                           "renameat2:error=EINVAL"};
    injections.insert(injections.end(), GetParam().fails.begin(), GetParam().fails.end());
    Child traced = clientUnderStrace(w, "2\n", injections, GetParam().shell, "numeros_ordenados.txt");
    Result client = harness::finish(traced, 60s);
    EXPECT_EQ(harness::finish(server).status, 0);
    stop = true;
    taker.join();
    ASSERT_TRUE(taken) << "the client never opened its result";
    EXPECT_EQ(client.status, GetParam().status) << client.out << client.err;
    EXPECT_EQ(client.out, beforeDone(2) + GetParam().out);
    ASSERT_TRUE(harness::fileExists(result)) << "the client removed a file it did not make";
    EXPECT_TRUE(w.result() == GetParam().result) << w.result().substr(0, 40);
    EXPECT_EQ(besideTheInput(w.dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameTakenAsTheClientOpensIt,
    ::testing::Values(GapCase{"written", "", {}, 0, kDone, sortedLines(harness::sampleInput(48))},
                      GapCase{"renameRefused", "", {"renameat:error=EIO"}, 0, kDone,
                              sortedLines(harness::sampleInput(48))},
                      GapCase{"failingKeepsIt", "ulimit -f 4 &&", {}, 1,
                              "Error al escribir el archivo\nnumeros_ordenados.txt: File too large\n", ""}),
    [](const ::testing::TestParamInfo<GapCase> &param) { return param.param.name; });

struct NoProcCase {
    const char *name;
    bool earlier;      // a result is there already
    const char *shell; // before the client starts
    int status;
    std::string out; // after the lines before the last
};

void PrintTo(const NoProcCase &c, std::ostream *os) { *os << c.name; }

class WithoutProc : public ::testing::TestWithParam<NoProcCase> {};

// Where there is no /proc (a container or chroot without it), the result
// is still written whole or not at all: a write that fails part way keeps
// the earlier result.
TEST_P(WithoutProc, ResultIsWholeOrNothing) {
    if (!PROGRAMS_STATIC) {
        GTEST_SKIP() << "a sanitizer's runtime, as the dynamic loader, reads /proc as the program starts";
    }
    if (!canHide("/proc")) {
        GTEST_SKIP() << "no mount namespace can be made here to hide /proc in";
    }
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(45);
    w.input(harness::asLines(numbers));
    if (GetParam().earlier) {
        harness::writeFile(w.dir.file("numeros_ordenados.txt"), "earlier result\n");
    }
    Child server = w.server(2);
    Child child = w.startClientHiding("/proc", "2\n", GetParam().shell);
    Result client = harness::finish(child, 30s);
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, GetParam().status);
    EXPECT_EQ(client.out, beforeDone(2) + GetParam().out);
    const bool written = GetParam().status == 0;
    EXPECT_EQ(w.result(), written ? sortedLines(numbers) : "earlier result\n");
    EXPECT_EQ(besideTheInput(w.dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, WithoutProc,
    ::testing::Values(NoProcCase{"newResult", false, "", 0, kDone},
                      NoProcCase{"replacingAnEarlierResult", true, "", 0, kDone},
                      NoProcCase{"failingPartWayKeepsTheEarlierResult", true, "ulimit -f 4 &&", 1,
                                 "Error al escribir el archivo\nnumeros_ordenados.txt: File too large\n"}),
    [](const ::testing::TestParamInfo<NoProcCase> &param) { return param.param.name; });

// A link to a file whose name leaves no room for a temporary file's name
// beside it: the result is written into that file, as a plain write
// would.
TEST(ResultFile, LinkToAFileWithALongNameIsWrittenInPlace) {
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(46);
    w.input(harness::asLines(numbers));
    TempDir elsewhere;
    const std::string name(250, 'r');
    // Longer than the result: none of it may be left at its end.
    harness::writeFile(elsewhere.file(name), kLongerEarlierResult);
    std::filesystem::create_symlink(elsewhere.file(name), w.dir.file("numeros_ordenados.txt"));
    Child server = w.server(2);
    Result client = w.client("2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0) << client.out;
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_TRUE(harness::readFile(elsewhere.file(name)) == sortedLines(numbers))
        << "the file holds " << harness::readFile(elsewhere.file(name)).size() << " bytes, not the result's "
        << sortedLines(numbers).size();
    EXPECT_EQ(harness::filesIn(elsewhere.path()), std::set<std::string>{name});
}

struct InPlaceCase {
    const char *name;
    mode_t folderMode; // of the folder, root's
};

void PrintTo(const InPlaceCase &c, std::ostream *os) { *os << c.name; }

class AnotherUserWritesInPlace : public ::testing::TestWithParam<InPlaceCase> {};

// Root's result file, which anyone may write, in a folder where the user
// may make no file or may not replace root's: the user's client writes the
// result into it, as `echo x > numeros_ordenados.txt` would, and it stays
// root's.
TEST_P(AnotherUserWritesInPlace, AResultFileTheUserMayWrite) {
    skipUnlessRootWithSetpriv();
    Workspace w;
    std::vector<std::int32_t> numbers = harness::sampleInput(47);
    w.input(harness::asLines(numbers));
    ASSERT_EQ(::chmod(w.dir.path().c_str(), GetParam().folderMode), 0);
    const std::string result = w.dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kLongerEarlierResult);
    ASSERT_EQ(::chmod(result.c_str(), 0666), 0);
    Child server = w.server(2);
    Result client = clientAsNobody(w, "2\n");
    EXPECT_EQ(harness::finish(server).status, 0);
    EXPECT_EQ(client.status, 0) << client.out;
    EXPECT_EQ(client.out, successOutput(2));
    EXPECT_TRUE(w.result() == sortedLines(numbers))
        << "the file holds " << w.result().size() << " bytes, not the result's " << sortedLines(numbers).size();
    struct stat info {};
    ASSERT_EQ(::stat(result.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0U) << "the file changed hands";
    EXPECT_EQ(besideTheInput(w.dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

INSTANTIATE_TEST_SUITE_P(Table, AnotherUserWritesInPlace,
                         ::testing::Values(InPlaceCase{"inAFolderTheUserMayNotWrite", 0755},
                                           InPlaceCase{"inAStickyFolderOfTheFilesOwner", 01777}),
                         [](const ::testing::TestParamInfo<InPlaceCase> &param) { return param.param.name; });

} // namespace
