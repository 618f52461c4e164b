// The writer of the result and the trace, called in this process: a file
// that a new one could be told from is written in place, as a plain write
// writes it; a file the writer makes is made as a plain create makes it.
// Cases that need another user, or a file system that refuses a call, run
// the writer in a child process set up for them.
#include "process/WholeFile.hpp"
#include "tests/support/Harness.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using descriptors::Fd;
using harness::TempDir;
using whole_file::Existing;

const std::string kOld = "the earlier text, longer than the new one\n";
const std::string kNew = "1\n2\n3\n";

struct stat statOf(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
    return info;
}

// An attribute's value, or "(none)".
std::string attribute(const std::string &path, const char *name) {
    std::string value(4096, '\0');
    const ssize_t length = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (length < 0) {
        return "(none)";
    }
    value.resize(static_cast<size_t>(length));
    return value;
}

// A POSIX access list as the kernel keeps it in "system.posix_acl_access"
// and "system.posix_acl_default": a version, then (tag, permissions, id)
// for each entry, in the order of their tags.
enum Tag : unsigned { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
constexpr unsigned kNoId = 0xffffffffU;
std::string accessList(std::initializer_list<std::array<unsigned, 3>> entries) {
    std::string bytes;
    auto put = [&bytes](unsigned value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    put(2, 4);
    for (const auto &[tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}

// Sets an attribute, or skips the test where the file system keeps none of
// its kind.
#define setOrSkip(path, name, value)                                                                   \
    do {                                                                                               \
        const std::string bytes = (value);                                                             \
        if (::setxattr((path).c_str(), name, bytes.data(), bytes.size(), 0) != 0) {                    \
            if (errno == ENOTSUP || errno == EPERM) {                                                  \
                GTEST_SKIP() << "the file system of " << (path) << " keeps no " << name;               \
            }                                                                                          \
            FAIL() << "setxattr " << name << ": " << std::strerror(errno);                             \
        }                                                                                              \
    } while (false)

// What the writer did in a child process, once `setUp` had run there: 0
// where it wrote, the errno of its failure where it did not, -1 where
// setUp failed (it says why on standard error).
int inChild(const std::function<bool()> &setUp, const std::string &path, const std::string &text,
            Existing existing = Existing::Replace) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!setUp()) {
            ::_exit(255);
        }
        const bool written = whole_file::writeWhole(path, text, existing);
        ::_exit(written ? 0 : errno == 0 ? 254 : errno);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -2;
    }
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Makes this process the user `uid`, with `groups`, the first its own.
bool become(uid_t uid, const std::vector<gid_t> &groups) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(groups[0], groups[0], groups[0]) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
        std::perror("become");
        return false;
    }
    return true;
}

// True where this process may give a file to another user: root, outside
// a user namespace that maps only root.
bool mayGiveAway() {
    TempDir dir;
    harness::writeFile(dir.file("f"), "");
    return ::chown(dir.file("f").c_str(), 40001, 40001) == 0;
}

#define skipUnlessRoot()                                                                     \
    if (!mayGiveAway()) {                                                                    \
        GTEST_SKIP() << "only root, outside a user namespace, can make another user's file"; \
    }

// A folder that users other than its owner may reach, for as long as it
// lives; the one TempDir makes is its owner's alone.
struct SharedDir : TempDir {
    SharedDir() { ::chmod(path().c_str(), 0777); }
};

TEST(WholeFile, FileWithASecondHardLinkIsWrittenThroughBothNames) {
    TempDir dir;
    const std::string result = dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kOld);
    ASSERT_EQ(::link(result.c_str(), dir.file("copy.txt").c_str()), 0);
    const ino_t inode = statOf(result).st_ino;
    ASSERT_TRUE(whole_file::writeWhole(result, kNew)) << std::strerror(errno);
    EXPECT_EQ(harness::readFile(result), kNew);
    EXPECT_EQ(harness::readFile(dir.file("copy.txt")), kNew) << "the second name kept the old text";
    EXPECT_EQ(statOf(result).st_ino, inode);
    EXPECT_EQ(statOf(result).st_nlink, 2U);
    EXPECT_EQ(harness::filesIn(dir.path()), (std::set<std::string>{"copy.txt", "numeros_ordenados.txt"}));
}

