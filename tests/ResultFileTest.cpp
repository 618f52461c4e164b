// The result file reached as a plain open for writing reaches it: the
// kernel resolves the name, with every check of an open, and what it opens
// is written, in place where it is not a regular file.
#include "tests/support/Harness.hpp"
#include "tests/support/Programs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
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

std::string sortedLines(std::vector<std::int32_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    return harness::asLines(numbers);
}

// What the client writes on a good run with n buckets, up to its last line.
std::string beforeDone(int n) {
    const std::string out = successOutput(n);
    return out.substr(0, out.size() - kDone.size());
}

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

} // namespace
