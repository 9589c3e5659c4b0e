// SPDX-License-Identifier: Apache-2.0
// The listening socket's file, folder and lock: the exact refusal for each thing in the way, and
// for each system call that fails (made to fail in a child process by a seccomp filter).

#include "FailingSyscalls.h"
#include "http/SocketFile.h"
#include "support/NamedCase.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standintest {
namespace {

namespace fs = std::filesystem;
using standin::http::ListeningSocket;
using testsupport::operator<<;
using testsupport::TempFolder;

// What the stand-in says when someone else serves on the socket.
const std::string anotherInstance = "another instance is already serving on {socket}";

// What ListeningSocket::open says of `path`: its message, or nothing when it serves there.
std::optional<std::string> refusalFor(const std::string& path) {
    // Only SocketSetupError counts as a refusal: any other exception leaves the test. The object
    // open returns is not kept, so a case that serves holds it only for this statement.
    try {
        ListeningSocket::open(path);
        return std::nullopt;
    } catch (const standin::http::SocketSetupError& error) {
        return std::string(error.what());
    }
}

// A socket file at `path` of the given type, bound; listening when asked. Its descriptor, which
// the caller closes.
int bindSocket(const std::string& path, int type, bool listening) {
    // Always a Unix socket of the asked type, so the same helper makes a listener, a stale stream
    // socket or a datagram socket that a stream probe cannot reach.
    int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is copied without its terminator: `address{}` zeroed the rest, so the precondition
    // is a path shorter than sun_path.
    std::memcpy(address.sun_path, path.data(), path.size());
    // EXPECT rather than ASSERT, so the descriptor is still returned to a caller that must close
    // it.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    if (listening) {
        // A backlog of 1 is enough for the one probe connection ListeningSocket::open makes.
        EXPECT_EQ(::listen(fd, 1), 0);
    }
    return fd;
}

// The uid and gid given to files in the cases that need another owner. chown to it needs root,
// which those cases mark with needsRoot.
constexpr uid_t otherUser = 54321;

// Something in the way of serving at <folder>/data/api.sock.
struct InTheWay {
    std::string name;
    // Runs after the temporary folder exists but before open, with the two paths of this case;
    // `data` does not exist yet when it starts.
    std::function<void(const std::string& data, const std::string& socket)> prepare;
    // Compared in full, after withPaths has put the case's real paths in.
    std::string message;  // "{data}" and "{socket}" stand for the two paths
    // Skips the case unless the effective uid is 0.
    bool needsRoot = false;
};

// A case's message with paths in place of the names that stand for them ("{socket}" and so on).
std::string withPaths(std::string message, std::initializer_list<std::pair<std::string_view, std::string>> paths) {
    for (const auto& [name, path] : paths) {
        // The search resumes after the inserted path, so a path that itself holds the name is not
        // scanned again. For example, "cannot open the lock file {socket}.lock" becomes
        // ".../data/api.sock.lock" with one replacement, and the next search starts past ".sock".
        for (auto at = message.find(name); at != std::string::npos; at = message.find(name, at + path.size())) {
            message.replace(at, name.size(), path);
        }
    }
    return message;
}

class InTheWayTest : public ::testing::TestWithParam<InTheWay> {
  public:
    // Descriptors that prepare must keep open, such as a held lock or a listening socket. The
    // field is static because the prepare lambdas are plain values with no fixture to reach; the
    // test closes and clears them after each case.
    static inline std::vector<int> held;
};

TEST_P(InTheWayTest, IsRefusedWithItsReason) {
    // Skipped before anything is made, so a skipped case leaves no folder behind.
    if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    TempFolder folder;
    const std::string data = folder.path().string() + "/data";
    const std::string socket = data + "/api.sock";
    GetParam().prepare(data, socket);
    // A case that serves yields nullopt, which equals no message, so serving where a refusal is
    // expected fails here.
    EXPECT_EQ(refusalFor(socket), withPaths(GetParam().message, {{"{data}", data}, {"{socket}", socket}}));
    // Closed only after open has been tried, so a lock or listener is still in the way while it
    // runs.
    for (int fd : held) ::close(fd);
    held.clear();
}

// umask can only clear bits, so 0700 stays 0700. The cases that follow loosen the mode or change
// the owner from there.
void makePrivateFolder(const std::string& data) { ASSERT_EQ(::mkdir(data.c_str(), 0700), 0); }