// A file of the user's own that is whole before and after: replaced, and
// still the same to anyone who looks, its mode and group included.
TEST(WholeFile, OwnFileWithNothingANewFileLacksIsReplacedWhole) {
    TempDir dir;
    const std::string result = dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kOld);
    ASSERT_EQ(::chmod(result.c_str(), 0604), 0);
    Fd reader(::open(result.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(whole_file::writeWhole(result, kNew)) << std::strerror(errno);
    EXPECT_EQ(harness::readFile(result), kNew);
    EXPECT_EQ(statOf(result).st_mode & 07777, 0604U);
    char first = 0;
    EXPECT_EQ(::read(reader.get(), &first, 1), 1);
    EXPECT_EQ(first, kOld[0]) << "a reader of the old file saw it change under it";
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

TEST(WholeFile, ExtendedAttributeAndAccessListAreKept) {
    TempDir dir;
    const std::string result = dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kOld);
    ASSERT_EQ(::chmod(result.c_str(), 0640), 0);
    setOrSkip(result, "user.x", std::string("kept"));
    // u::rw- u:<a user>:rw- g::r-- m::rw- o::---: the mode shows the mask as
    // the group's bits, 0660, though the group itself may only read. (The
    // user named is this test's own, the one a user namespace surely maps.)
    setOrSkip(result, "system.posix_acl_access",
              accessList({{kUserObj, 6, kNoId}, {kUser, 6, ::geteuid()}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId},
                          {kOther, 0, kNoId}}));
    const std::string list = attribute(result, "system.posix_acl_access");
    const mode_t mode = statOf(result).st_mode & 07777;
    ASSERT_TRUE(whole_file::writeWhole(result, kNew)) << std::strerror(errno);
    EXPECT_EQ(harness::readFile(result), kNew);
    EXPECT_EQ(attribute(result, "user.x"), "kept");
    EXPECT_EQ(attribute(result, "system.posix_acl_access"), list) << "the access list changed";
    EXPECT_EQ(statOf(result).st_mode & 07777, mode);
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

// A folder's default access list, set after the file was made: a new file
// there would take it, so the old one is written in place and gets none.
// A new file gets it as any file made there does.
TEST(WholeFile, FoldersDefaultAccessListGoesOnlyToANewFile) {
    TempDir dir;
    const std::string result = dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kOld);
    ASSERT_EQ(::chmod(result.c_str(), 0600), 0);
    setOrSkip(dir.path(), "system.posix_acl_default",
              accessList({{kUserObj, 7, kNoId}, {kUser, 4, ::geteuid()}, {kGroupObj, 5, kNoId}, {kMask, 5, kNoId},
                          {kOther, 0, kNoId}}));
    ASSERT_TRUE(whole_file::writeWhole(result, kNew)) << std::strerror(errno);
    EXPECT_EQ(harness::readFile(result), kNew);
    EXPECT_EQ(attribute(result, "system.posix_acl_access"), "(none)") << "another user may now read it";
    EXPECT_EQ(statOf(result).st_mode & 07777, 0600U);

    const std::string made = dir.file("made by a plain create");
    ASSERT_GE(Fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)).get(), 0);
    const std::string fresh = dir.file("new");
    ASSERT_TRUE(whole_file::writeWhole(fresh, kNew)) << std::strerror(errno);
    EXPECT_EQ(harness::readFile(fresh), kNew);
    EXPECT_EQ(attribute(fresh, "system.posix_acl_access"), attribute(made, "system.posix_acl_access"));
    EXPECT_EQ(statOf(fresh).st_mode & 07777, statOf(made).st_mode & 07777);
}

struct OwnerCase {
    const char *name;
    mode_t folderMode;
    gid_t folderGroup;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<gid_t> userGroups; // of the user 40002 who writes, the first its own
};

void PrintTo(const OwnerCase &c, std::ostream *os) { *os << c.name; }

class FileOfAnotherOwner : public ::testing::TestWithParam<OwnerCase> {};

// A file of another user, or of a group other than the user's own, that
// the user may write: written as a plain write writes it, its owner, group
// and mode as they were.
TEST_P(FileOfAnotherOwner, KeepsItsOwnerGroupAndMode) {
    skipUnlessRoot();
    const OwnerCase &c = GetParam();
    SharedDir dir;
    ASSERT_EQ(::chown(dir.path().c_str(), c.owner == 40002 ? 40002 : 0, c.folderGroup), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), c.folderMode), 0);
    const std::string result = dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kOld);
    ASSERT_EQ(::chown(result.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(result.c_str(), c.mode), 0);
    EXPECT_EQ(inChild([&] { return become(40002, c.userGroups); }, result, kNew), 0);
    EXPECT_EQ(harness::readFile(result), kNew);
    const struct stat after = statOf(result);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileOfAnotherOwner,
    ::testing::Values(OwnerCase{"openToAllInAFolderOpenToAll", 0777, 0, 40001, 40001, 0666, {40004}},
                      OwnerCase{"ofASharedGroup", 0777, 0, 40001, 40003, 0660, {40004, 40003}},
                      OwnerCase{"aDropFileOthersMayOnlyWrite", 0777, 0, 40001, 40001, 0622, {40004}},
                      OwnerCase{"inASetgidFolder", 02777, 40003, 40001, 40003, 0664, {40004, 40003}},
                      OwnerCase{"theUsersOwnOfAGroupNotItsFirst", 0755, 40004, 40002, 40003, 0640, {40004, 40003}}),
    [](const ::testing::TestParamInfo<OwnerCase> &param) { return param.param.name; });

// Root in a user namespace sees a file of a user it does not map as the
// overflow user's, and cannot give a new file to them: the file is written
// in place and stays its owner's.
TEST(WholeFile, FileOfAUserTheNamespaceDoesNotMapKeepsItsOwner) {
    skipUnlessRoot();
    SharedDir dir;
    const std::string result = dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kOld);
    ASSERT_EQ(::chown(result.c_str(), 40001, 40001), 0);
    ASSERT_EQ(::chmod(result.c_str(), 0666), 0);
    const int outcome = inChild(
        [] {
            // Root mapped to itself, no one else.
            if (::unshare(CLONE_NEWUSER) != 0) {
                std::perror("unshare");
                return false;
            }
            harness::writeFile("/proc/self/setgroups", "deny");
            harness::writeFile("/proc/self/uid_map", "0 0 1");
            harness::writeFile("/proc/self/gid_map", "0 0 1");
            return ::geteuid() == 0;
        },
        result, kNew);
    if (outcome == -1) {
        GTEST_SKIP() << "no user namespace can be made here (nor by a process with threads, as under "
                        "ThreadSanitizer)";
    }
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(harness::readFile(result), kNew);
    EXPECT_EQ(statOf(result).st_uid, 40001U) << "the file changed hands";
    EXPECT_EQ(statOf(result).st_gid, 40001U);
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

// Sets a flag of an inode (chattr) for as long as it lives, where this
// process may.
class InodeFlag {
public:
    InodeFlag(const std::string &path, int flag) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), flag_(flag) {
        int flags = 0;
        set_ = fd_.get() >= 0 && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
               (flags |= flag_, ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0);
    }
    ~InodeFlag() {
        int flags = 0;
        if (set_ && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~flag_;
            ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags);
        }
    }
    InodeFlag(const InodeFlag &) = delete;
    InodeFlag &operator=(const InodeFlag &) = delete;
    bool set() const { return set_; }

private:
    Fd fd_;
    int flag_;
    bool set_ = false;
};

// A folder where files may be made but never renamed or removed (chattr
// +a): the file is written in place, and nothing is left beside it.
TEST(WholeFile, AppendOnlyFolderGetsNoCopyBesideTheFile) {
    TempDir dir;
    const std::string result = dir.file("numeros_ordenados.txt");
    harness::writeFile(result, kOld);
    InodeFlag appendOnly(dir.path(), FS_APPEND_FL);
    if (!appendOnly.set()) {
        GTEST_SKIP() << "only root may make a folder append-only, on a file system that has the flag";
    }
    EXPECT_TRUE(whole_file::writeWhole(result, kNew)) << std::strerror(errno);
    EXPECT_EQ(harness::readFile(result), kNew);
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{"numeros_ordenados.txt"});
}

// A call the file system refuses, with the error it gives.
struct Refusal {
    long call;
    int error;
};

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#endif

// Makes every later call of this process named in `refusals` fail with its
// error, as a file system that does not do it fails it.
bool refuse(const std::vector<Refusal> &refusals) {
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const Refusal &r : refusals) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(r.error)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("seccomp");
        return false;
    }
    return true;
}

std::vector<Refusal> chmodRefused(int error) {
    std::vector<Refusal> calls = {{SYS_fchmodat, error}, {SYS_fchmod, error}};
#ifdef SYS_chmod
    calls.push_back({SYS_chmod, error});
#endif
    return calls;
}

std::vector<Refusal> linksRefused() {
    std::vector<Refusal> calls = {{SYS_linkat, EPERM}, {SYS_renameat2, EINVAL}};
#ifdef SYS_link
    calls.push_back({SYS_link, EPERM});
#endif
    return calls;
}