// A descriptor that stays open (and holds what it holds) until the case has been tried.
void keepOpen(int fd) {
    // Kept before flock in LockHeld, so the descriptor is closed even when taking the lock fails.
    ASSERT_GE(fd, 0);
    InTheWayTest::held.push_back(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InTheWayTest,
    ::testing::Values(InTheWay{"FolderIsAFile",
                               [](const std::string& data, const std::string&) { testsupport::writeFile(data, "x"); },
                               "cannot create folder {data}: File exists"},
                      InTheWay{"FolderIsABrokenLink",
                               [](const std::string& data, const std::string&) {
                                   // The link points at data + "-gone", which is never made, so
                                   // the link dangles. mkdir still reports EEXIST for it, hence
                                   // "File exists".
                                   ASSERT_EQ(::symlink((data + "-gone").c_str(), data.c_str()), 0);
                               },
                               "cannot create folder {data}: File exists"},
                      InTheWay{"FolderWritableByGroup",
                               [](const std::string& data, const std::string&) {
                                   makePrivateFolder(data);
                                   // Group write alone is enough for the refusal; 0777 in the next
                                   // case gives the same message.
                                   ASSERT_EQ(::chmod(data.c_str(), 0770), 0);
                               },
                               "folder {data} is open to other users; refusing to serve there"},
                      InTheWay{"FolderWritableByAll",
                               [](const std::string& data, const std::string&) {
                                   makePrivateFolder(data);
                                   ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
                               },
                               "folder {data} is open to other users; refusing to serve there"},
                      InTheWay{"FolderOfAnotherUser",
                               [](const std::string& data, const std::string&) {
                                   makePrivateFolder(data);
                                   // The mode stays 0700; only the owner differs.
                                   ASSERT_EQ(::chown(data.c_str(), otherUser, otherUser), 0);
                               },
                               "folder {data} belongs to another user; refusing to serve there", true},
                      InTheWay{"LockIsALink",
                               [](const std::string& data, const std::string& socket) {
                                   makePrivateFolder(data);
                                   // The expected text is strerror(ELOOP), what open gives for a
                                   // final symbolic link under O_NOFOLLOW, and not a refusal of
                                   // the link's target.
                                   ASSERT_EQ(::symlink("/dev/null", (socket + ".lock").c_str()), 0);
                               },
                               "cannot open the lock file {socket}.lock: Too many levels of symbolic links"},
                      InTheWay{"LockIsAPipe",
                               [](const std::string& data, const std::string& socket) {
                                   makePrivateFolder(data);
                                   // A pipe is refused with the same message as a lock file that
                                   // belongs to another user.
                                   ASSERT_EQ(::mkfifo((socket + ".lock").c_str(), 0600), 0);
                               },
                               "the lock file {socket}.lock is not a file of ours; refusing to serve there"},
                      InTheWay{"LockOfAnotherUser",
                               [](const std::string& data, const std::string& socket) {
                                   makePrivateFolder(data);
                                   testsupport::writeFile(socket + ".lock", "");
                                   // An empty regular file is enough; only its owner makes it
                                   // foreign.
                                   ASSERT_EQ(::chown((socket + ".lock").c_str(), otherUser, otherUser), 0);
                               },
                               "the lock file {socket}.lock is not a file of ours; refusing to serve there", true},
                      InTheWay{"LockHeld",
                               [](const std::string& data, const std::string& socket) {
                                   makePrivateFolder(data);
                                   // flock locks belong to an open file description, so open's own
                                   // lock on a fresh open of this file conflicts with this one
                                   // even within one process.
                                   int fd = ::open((socket + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                                   keepOpen(fd);
                                   ASSERT_EQ(::flock(fd, LOCK_EX), 0);
                               },
                               anotherInstance},
                      InTheWay{"NotASocket",
                               [](const std::string& data, const std::string& socket) {
                                   makePrivateFolder(data);
                                   // A regular file with content, which the refusal must leave
                                   // untouched.
                                   testsupport::writeFile(socket, "precious");
                               },
                               "{socket} exists and is not a socket; refusing to replace it"},
                      // Someone listens there without the lock: a server of another kind, or an older stand-in.
                      InTheWay{"ListenedOnWithoutTheLock",
                               [](const std::string& data, const std::string& socket) {
                                   makePrivateFolder(data);
                                   // A stream socket that accepts connections but has no lock file
                                   // beside it. The probe connects, so it is reported as another
                                   // instance.
                                   keepOpen(bindSocket(socket, SOCK_STREAM, true));
                               },
                               anotherInstance},
                      InTheWay{"SocketOfAnotherType",
                               [](const std::string& data, const std::string& socket) {
                                   makePrivateFolder(data);
                                   // Bound but never listening, and of datagram type. A stream
                                   // probe gets EPROTOTYPE, whose text the message carries.
                                   keepOpen(bindSocket(socket, SOCK_DGRAM, false));
                               },
                               "cannot probe the existing socket {socket}: Protocol wrong type for socket"}),
    testsupport::caseName);

TEST(SocketPathTest, IsRefusedWhenEmptyOrLongerThanPalavoxReaches) {
    EXPECT_EQ(refusalFor(""), "the socket path is empty");
    TempFolder folder;
    const std::string base = folder.path().string() + "/";
    // Exactly 102 bytes: base.size() plus (102 - base.size()). This assumes the temporary folder's
    // path is shorter than that.
    const std::string tooLong = base + std::string(102 - base.size(), 's');
    EXPECT_EQ(refusalFor(tooLong), "Socket path too long: " + tooLong);
    // The long path is refused before anything is created at it.
    EXPECT_FALSE(fs::exists(tooLong));
    // 101 bytes is the longest path accepted, below the 108 bytes of Linux's sun_path.
    const std::string longest = base + std::string(101 - base.size(), 's');
    EXPECT_EQ(refusalFor(longest), std::nullopt);
}

TEST(SocketPathTest, ParentFolder) {
    // A bare name has "." as its parent, and a name directly under the root has "/".
    EXPECT_EQ(standin::http::parentFolder("api.sock"), ".");
    EXPECT_EQ(standin::http::parentFolder("/api.sock"), "/");
    EXPECT_EQ(standin::http::parentFolder("a/b/api.sock"), "a/b");
}

// The socket file goes when its instance stops, unless it is no longer the one it bound.
TEST(SocketPathTest, RemovesOnlyTheSocketItBound) {
    TempFolder folder;
    const std::string path = folder.path().string() + "/api.sock";
    {
        // Each block opens a fresh ListeningSocket at the same path, so each block must leave the
        // path free or holding a stale socket.
        auto listening = ListeningSocket::open(path);
        listening.removeFile();
        EXPECT_FALSE(fs::exists(path));
        // A second call finds no file and returns without error.
        listening.removeFile();  // gone already: nothing to do
    }
    {
        auto listening = ListeningSocket::open(path);
        // The bound socket file is replaced by a regular file of the same name, which removeFile
        // must leave in place.
        ASSERT_EQ(::unlink(path.c_str()), 0);
        testsupport::writeFile(path, "someone else's");
        listening.removeFile();
        EXPECT_EQ(testsupport::readFile(path), "someone else's");
        // Cleared so the next block's open does not meet a non-socket at the path.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
    {
        auto listening = ListeningSocket::open(path);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ::close(bindSocket(path, SOCK_STREAM, false));
        listening.removeFile();
        // The replacement is a socket too, yet it stays. So removeFile tells its own file apart
        // from another, not merely a socket from a non-socket.
        EXPECT_TRUE(fs::exists(path));
    }
}

struct FailingCallCase {
    std::string name;
    // Every call in the list fails at once in the child. A call is listed by both its older and
    // its *at number, since the C library may issue either.
    std::vector<FailingCall> calls;
    // When set, the test binds and closes a socket at the path before the child runs, so open must
    // probe it and deal with it.
    bool staleSocket;     // a socket file nobody listens on lies in the way
    // For example, socket "/tmp/abc/api.sock" gives top "/tmp".
    std::string message;  // "{socket}" stands for the socket's path, "{top}" for the first folder of it
};

class FailingCallTest : public ::testing::TestWithParam<FailingCallCase> {};

TEST_P(FailingCallTest, IsReportedAndLeavesNoSocket) {
#ifndef __x86_64__
    // GTEST_SKIP returns from the body, so the remaining lines compile on every architecture but
    // run only on x86-64.
    GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    TempFolder folder;
    const std::string socket = folder.path().string() + "/api.sock";
    // Made in the parent, outside the filter, so its bind and close always succeed.
    if (GetParam().staleSocket) ::close(bindSocket(socket, SOCK_STREAM, false));
    const std::string said =
        inChildWithFailing(GetParam().calls, [&] { return refusalFor(socket).value_or("served"); });
    EXPECT_EQ(said,
              withPaths(GetParam().message, {{"{socket}", socket}, {"{top}", socket.substr(0, socket.find('/', 1))}}));
    struct stat info {};
    // After the child has finished, a socket lies at the path exactly when the stale one was
    // placed there. A failing open leaves none of its own, and none of these cases removes the
    // stale one.
    EXPECT_EQ(::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode), GetParam().staleSocket);
}

// newfstatat's argument at index 3 is its flags. These two values tell inspecting the lock file
// through its descriptor (AT_EMPTY_PATH) apart from lstat of the socket path
// (AT_SYMLINK_NOFOLLOW).
constexpr std::uint32_t noFollow = AT_SYMLINK_NOFOLLOW;
constexpr std::uint32_t emptyPath = AT_EMPTY_PATH;

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCallTest,
    ::testing::Values(
        FailingCallCase{"FolderCannotBeMade",
                        {{SYS_mkdir, EROFS, {}}, {SYS_mkdirat, EROFS, {}}},
                        false,
                        "cannot create folder {top}: Read-only file system"},
        FailingCallCase{"LockCannotBeInspected",
                        {{SYS_fstat, EIO, {}}, {SYS_newfstatat, EIO, std::pair{3u, emptyPath}}},
                        false,
                        "the lock file {socket}.lock is not a file of ours; refusing to serve there"},
        // A full backlog: someone serves there, if slowly.
        FailingCallCase{"ProbeFindsTheBacklogFull", {{SYS_connect, EAGAIN, {}}}, true, anotherInstance},
        FailingCallCase{"ProbeStillConnecting", {{SYS_connect, EINPROGRESS, {}}}, true, anotherInstance},
        // Gone between the look and the probe: nobody serves there.
        FailingCallCase{"StaleSocketGoneBeforeTheProbe", {{SYS_connect, ENOENT, {}}}, true, "served"},
        // Gone before it could be removed, and back before it could be bound: someone else's now.
        FailingCallCase{"StaleSocketGoneBeforeItsRemoval",
                        {{SYS_unlink, ENOENT, {}}, {SYS_unlinkat, ENOENT, {}}},
                        true,
                        anotherInstance},
        FailingCallCase{
            "LockCannotBeTaken", {{SYS_flock, ENOLCK, {}}}, false, "cannot lock {socket}.lock: No locks available"},
        FailingCallCase{"SocketFileCannotBeInspected",
                        {{SYS_lstat, EACCES, {}}, {SYS_newfstatat, EACCES, std::pair{3u, noFollow}}},
                        false,
                        "cannot inspect {socket}: Permission denied"},
        FailingCallCase{"StaleSocketCannotBeRemoved",
                        {{SYS_unlink, EACCES, {}}, {SYS_unlinkat, EACCES, {}}},
                        true,
                        "cannot remove the stale socket {socket}: Permission denied"},
        FailingCallCase{
            "NoSocketToProbeWith", {{SYS_socket, EMFILE, {}}}, true, "cannot create a socket: Too many open files"},
        FailingCallCase{
            "NoSocketToListenOn", {{SYS_socket, EMFILE, {}}}, false, "cannot create a socket: Too many open files"},
        FailingCallCase{"AddressTakenMeanwhile", {{SYS_bind, EADDRINUSE, {}}}, false, anotherInstance},
        FailingCallCase{"CannotBind", {{SYS_bind, EROFS, {}}}, false, "cannot bind {socket}: Read-only file system"},
        FailingCallCase{"CannotMakeTheSocketPrivate",
                        {{SYS_chmod, EPERM, {}}, {SYS_fchmodat, EPERM, {}}},
                        false,
                        "cannot listen on {socket}: Operation not permitted"},
        FailingCallCase{"CannotListen",
                        {{SYS_listen, ENOBUFS, {}}},
                        false,
                        "cannot listen on {socket}: No buffer space available"}),
    testsupport::caseName);

// A peer whose credentials cannot be read is no peer of ours.
TEST(PeerTest, OneWhoseCredentialsCannotBeReadIsRefused) {
#ifndef __x86_64__
    GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Both ends belong to this process, so the peer has the same user.
    EXPECT_TRUE(standin::http::peerIsSameUser(pair[0]));
    // With getsockopt failing, the same descriptor is judged "refused".
    EXPECT_EQ(
        inChildWithFailing({{SYS_getsockopt, EINVAL, {}}},
                           [&] { return std::string(standin::http::peerIsSameUser(pair[0]) ? "ours" : "refused"); }),
        "refused");
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
}  // namespace standintest