std::vector<Refusal> operator+(std::vector<Refusal> a, const std::vector<Refusal> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RefusedCase {
    const char *name;
    std::vector<Refusal> refused;
    bool earlier;      // the file is there already, mode 0604
    Existing existing; // a result, or a trace
    size_t nameLength; // 0: numeros_ordenados.txt
    mode_t mode;       // what the file comes out with, under a umask of 027
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class FileSystemThatRefuses : public ::testing::TestWithParam<RefusedCase> {};

// A file system that refuses a call a plain write never makes (chmod on
// FUSE FAT or bindfs --chmod-deny, hard links and renames that replace
// nothing on FAT): the file is written all the same, with the mode a plain
// write leaves, and nothing beside it.
TEST_P(FileSystemThatRefuses, TakesTheFileAsAPlainWriteDoes) {
    const RefusedCase &c = GetParam();
    TempDir dir;
    const std::string name = c.nameLength == 0 ? "numeros_ordenados.txt" : std::string(c.nameLength, 'r');
    const std::string path = dir.file(name);
    if (c.earlier) {
        harness::writeFile(path, kOld);
        ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    }
    const int outcome = inChild(
        [&] {
            ::umask(027);
            return refuse(c.refused);
        },
        path, kNew, c.existing);
    ASSERT_NE(outcome, -1) << "no seccomp filter could be set";
    EXPECT_EQ(outcome, 0) << std::strerror(outcome);
    EXPECT_EQ(harness::readFile(path), kNew);
    EXPECT_EQ(statOf(path).st_mode & 07777, c.mode) << std::oct << (statOf(path).st_mode & 07777);
    EXPECT_EQ(harness::filesIn(dir.path()), std::set<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileSystemThatRefuses,
    ::testing::Values(
        RefusedCase{"chmodNotPermitted", chmodRefused(EPERM), true, Existing::Replace, 0, 0604},
        RefusedCase{"chmodNotImplemented", chmodRefused(ENOSYS), true, Existing::Replace, 0, 0604},
        RefusedCase{"chmodAndLinksForANewResult", chmodRefused(EPERM) + linksRefused(), false, Existing::Replace, 0,
                    0640},
        RefusedCase{"linksForATrace", linksRefused(), false, Existing::Keep, 0, 0640},
        RefusedCase{"linksForATraceWithALongName", linksRefused(), false, Existing::Keep, 250, 0640}),
    [](const ::testing::TestParamInfo<RefusedCase> &param) { return param.param.name; });

// A trace is never put over anything, not even a link to nowhere.
TEST(WholeFile, TraceReplacesNothing) {
    TempDir dir;
    harness::writeFile(dir.file("taken"), kOld);
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("link"));
    for (const char *name : {"taken", "link"}) {
        errno = 0;
        EXPECT_FALSE(whole_file::writeWhole(dir.file(name), kNew, Existing::Keep)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(harness::readFile(dir.file("taken")), kOld);
    EXPECT_EQ(harness::filesIn(dir.path()), (std::set<std::string>{"link", "taken"}));
}

// A new file whose write stops part way (a file-size limit) is removed
// again, on a file system with hard links or without, as a result or as a
// trace: nothing of it is left.
TEST(WholeFile, NewFileThatFailsPartWayIsRemoved) {
    for (const bool linksToo : {false, true}) {
        for (const Existing existing : {Existing::Replace, Existing::Keep}) {
            TempDir dir;
            const std::string path = dir.file("numeros_ordenados.txt");
            const int outcome = inChild(
                [&] {
                    std::signal(SIGXFSZ, SIG_IGN);
                    const rlimit small{4096, 4096};
                    return ::setrlimit(RLIMIT_FSIZE, &small) == 0 && (!linksToo || refuse(linksRefused()));
                },
                path, std::string(10000, '7'), existing);
            EXPECT_EQ(outcome, EFBIG) << "links refused " << linksToo << ", a trace " << (existing == Existing::Keep);
            EXPECT_TRUE(harness::filesIn(dir.path()).empty()) << "links refused " << linksToo;
        }
    }
}

// Signals held while a file of the writer's making has a name are let
// through again once it returns, whatever became of the file.
TEST(WholeFile, LetsSignalsThroughAgainOnceItReturns) {
    TempDir dir;
    harness::writeFile(dir.file("earlier"), kOld);
    for (const auto &[path, existing] : std::vector<std::pair<std::string, Existing>>{
             {dir.file("new"), Existing::Replace},
             {dir.file("earlier"), Existing::Replace},
             {dir.file("earlier"), Existing::Keep},
             {dir.file("missing/new"), Existing::Replace}}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            sigset_t before, after;
            ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
            whole_file::writeWhole(path, kNew, existing);
            ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
            bool same = true;
            for (int signal = 1; signal < NSIG; ++signal) {
                same = same && sigismember(&before, signal) == sigismember(&after, signal);
            }
            ::_exit(same ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << " left signals held";
    }
}

} // namespace
