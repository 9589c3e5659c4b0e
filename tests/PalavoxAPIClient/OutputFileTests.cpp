// SPDX-License-Identifier: Apache-2.0
// writeOutputFile: what `export -o` does to the thing its path names.

#include "PalavoxAPIClient/OutputFile.h"
#include "PosixIO/PosixIO.h"

#include "support/NamedCase.h"
#include "support/ProcessHarness.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PalavoxAPI::FileWriteError;
using PalavoxAPI::PendingFile;
using PalavoxAPI::writeOutputFile;

const std::string transcript = "Guten Morgen.\nGood morning.";

using testsupport::entries;
using testsupport::operator<<;
using testsupport::readFile;
using testsupport::writeFile;

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

mode_t permissionsOf(const fs::path& path) { return statusOf(path).st_mode & 07777; }

// The transcript handed out in pieces, as a renderer streams it.
void produceTranscript(const PalavoxAPI::TextSink& sink) {
    const std::string_view text = transcript;
    sink(text.substr(0, 5));
    sink(text.substr(5, 9));
    sink(text.substr(14));
}

std::string failureOf(const std::string& path, bool streamed = false) {
    try {
        if (streamed) {
            writeOutputFile(path, produceTranscript);
        } else {
            writeOutputFile(path, transcript);
        }
    } catch (const FileWriteError& error) {
        return error.what();
    }
    return "";
}

// What a child reports as text through a pipe: what `body` returns, or what it threw. The child
// ends by exit(), as a process ends, so that what it leaves at exit (a profiled build's counts) is
// left; the streams are flushed before the fork, so that nothing is written twice.
std::string reportFromChild(const std::function<std::string()>& body) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& error) {
            text = std::string("threw: ") + error.what();
        }
        (void)PalavoxAPI::writeAll(report[1], text);
        std::exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return text;
}

// A user nobody is, for what a child does as someone other than root.
constexpr uid_t anotherUser = 4545;

bool becomeAnotherUser() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(anotherUser, anotherUser, anotherUser) == 0 &&
           ::setresuid(anotherUser, anotherUser, anotherUser) == 0;
}

// The signals a write watches have their default handlers again.
void expectDefaultSignalHandlers() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << signalNumber;
    }
}

class OutputFile : public testing::Test {
  protected:
    testsupport::TempFolder folder;
    mode_t savedMask = ::umask(022);

    ~OutputFile() override { ::umask(savedMask); }
    fs::path at(const std::string& name) const { return folder.path() / name; }
};

TEST_F(OutputFile, CreatesANewFileWithTheUmasksPermissions) {
    writeOutputFile(at("t.txt").string(), transcript);
    EXPECT_EQ(readFile(at("t.txt")), transcript);
    EXPECT_EQ(permissionsOf(at("t.txt")), 0644u);
    ::umask(077);
    writeOutputFile(at("private.txt").string(), transcript);
    EXPECT_EQ(permissionsOf(at("private.txt")), 0600u);
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"private.txt", "t.txt"}));
}

class ReplacedFileModes : public OutputFile, public testing::WithParamInterface<mode_t> {};

TEST_P(ReplacedFileModes, KeepTheirPermissions) {
    const fs::path path = at("t.txt");
    writeFile(path, std::string(100000, 'x'));
    ASSERT_EQ(::chmod(path.c_str(), GetParam()), 0);
    const ino_t before = statusOf(path).st_ino;
    writeOutputFile(path.string(), transcript);
    EXPECT_EQ(readFile(path), transcript);
    EXPECT_EQ(permissionsOf(path), GetParam());
    EXPECT_NE(statusOf(path).st_ino, before);  // replaced, not rewritten in place
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacedFileModes, testing::Values(0600, 0640, 0604, 0755, 0444, 02750));

TEST_F(OutputFile, AReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    const fs::path path = at("t.txt");
    writeFile(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    writeOutputFile(path.string(), transcript);
    const auto status = statusOf(path);
    EXPECT_EQ(status.st_uid, 4242u);
    EXPECT_EQ(status.st_gid, 4343u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), transcript);
}

TEST_F(OutputFile, ALinkIsFollowedAndStaysALink) {
    fs::create_directory(at("kept"));
    writeFile(at("kept/t.txt"), "old");
    ASSERT_EQ(::chmod(at("kept/t.txt").c_str(), 0600), 0);
    fs::create_symlink("kept/t.txt", at("link"));
    writeOutputFile(at("link").string(), transcript);
    EXPECT_TRUE(fs::is_symlink(at("link")));
    EXPECT_EQ(fs::read_symlink(at("link")), "kept/t.txt");
    EXPECT_EQ(readFile(at("kept/t.txt")), transcript);
    EXPECT_EQ(permissionsOf(at("kept/t.txt")), 0600u);
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"kept", "link"}));
    EXPECT_EQ(entries(at("kept")), std::vector<std::string>{"t.txt"});
}

TEST_F(OutputFile, AChainOfRelativeLinksEndsAtItsLastTarget) {
    for (const auto* name : {"a", "b", "c"}) fs::create_directory(at(name));
    writeFile(at("c/t.txt"), "old");
    fs::create_symlink("../c/t.txt", at("b/second"));
    fs::create_symlink("../b/second", at("a/first"));
    // Given relative to the working folder, as a user types it.
    const fs::path working = fs::current_path();
    fs::current_path(folder.path());
    writeOutputFile("a/first", transcript);
    fs::current_path(working);
    EXPECT_EQ(readFile(at("c/t.txt")), transcript);
    EXPECT_EQ(fs::read_symlink(at("a/first")), "../b/second");
    EXPECT_EQ(fs::read_symlink(at("b/second")), "../c/t.txt");
    EXPECT_EQ(entries(at("a")), std::vector<std::string>{"first"});
    EXPECT_EQ(entries(at("b")), std::vector<std::string>{"second"});
    EXPECT_EQ(entries(at("c")), std::vector<std::string>{"t.txt"});
}

TEST_F(OutputFile, ADanglingLinkGetsTheFileItNames) {
    fs::create_symlink("new.txt", at("link"));
    writeOutputFile(at("link").string(), transcript);
    EXPECT_TRUE(fs::is_symlink(at("link")));
    EXPECT_EQ(readFile(at("new.txt")), transcript);
    EXPECT_EQ(permissionsOf(at("new.txt")), 0644u);
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"link", "new.txt"}));
}

TEST_F(OutputFile, ALinkIntoAMissingFolderFailsAndStays) {
    fs::create_symlink("absent/new.txt", at("link"));
    EXPECT_EQ(failureOf(at("link").string()),
              "Cannot write \"" + at("link").string() + "\": No such file or directory");
    EXPECT_EQ(fs::read_symlink(at("link")), "absent/new.txt");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"link"});
}

TEST_F(OutputFile, ALoopOfLinksFails) {
    fs::create_symlink("two", at("one"));
    fs::create_symlink("one", at("two"));
    EXPECT_EQ(failureOf(at("one").string()),
              "Cannot write \"" + at("one").string() + "\": Too many levels of symbolic links");
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"one", "two"}));
}

TEST_F(OutputFile, AFolderIsRefused) {
    fs::create_directory(at("target"));
    EXPECT_EQ(failureOf(at("target").string()), "Cannot write \"" + at("target").string() + "\": Is a directory");
    EXPECT_TRUE(fs::is_empty(at("target")));
}

// Access control lists in the kernel's attribute form: a version, then (tag, permissions, id) entries.
constexpr const char* accessACL = "system.posix_acl_access";
constexpr const char* defaultACL = "system.posix_acl_default";

struct ACLEntry {
    std::uint16_t tag;  // 0x01 owner, 0x02 a user, 0x04 owning group, 0x08 a group, 0x10 mask, 0x20 others
    std::uint16_t permissions;
    std::uint32_t id = 0xFFFFFFFF;
};

std::string aclAttribute(std::initializer_list<ACLEntry> list) {
    std::string bytes;
    const auto append = [&bytes](auto value) {
        for (std::size_t i = 0; i < sizeof value; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    append(std::uint32_t{2});
    for (const ACLEntry& entry : list) {
        append(entry.tag);
        append(entry.permissions);
        append(entry.id);
    }
    return bytes;
}

// The attribute as the file system keeps it; empty when the file has none.
std::string attributeOf(const fs::path& path, const char* name) {
    std::string value(1024, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    EXPECT_TRUE(size >= 0 || errno == ENODATA) << std::strerror(errno);
    value.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return value;
}

// 0640 with reading granted to one more user: what `setfacl -m u:4242:r` makes of it.
const std::string readableByAnotherUser = aclAttribute({{0x01, 6}, {0x02, 4, 4242}, {0x04, 4}, {0x10, 4}, {0x20, 0}});
// A folder's default: new files readable and writable by one more user.
const std::string sharedWithAnotherUser = aclAttribute({{0x01, 7}, {0x02, 6, 4242}, {0x04, 5}, {0x10, 7}, {0x20, 5}});

constexpr int cannotHideProc = 77;

// Runs `body` in a child that sees no /proc, in a mount namespace of its own; the child's exit
// status: 0, 1 when `body` threw, or cannotHideProc. It ends by _exit(): what runs at exit (a leak
// check) may need the /proc it no longer has.
int inChildWithoutProc(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::umount2("/proc", MNT_DETACH) != 0) {
            ::_exit(cannotHideProc);
        }
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ACLCase {
    const char* name;
    std::string fileACL;    // of the file replaced; empty for none
    std::string folderACL;  // the folder's default for new files; empty for none
};

class ReplacedFileACLs : public OutputFile, public testing::WithParamInterface<ACLCase> {};

// A replaced file keeps exactly the access it had: its own list where it has one, and no list
// that its folder would give a new file where it has none.
TEST_P(ReplacedFileACLs, AreKeptAsTheyWere) {
    fs::create_directory(at("d"));
    const fs::path path = at("d/t.txt");
    writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    for (const auto& [target, name, value] :
         {std::tuple{path, accessACL, GetParam().fileACL}, std::tuple{at("d"), defaultACL, GetParam().folderACL}}) {
        if (value.empty()) continue;
        if (::setxattr(target.c_str(), name, value.data(), value.size(), 0) != 0) {
            if (errno == ENOTSUP) GTEST_SKIP() << "this file system keeps no access control lists";
            FAIL() << std::strerror(errno);
        }
    }
    const std::string before = attributeOf(path, accessACL);
    for (const auto pending : {PendingFile::unnamed, PendingFile::named}) {
        writeOutputFile(path.string(), transcript, {}, pending);
        EXPECT_EQ(readFile(path), transcript);
        EXPECT_EQ(attributeOf(path, accessACL), before);
        EXPECT_EQ(permissionsOf(path), 0640u);
    }
    // And where /proc is missing, as in a bare chroot.
    const int status = inChildWithoutProc([&path] { writeOutputFile(path.string(), "again"); });
    if (status == cannotHideProc) GTEST_SKIP() << "cannot hide /proc from a child here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), "again");
    EXPECT_EQ(attributeOf(path, accessACL), before);
    EXPECT_EQ(permissionsOf(path), 0640u);
    EXPECT_EQ(entries(at("d")), std::vector<std::string>{"t.txt"});
}

INSTANTIATE_TEST_SUITE_P(Lists, ReplacedFileACLs,
                         testing::Values(ACLCase{"OfTheFile", readableByAnotherUser, ""},
                                         ACLCase{"NoneWhereTheFolderGivesOne", "", sharedWithAnotherUser},
                                         ACLCase{"OfTheFileWhereTheFolderGivesAnother", readableByAnotherUser,
                                                 sharedWithAnotherUser}),
                         testsupport::caseName);

// Opens the FIFO's reading end first, so the writer's open does not wait; the text fits its buffer.
class FIFOReader {
  public:
    explicit FIFOReader(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FIFOReader() { ::close(fd_); }
    std::string received() const {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

  private:
    int fd_;
};

TEST_F(OutputFile, AFIFOIsWrittenInPlace) {
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    const FIFOReader reader(at("pipe"));
    writeOutputFile(at("pipe").string(), transcript);
    EXPECT_EQ(reader.received(), transcript);
    EXPECT_TRUE(S_ISFIFO(statusOf(at("pipe")).st_mode));
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"pipe"});
}

TEST_F(OutputFile, ALinkToAFIFOWritesIntoTheFIFO) {
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", at("link"));
    const FIFOReader reader(at("pipe"));
    writeOutputFile(at("link").string(), transcript);
    EXPECT_EQ(reader.received(), transcript);
    EXPECT_TRUE(S_ISFIFO(statusOf(at("pipe")).st_mode));
    EXPECT_TRUE(fs::is_symlink(at("link")));
}

// Links in a sticky folder everyone may write to, as /tmp is. Someone else's link there is
// followed only when it is the folder owner's, as the kernel rules for a shell's `>`.
struct SharedFolderCase {
    const char* name;
    mode_t folderMode;
    uid_t linkOwner;  // 0 stands for the writing user
    bool refused;
};

constexpr uid_t folderOwner = 4343;
constexpr uid_t stranger = 4242;

class LinksInASharedFolder : public OutputFile, public testing::WithParamInterface<SharedFolderCase> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link away";
        fs::create_directory(at("shared"));
        ASSERT_EQ(::chown(at("shared").c_str(), folderOwner, folderOwner), 0);
        ASSERT_EQ(::chmod(at("shared").c_str(), GetParam().folderMode), 0);
    }

    // A link at shared/`name` to `target`, owned as the case says.
    fs::path plant(const std::string& name, const fs::path& target) const {
        const fs::path link = at("shared/" + name);
        fs::create_symlink(target, link);
        const uid_t owner = GetParam().linkOwner == 0 ? ::geteuid() : GetParam().linkOwner;
        EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0);
        return link;
    }

    std::string expectedFailure(const fs::path& path) const {
        return GetParam().refused ? "Cannot write \"" + path.string() + "\": Permission denied" : "";
    }
};

TEST_P(LinksInASharedFolder, AreFollowedOnlyWhereTheKernelWould) {
    writeFile(at("victim.txt"), "mine");
    const fs::path toFile = plant("notes.txt", at("victim.txt"));
    EXPECT_EQ(failureOf(toFile.string()), expectedFailure(toFile));
    EXPECT_EQ(readFile(at("victim.txt")), GetParam().refused ? "mine" : transcript);
    EXPECT_EQ(fs::read_symlink(toFile), at("victim.txt"));

    // A dangling link would have the file made where it points.
    const fs::path toNothing = plant("new.txt", at("made.txt"));
    EXPECT_EQ(failureOf(toNothing.string(), true), expectedFailure(toNothing));
    EXPECT_EQ(fs::exists(at("made.txt")), !GetParam().refused);

    // Reached through an innocent link of the writer's own.
    fs::create_symlink(toFile, at("mine"));
    EXPECT_EQ(failureOf(at("mine").string()), expectedFailure(at("mine")));

    // A FIFO is opened in place, but not through a refused link either.
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    const FIFOReader reader(at("pipe"));
    const fs::path toPipe = plant("pipe", at("pipe"));
    EXPECT_EQ(failureOf(toPipe.string()), expectedFailure(toPipe));
    EXPECT_EQ(reader.received(), GetParam().refused ? "" : transcript);

    EXPECT_EQ(readFile(at("victim.txt")), GetParam().refused ? "mine" : transcript);
    EXPECT_EQ(entries(at("shared")), (std::vector<std::string>{"new.txt", "notes.txt", "pipe"}));
    const std::vector<std::string> expected =
        GetParam().refused ? std::vector<std::string>{"mine", "pipe", "shared", "victim.txt"}
                           : std::vector<std::string>{"made.txt", "mine", "pipe", "shared", "victim.txt"};
    EXPECT_EQ(entries(folder.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Owners, LinksInASharedFolder,
                         testing::Values(SharedFolderCase{"AStrangersLinkIsRefused", 01777, stranger, true},
                                         SharedFolderCase{"TheWritersOwnLinkIsFollowed", 01777, 0, false},
                                         SharedFolderCase{"TheFolderOwnersLinkIsFollowed", 01777, folderOwner, false},
                                         SharedFolderCase{"NotStickyFollowed", 0777, stranger, false},
                                         SharedFolderCase{"NotWritableByAllFollowed", 01775, stranger, false}),
                         testsupport::caseName);

// Whatever someone else may have left under a name in a sticky folder others may write to: a file,
// a FIFO or a device there, or a link at any step of the path, is used only as a Debian host's
// defaults for a shell's `>` have it (protected_regular=2, protected_fifos=1, protected_symlinks=1),
// whatever this machine's own settings.
enum class Planted { file, fifo, device, folderLink };

struct PlantedCase {
    const char* name;
    Planted kind;
    mode_t folderMode;
    uid_t owner;  // 0 stands for the writing user
    bool refused;
};

class PlantedInASharedFolder : public OutputFile, public testing::WithParamInterface<PlantedCase> {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
        fs::create_directory(at("shared"));
        ASSERT_EQ(::chown(at("shared").c_str(), folderOwner, folderOwner), 0);
        ASSERT_EQ(::chmod(at("shared").c_str(), GetParam().folderMode), 0);
    }

    uid_t owner() const { return GetParam().owner == 0 ? ::geteuid() : GetParam().owner; }

    // The failure expected for `path`, given what an allowed write ends with.
    std::string expectedFailure(const fs::path& path, const std::string& allowedFailure = "") const {
        if (GetParam().refused) return "Cannot write \"" + path.string() + "\": Permission denied";
        return allowedFailure.empty() ? "" : "Cannot write \"" + path.string() + "\": " + allowedFailure;
    }
};

TEST_P(PlantedInASharedFolder, IsUsedOnlyWhereTheKernelsRulesAllow) {
    const bool refused = GetParam().refused;
    switch (GetParam().kind) {
        case Planted::file: {
            const fs::path planted = at("shared/notes.txt");
            writeFile(planted, "planted");
            ASSERT_EQ(::chown(planted.c_str(), owner(), owner()), 0);
            ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
            EXPECT_EQ(failureOf(planted.string()), expectedFailure(planted));
            EXPECT_EQ(readFile(planted), refused ? "planted" : transcript);
            EXPECT_EQ(statusOf(planted).st_uid, owner());
            EXPECT_EQ(entries(at("shared")), std::vector<std::string>{"notes.txt"});
            break;
        }
        case Planted::fifo: {
            const fs::path planted = at("shared/pipe");
            ASSERT_EQ(::mkfifo(planted.c_str(), 0666), 0);
            ASSERT_EQ(::chown(planted.c_str(), owner(), owner()), 0);
            const FIFOReader reader(planted);
            EXPECT_EQ(failureOf(planted.string()), expectedFailure(planted));
            EXPECT_EQ(reader.received(), refused ? "" : transcript);
            break;
        }
        case Planted::device: {
            // The full device: a write that reaches it fails with its own error.
            const fs::path planted = at("shared/full");
            if (::mknod(planted.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
                GTEST_SKIP() << "cannot make device nodes";
            ASSERT_EQ(::chown(planted.c_str(), owner(), owner()), 0);
            EXPECT_EQ(failureOf(planted.string()), expectedFailure(planted, "No space left on device"));
            break;
        }
        case Planted::folderLink: {
            fs::create_directory(at("home"));
            writeFile(at("home/.bashrc"), "mine");
            const fs::path link = at("shared/evil");
            fs::create_symlink(at("home"), link);
            ASSERT_EQ(::lchown(link.c_str(), owner(), owner()), 0);
            EXPECT_EQ(failureOf((link / ".bashrc").string()), expectedFailure(link / ".bashrc"));
            // Deeper down, and reached through an innocent link of the writer's own.
            fs::create_directory(at("home/sub"));
            EXPECT_EQ(failureOf((link / "sub/new.txt").string(), true), expectedFailure(link / "sub/new.txt"));
            fs::create_symlink(link, at("mine"));
            EXPECT_EQ(failureOf(at("mine/.bashrc").string()), expectedFailure(at("mine/.bashrc")));
            EXPECT_EQ(readFile(at("home/.bashrc")), refused ? "mine" : transcript);
            EXPECT_EQ(entries(at("home")), (std::vector<std::string>{".bashrc", "sub"}));
            EXPECT_EQ(entries(at("home/sub")),
                      refused ? std::vector<std::string>{} : std::vector<std::string>{"new.txt"});
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlantedInASharedFolder,
    testing::Values(
        PlantedCase{"AStrangersFileIsRefused", Planted::file, 01777, stranger, true},
        PlantedCase{"AStrangersFileInAGroupWritableFolderIsRefused", Planted::file, 01770, stranger, true},
        PlantedCase{"AStrangersFileInAFolderNotStickyIsReplaced", Planted::file, 0777, stranger, false},
        PlantedCase{"AStrangersFileInAStickyFolderOnlyItsOwnerWritesIsReplaced", Planted::file, 01755, stranger, false},
        PlantedCase{"TheFolderOwnersFileIsReplaced", Planted::file, 01777, folderOwner, false},
        PlantedCase{"TheWritersOwnFileIsReplaced", Planted::file, 01777, 0, false},
        PlantedCase{"AStrangersFIFOIsRefused", Planted::fifo, 01777, stranger, true},
        PlantedCase{"AStrangersFIFOInAGroupWritableFolderIsWritten", Planted::fifo, 01770, stranger, false},
        PlantedCase{"TheFolderOwnersFIFOIsWritten", Planted::fifo, 01777, folderOwner, false},
        PlantedCase{"AStrangersDeviceIsRefused", Planted::device, 01777, stranger, true},
        PlantedCase{"TheWritersOwnDeviceIsWritten", Planted::device, 01777, 0, false},
        PlantedCase{"AStrangersLinkToAFolderIsRefused", Planted::folderLink, 01777, stranger, true},
        PlantedCase{"TheFolderOwnersLinkToAFolderIsFollowed", Planted::folderLink, 01777, folderOwner, false},
        PlantedCase{"AStrangersLinkToAFolderInAGroupWritableFolderIsFollowed", Planted::folderLink, 01775, stranger,
                    false}),
    testsupport::caseName);

// The longest names a folder takes still leave room for the temporary file beside them.
struct LongNameCase {
    const char* name;
    std::string fileName;
};

class LongNames : public OutputFile, public testing::WithParamInterface<LongNameCase> {};

TEST_P(LongNames, AreWrittenAndReplaced) {
    const fs::path path = at(GetParam().fileName);
    for (const auto pending : {PendingFile::unnamed, PendingFile::named}) {
        writeOutputFile(path.string(), transcript, {}, pending);
        EXPECT_EQ(readFile(path), transcript);
        writeOutputFile(path.string(), produceTranscript, {}, pending);
        EXPECT_EQ(readFile(path), transcript);
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{GetParam().fileName});
        fs::remove(path);
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(Names, LongNames,
                         testing::Values(LongNameCase{"ASCII248", std::string(248, 'a')},
                                         LongNameCase{"ASCII255", std::string(255, 'a')},
                                         LongNameCase{"Kanji253", repeated("\u4F1A", 83) + ".srt"},
                                         LongNameCase{"Kanji255", repeated("\u4F1A", 85)},
                                         LongNameCase{"AccentsEndingInASCII255", repeated("\u00E9", 127) + "x"},
                                         LongNameCase{"Emoji252", repeated("\U0001F600", 63)},
                                         LongNameCase{"ContinuationBytes255", std::string(255, '\x80')}),
                         testsupport::caseName);

// A text written piece by piece ends up as the same file, pipe content and failure as the whole.
TEST_F(OutputFile, StreamedPiecesMakeTheWholeText) {
    writeFile(at("t.txt"), "old");
    ::chmod(at("t.txt").c_str(), 0640);
    writeOutputFile(at("t.txt").string(), produceTranscript);
    EXPECT_EQ(readFile(at("t.txt")), transcript);
    EXPECT_EQ(permissionsOf(at("t.txt")), 0640u);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});

    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    const FIFOReader reader(at("pipe"));
    writeOutputFile(at("pipe").string(), produceTranscript);
    EXPECT_EQ(reader.received(), transcript);

    EXPECT_EQ(failureOf(at("absent/t.txt").string(), true),
              "Cannot write \"" + at("absent/t.txt").string() + "\": No such file or directory");
}

// A producer that fails halfway leaves the old file as it was and no temporary file behind.
TEST_F(OutputFile, AFailingProducerKeepsTheOldFile) {
    writeFile(at("t.txt"), "old");
    const auto failing = [](const PalavoxAPI::TextSink& sink) {
        sink("half of it");
        throw std::runtime_error("cannot render");
    };
    EXPECT_THROW(writeOutputFile(at("t.txt").string(), failing), std::runtime_error);
    EXPECT_EQ(readFile(at("t.txt")), "old");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
    expectDefaultSignalHandlers();
}

// Character devices made here, so a fault replaces a copy rather than the system's own.
struct DeviceCase {
    const char* name;
    unsigned minor;       // of major 1: 3 is the null device, 7 the full one, 0 none that opens
    std::string failure;  // after the path's quoted name; empty for success
};

class Devices : public OutputFile, public testing::WithParamInterface<DeviceCase> {};

TEST_P(Devices, AreWrittenInPlace) {
    const fs::path device = at(GetParam().name);
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, GetParam().minor)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here";
    }
    const std::string expected =
        GetParam().failure.empty() ? "" : "Cannot write \"" + device.string() + "\": " + GetParam().failure;
    EXPECT_EQ(failureOf(device.string()), expected);
    EXPECT_EQ(failureOf(device.string(), true), expected);
    EXPECT_TRUE(S_ISCHR(statusOf(device).st_mode));
    EXPECT_EQ(statusOf(device).st_rdev, makedev(1, GetParam().minor));
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{GetParam().name});
}

INSTANTIATE_TEST_SUITE_P(Nodes, Devices,
                         testing::Values(DeviceCase{"null", 3, ""}, DeviceCase{"full", 7, "No space left on device"},
                                         DeviceCase{"none", 0, "No such device or address"}),
                         testsupport::caseName);

// In a child whose files may not grow past 10 bytes, where SIGXFSZ is ignored as palavox does.
TEST_F(OutputFile, AWritePastTheFileSizeLimitFailsAndKeepsTheOldFile) {
    writeFile(at("t.txt"), "old");
    for (const auto pending : {PendingFile::unnamed, PendingFile::named}) {
        const std::string failure = reportFromChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit tenBytes{10, limit.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &tenBytes);
            std::string what;
            try {
                writeOutputFile(at("t.txt").string(), transcript, {}, pending);
            } catch (const FileWriteError& error) {
                what = error.what();
            }
            // The child ends with files as large as before.
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return what;
        });
        EXPECT_EQ(failure, "Cannot write \"" + at("t.txt").string() + "\": File too large");
        EXPECT_EQ(readFile(at("t.txt")), "old");
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
    }
}

// A terminal is not made to obey what the transcript holds: its controls are shown as `cat -v`
// writes them, as everywhere palavox writes to a terminal; a pipe or a file gets every byte.
const std::string controlled = "Guten\x1B[2J Morgen\x07\r\nnext\rline\xC2\x9B\tend";
const std::string controlledShown = "Guten^[[2J Morgen^G\r\nnext^MlineM-^[\tend";

// Handed out cut inside the line end and inside the two-byte control.
void produceControlled(const PalavoxAPI::TextSink& sink) {
    const std::string_view text = controlled;
    sink(text.substr(0, 18));
    sink(text.substr(18, 11));
    sink(text.substr(29));
}

TEST_F(OutputFile, ATerminalGetsTheControlsShownAndAnythingElseEveryByte) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    const std::string device = ::ptsname(terminal);
    // The far end held open and raw, so that what arrives is exactly what was written.
    const int far = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(far, &settings), 0);
    ::cfmakeraw(&settings);
    ASSERT_EQ(::tcsetattr(far, TCSANOW, &settings), 0);
    const auto received = [terminal] {
        std::string text;
        char buffer[4096];
        pollfd ready{terminal, POLLIN, 0};
        while (text.size() < controlledShown.size() && ::poll(&ready, 1, 5000) == 1) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    };
    writeOutputFile(device, controlled);
    EXPECT_EQ(received(), controlledShown);
    writeOutputFile(device, produceControlled);
    EXPECT_EQ(received(), controlledShown);
    // Also where the path names the terminal as a descriptor already open, as /dev/stdout does.
    writeOutputFile("/dev/fd/" + std::to_string(far), controlled);
    EXPECT_EQ(received(), controlledShown);
    ::close(far);
    ::close(terminal);

    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    const FIFOReader reader(at("pipe"));
    writeOutputFile(at("pipe").string(), produceControlled);
    EXPECT_EQ(reader.received(), controlled);
    writeOutputFile(at("t.txt").string(), produceControlled);
    EXPECT_EQ(readFile(at("t.txt")), controlled);
}

// A child process that is sent `signalNumber` while its temporary file holds the text.
int signalledDuringTheWrite(const fs::path& path, int signalNumber, PendingFile pending = PendingFile::unnamed) {
    const pid_t child = ::fork();
    if (child == 0) {
        // SIGQUIT would leave a core dump in the working folder.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        try {
            writeOutputFile(
                path.string(), transcript, [signalNumber] { ::raise(signalNumber); }, pending);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

class EndingSignals : public OutputFile, public testing::WithParamInterface<int> {};

TEST_P(EndingSignals, RemoveTheTemporaryFileAndEndTheProcess) {
    writeFile(at("t.txt"), "old");
    for (const auto pending : {PendingFile::unnamed, PendingFile::named}) {
        EXPECT_EQ(signalledDuringTheWrite(at("t.txt"), GetParam(), pending), GetParam());
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
        EXPECT_EQ(readFile(at("t.txt")), "old");

        EXPECT_EQ(signalledDuringTheWrite(at("new.txt"), GetParam(), pending), GetParam());
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignals, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& testInfo) { return std::string("SIG") + ::sigabbrev_np(testInfo.param); });

// Nothing can remove a file after SIGKILL, so until its last moment the text is in a file with no name.
TEST_F(OutputFile, SIGKILLLeavesNoFileBehindWhereFilesMayBeUnnamed) {
    if (const int probe = ::open(folder.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); probe >= 0) {
        ::close(probe);
    } else {
        GTEST_SKIP() << "this file system has no unnamed files";
    }
    writeFile(at("t.txt"), "old");
    EXPECT_EQ(signalledDuringTheWrite(at("t.txt"), SIGKILL), SIGKILL);
    EXPECT_EQ(signalledDuringTheWrite(at("new.txt"), SIGKILL), SIGKILL);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
    EXPECT_EQ(readFile(at("t.txt")), "old");
}

TEST_F(OutputFile, AnIgnoredSignalStaysIgnored) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previous);
    writeOutputFile(at("t.txt").string(), transcript, [] { ::raise(SIGINT); });
    struct sigaction after {};
    ::sigaction(SIGINT, &previous, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    EXPECT_EQ(readFile(at("t.txt")), transcript);
}

TEST_F(OutputFile, TheHandlersAreGoneAfterTheWrite) {
    writeOutputFile(at("t.txt").string(), transcript);
    EXPECT_THROW(writeOutputFile(at("absent/t.txt").string(), transcript), FileWriteError);
    expectDefaultSignalHandlers();
}

// ---------------------------------------------------------------------------------------------
// A path that names a descriptor already open, as /dev/stdout does, gets the text as printing to
// that descriptor would give it: at the descriptor's offset, in its append mode, into the file it
// holds even once that file has no name, and no file is replaced, emptied or made.

struct OpenDescriptorCase {
    const char* name;
    std::string spelling;  // with %d for the descriptor's number
    bool append;
    bool removed;  // the file's name is gone before the write
};

class OpenDescriptors : public OutputFile, public testing::WithParamInterface<OpenDescriptorCase> {
  protected:
    std::string spelled(int fd) const {
        std::string path = GetParam().spelling;
        path.replace(path.find("%d"), 2, std::to_string(fd));
        return path;
    }
};

TEST_P(OpenDescriptors, GetTheTextWhereTheDescriptorStands) {
    const fs::path file = at("out.txt");
    writeFile(file, "header\n");
    const ino_t node = statusOf(file).st_ino;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | (GetParam().append ? O_APPEND : 0));
    ASSERT_GE(fd, 0);
    // An appending descriptor writes at the end wherever it stands; another writes where it stands.
    ASSERT_EQ(::lseek(fd, GetParam().append ? 0 : 7, SEEK_SET), GetParam().append ? 0 : 7);
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (GetParam().removed) fs::remove(file);

    EXPECT_EQ(failureOf(spelled(fd)), "");
    EXPECT_EQ(failureOf(spelled(fd), true), "");
    ASSERT_TRUE(PalavoxAPI::writeAll(fd, "footer\n"));
    ::close(fd);
    char buffer[4096];
    const ssize_t got = ::pread(reader, buffer, sizeof buffer, 0);
    struct stat held {};
    ::fstat(reader, &held);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
              "header\n" + transcript + transcript + "footer\n");
    EXPECT_EQ(held.st_ino, node);
    EXPECT_EQ(entries(folder.path()),
              GetParam().removed ? std::vector<std::string>{} : std::vector<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, OpenDescriptors,
    testing::Values(OpenDescriptorCase{"ProcSelf", "/proc/self/fd/%d", false, false},
                    OpenDescriptorCase{"ProcSelfAppending", "/proc/self/fd/%d", true, false},
                    OpenDescriptorCase{"DevFd", "/dev/fd/%d", false, false},
                    OpenDescriptorCase{"DevFdAppending", "/dev/fd/%d", true, false},
                    OpenDescriptorCase{"DevFdRemoved", "/dev/fd/%d", false, true},
                    OpenDescriptorCase{"ProcThreadSelf", "/proc/thread-self/fd/%d", false, false},
                    OpenDescriptorCase{"ProcThreadSelfRemoved", "/proc/thread-self/fd/%d", true, true},
                    OpenDescriptorCase{"ProcPid", "/proc/" + std::to_string(::getpid()) + "/fd/%d", false, false},
                    OpenDescriptorCase{"ThroughTheRootLink", "/proc/self/root/proc/self/fd/%d", false, false}),
    testsupport::caseName);

// Standard output and error, as /dev/stdout and /dev/stderr name them, in a child whose streams are
// a file that already holds a line.
TEST_F(OutputFile, DevStdoutAndDevStderrWriteAfterWhatTheStreamHolds) {
    for (const auto& [stream, path] :
         {std::pair{STDOUT_FILENO, "/dev/stdout"}, std::pair{STDERR_FILENO, "/dev/stderr"}}) {
        const fs::path file = at("streams.txt");
        writeFile(file, "header\n");
        const std::string failure = reportFromChild([&, stream = stream, path = path] {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
            ::dup2(fd, stream);
            return failureOf(path);
        });
        EXPECT_EQ(failure, "") << path;
        EXPECT_EQ(readFile(file), "header\n" + transcript) << path;
    }
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"streams.txt"});
}

// A descriptor whose kind no path can name, such as a socket, is written as any other.
TEST_F(OutputFile, AnOpenSocketIsWrittenThroughItsDescriptor) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(failureOf("/dev/fd/" + std::to_string(pair[0])), "");
    ::close(pair[0]);
    char buffer[4096];
    const ssize_t got = ::read(pair[1], buffer, sizeof buffer);
    ::close(pair[1]);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), transcript);
}

// A descriptor open for reading only is written as printing to it would be: not at all.
TEST_F(OutputFile, ADescriptorOpenForReadingIsNotReopenedForWriting) {
    writeFile(at("t.txt"), "kept");
    const int fd = ::open(at("t.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const std::string path = "/dev/fd/" + std::to_string(fd);
    EXPECT_EQ(failureOf(path), "Cannot write \"" + path + "\": Bad file descriptor");
    ::close(fd);
    EXPECT_EQ(readFile(at("t.txt")), "kept");
}

TEST_F(OutputFile, AnOpenFolderIsRefusedAndAPathBeyondItMadeInIt) {
    fs::create_directory(at("d"));
    const int fd = ::open(at("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string path = "/dev/fd/" + std::to_string(fd);
    EXPECT_EQ(failureOf(path), "Cannot write \"" + path + "\": Is a directory");
    EXPECT_EQ(failureOf(path + "/t.txt"), "");
    ::close(fd);
    EXPECT_EQ(readFile(at("d/t.txt")), transcript);
}

// The folder a descriptor holds is where a path through it leads, even where no path by name
// reaches it any more: here a folder inside one this user may not enter.
TEST_F(OutputFile, APathThroughAnOpenFolderGoesWhereTheDescriptorIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    fs::create_directories(at("locked/inner"));
    ASSERT_EQ(::chown(at("locked/inner").c_str(), anotherUser, anotherUser), 0);
    ASSERT_EQ(::chmod(at("locked").c_str(), 0700), 0);
    const int fd = ::open(at("locked/inner").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fd) + "/t.txt";
    EXPECT_EQ(reportFromChild([&] { return becomeAnotherUser() ? failureOf(path) : "cannot become another user"; }),
              "");
    ::close(fd);
    EXPECT_EQ(readFile(at("locked/inner/t.txt")), transcript);
    EXPECT_EQ(statusOf(at("locked/inner/t.txt")).st_uid, anotherUser);
}

// Another process's descriptor is not this one's to print to: what it names is opened, emptied and
// written, as `>` would, and never looked up again by the text of its link.
class AnotherProcessHolds : public OutputFile {
  protected:
    pid_t holder = -1;
    int release[2] = {-1, -1};

    // A child that holds `fd` open, at the same number, until the test ends.
    void holdInAChild(int fd) {
        ASSERT_EQ(::pipe(release), 0);
        holder = ::fork();
        if (holder == 0) {
            ::close(release[1]);
            char byte;
            (void)::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(release[0]);
        ::close(fd);
    }
    void TearDown() override {
        if (holder > 0) {
            ::close(release[1]);
            ::waitpid(holder, nullptr, 0);
        }
    }
    std::string pathOf(int fd) const { return "/proc/" + std::to_string(holder) + "/fd/" + std::to_string(fd); }
};

TEST_F(AnotherProcessHolds, AFileItsDescriptorNamesIsWrittenInPlace) {
    writeFile(at("t.txt"), std::string(1000, 'x'));
    const ino_t node = statusOf(at("t.txt")).st_ino;
    const int fd = ::open(at("t.txt").c_str(), O_RDONLY);
    holdInAChild(fd);
    // Renamed meanwhile: the link's text now names another file.
    fs::rename(at("t.txt"), at("moved.txt"));
    writeFile(at("t.txt"), "not this one");
    EXPECT_EQ(failureOf(pathOf(fd)), "");
    EXPECT_EQ(readFile(at("moved.txt")), transcript);
    EXPECT_EQ(statusOf(at("moved.txt")).st_ino, node);
    EXPECT_EQ(readFile(at("t.txt")), "not this one");
}

TEST_F(AnotherProcessHolds, AFileThatMayNotShrinkIsRefused) {
    const int fd = ::memfd_create("sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(PalavoxAPI::writeAll(fd, "sealed"));
    ASSERT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const int kept = ::dup(fd);
    holdInAChild(fd);
    EXPECT_EQ(failureOf(pathOf(fd)), "Cannot write \"" + pathOf(fd) + "\": Operation not permitted");
    char buffer[16];
    EXPECT_EQ(
        std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(::pread(kept, buffer, sizeof buffer, 0), 0))),
        "sealed");
    ::close(kept);
}

// A thread with a descriptor table of its own holds none of the process's: /proc/self/fd/N names
// the process's descriptor N, and the thread's own N is not where it leads.
TEST_F(OutputFile, AThreadsOwnTableIsNotTheProcesss) {
    writeFile(at("process.txt"), "old");
    writeFile(at("thread.txt"), "thread's");
    const std::string failures = reportFromChild([this] {
        // A number above any the write opens for itself, so that once the thread closes its own, no
        // descriptor of that number is the thread's.
        const int fd = ::fcntl(::open(at("process.txt").c_str(), O_WRONLY | O_APPEND), F_DUPFD, 900);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        std::string report;
        std::thread([&] {
            if (::unshare(CLONE_FILES) != 0) {
                report = "cannot unshare";
                return;
            }
            ::dup2(::open(at("thread.txt").c_str(), O_WRONLY | O_APPEND), fd);
            report = failureOf(path) + "|";
            ::close(fd);
            report += failureOf(path);
        }).join();
        return report;
    });
    EXPECT_EQ(failures, "|");
    EXPECT_EQ(readFile(at("process.txt")), transcript);
    EXPECT_EQ(readFile(at("thread.txt")), "thread's");
}

// A file whose folder this user may not write to is written in place, as `>` writes it: emptied,
// then written, the same file with the same owner and permissions. Where the folder takes new
// files (always, for root) the file is replaced as anywhere else.
struct ClosedFolderCase {
    const char* name;
    bool asAnotherUser;
    mode_t fileMode;      // 0 for no file
    std::string failure;  // after the path's quoted name; empty for success
    bool replaced;        // a new file in the old one's place
};

class ClosedFolders : public OutputFile, public testing::WithParamInterface<ClosedFolderCase> {};

TEST_P(ClosedFolders, TakeTheTextInTheFileItself) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    fs::create_directory(at("closed"));
    const fs::path path = at("closed/t.txt");
    const std::string old(1000, 'x');
    if (GetParam().fileMode != 0) {
        writeFile(path, old);
        ASSERT_EQ(::chmod(path.c_str(), GetParam().fileMode), 0);
        ASSERT_EQ(::chown(path.c_str(), anotherUser, anotherUser), 0);
    }
    ASSERT_EQ(::chown(at("closed").c_str(), anotherUser, anotherUser), 0);
    ASSERT_EQ(::chmod(at("closed").c_str(), 0555), 0);
    const std::string expected =
        GetParam().failure.empty() ? "" : "Cannot write \"" + path.string() + "\": " + GetParam().failure;
    for (const bool streamed : {false, true}) {
        struct stat before {};
        ::lstat(path.c_str(), &before);
        const auto write = [&] { return failureOf(path.string(), streamed); };
        const std::string failure =
            GetParam().asAnotherUser
                ? reportFromChild([&] { return becomeAnotherUser() ? write() : "cannot become another user"; })
                : write();
        EXPECT_EQ(failure, expected);
        if (GetParam().fileMode != 0) {
            EXPECT_EQ(statusOf(path).st_ino != before.st_ino, GetParam().replaced);
        }
    }
    if (GetParam().fileMode == 0) {
        EXPECT_TRUE(fs::is_empty(at("closed")));
        return;
    }
    EXPECT_EQ(readFile(path), GetParam().failure.empty() ? transcript : old);
    EXPECT_EQ(permissionsOf(path), GetParam().fileMode);
    EXPECT_EQ(statusOf(path).st_uid, anotherUser);
    EXPECT_EQ(entries(at("closed")), std::vector<std::string>{"t.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedFolders,
                         testing::Values(ClosedFolderCase{"AWritableFileIsWrittenInPlace", true, 0644, "", false},
                                         ClosedFolderCase{"AFileNotWritableIsRefused", true, 0444, "Permission denied",
                                                          false},
                                         ClosedFolderCase{"NoNewFileIsMade", true, 0, "Permission denied", false},
                                         ClosedFolderCase{"RootReplacesTheFile", false, 0644, "", true}),
                         testsupport::caseName);

// Where the file system takes no writes at all, nothing is written in place either.
TEST_F(OutputFile, AReadOnlyFileSystemRefusesTheWrite) {
    writeFile(at("t.txt"), "old");
    const std::string failure = reportFromChild([this] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.path().c_str(), folder.path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return std::string("cannot mount");
        }
        return failureOf(at("t.txt").string());
    });
    if (failure == "cannot mount") GTEST_SKIP() << "cannot make a read-only mount here";
    EXPECT_EQ(failure, "Cannot write \"" + at("t.txt").string() + "\": Read-only file system");
    EXPECT_EQ(readFile(at("t.txt")), "old");
}

// Another user's process's folders are reached only where the kernel lets this user follow them.
TEST_F(OutputFile, AProcLinkTheKernelWillNotFollowIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
    const std::string path = "/proc/1/cwd/t.txt";
    EXPECT_EQ(reportFromChild([&] { return becomeAnotherUser() ? failureOf(path) : "cannot become another user"; }),
              "Cannot write \"" + path + "\": Permission denied");
}

// Whatever takes the file's name while the text is written, the rename does not replace a folder:
// the write fails, and no temporary file stays.
TEST_F(OutputFile, ATargetThatBecameAFolderMeanwhileIsKept) {
    const fs::path path = at("t.txt");
    for (const auto pending : {PendingFile::unnamed, PendingFile::named}) {
        writeFile(path, "old");
        const auto becomeAFolder = [&path] {
            fs::remove(path);
            fs::create_directory(path);
        };
        try {
            writeOutputFile(path.string(), transcript, becomeAFolder, pending);
            ADD_FAILURE() << "written";
        } catch (const FileWriteError& error) {
            EXPECT_STREQ(error.what(), ("Cannot write \"" + path.string() + "\": Is a directory").c_str());
        }
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
        fs::remove(path);
    }
}

// A file system that keeps no access lists at all (ramfs) has its files replaced all the same.
TEST_F(OutputFile, AFileSystemWithoutAccessListsIsWritten) {
    fs::create_directory(at("ram"));
    const fs::path path = at("ram/t.txt");
    const std::string failure = reportFromChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("ramfs", at("ram").c_str(), "ramfs", 0, nullptr) != 0) {
            return std::string("cannot mount");
        }
        writeFile(path, "old");
        ::chmod(path.c_str(), 0640);
        std::string report = failureOf(path.string());
        report += "|" + readFile(path) + "|" + std::to_string(permissionsOf(path));
        for (const auto& name : entries(at("ram"))) report += "|" + name;
        return report;
    });
    if (failure == "cannot mount") GTEST_SKIP() << "cannot mount a ramfs here";
    EXPECT_EQ(failure, "|" + transcript + "|" + std::to_string(0640) + "|t.txt");
}

// System calls of the writer made to fail, one at a time: the name of the call that fails while a
// test asks for it, and with what. Plain values, as these calls may come before main.
const char* failingCall = nullptr;
int failingError = 0;

bool failsNow(const char* name) {
    if (failingCall == nullptr || std::strcmp(failingCall, name) != 0) return false;
    errno = failingError;
    return true;
}

template <typename F>
F nextSymbol(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = nextSymbol<int (*)(int)>("fsync");
    return failsNow("fsync") ? -1 : real(fd);
}

extern "C" int fchmod(int fd, mode_t mode) {
    static const auto real = nextSymbol<int (*)(int, mode_t)>("fchmod");
    return failsNow("fchmod") ? -1 : real(fd, mode);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
    static const auto real = nextSymbol<int (*)(int, uid_t, gid_t)>("fchown");
    return failsNow("fchown") ? -1 : real(fd, owner, group);
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    static const auto real = nextSymbol<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return failsNow("fsetxattr") ? -1 : real(fd, name, value, size, flags);
}

extern "C" int fremovexattr(int fd, const char* name) {
    static const auto real = nextSymbol<int (*)(int, const char*)>("fremovexattr");
    return failsNow("fremovexattr") ? -1 : real(fd, name);
}

extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    static const auto real = nextSymbol<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr");
    return failsNow("getxattr") ? -1 : real(path, name, value, size);
}

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    static const auto real = nextSymbol<ssize_t (*)(void*, size_t, unsigned int)>("getrandom");
    return failsNow("getrandom") ? -1 : real(buffer, length, flags);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static const auto real = nextSymbol<int (*)(int, const char*, int, const char*, int)>("linkat");
    return failsNow("linkat") ? -1 : real(fromFolder, from, toFolder, to, flags);
}

// A link's text as long as the buffer it is read into stands for one too long to be read whole.
extern "C" ssize_t readlinkat(int folder, const char* path, char* buffer, size_t size) {
    static const auto real = nextSymbol<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat");
    if (failingCall != nullptr && std::strcmp(failingCall, "readlinkat-long") == 0) return static_cast<ssize_t>(size);
    return failsNow("readlinkat") ? -1 : real(folder, path, buffer, size);
}

namespace {

// A failed step of the write fails it with the system's word for the failure, leaves the old file
// as it was and no temporary file beside it; a failure the writer may pass over does not fail it.
struct FailingCallCase {
    const char* name;
    const char* call;
    int error;
    PendingFile pending;
    bool failed;  // else written all the same
    bool throughALink = false;
};

class FailingCalls : public OutputFile, public testing::WithParamInterface<FailingCallCase> {
  protected:
    void TearDown() override { failingCall = nullptr; }
};

TEST_P(FailingCalls, FailTheWriteOrArePassedOver) {
    const FailingCallCase& failing = GetParam();
    const fs::path path = at("t.txt");
    writeFile(path, "old");
    if (failing.throughALink) fs::create_symlink("t.txt", at("link"));
    const fs::path written = failing.throughALink ? at("link") : path;
    std::string failure;
    failingError = failing.error;
    failingCall = failing.call;
    try {
        writeOutputFile(written.string(), transcript, {}, failing.pending);
    } catch (const FileWriteError& error) {
        failure = error.what();
    }
    failingCall = nullptr;
    const std::string expected =
        failing.failed ? "Cannot write \"" + written.string() + "\": " + std::strerror(failing.error) : "";
    EXPECT_EQ(failure, expected);
    EXPECT_EQ(readFile(path), failing.failed ? "old" : transcript);
    const std::vector<std::string> names =
        failing.throughALink ? std::vector<std::string>{"link", "t.txt"} : std::vector<std::string>{"t.txt"};
    EXPECT_EQ(entries(folder.path()), names);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCalls,
    testing::Values(FailingCallCase{"Fsync", "fsync", EIO, PendingFile::unnamed, true},
                    FailingCallCase{"Fchmod", "fchmod", EIO, PendingFile::named, true},
                    FailingCallCase{"Fchown", "fchown", EIO, PendingFile::unnamed, true},
                    FailingCallCase{"FchownNotPermitted", "fchown", EPERM, PendingFile::unnamed, false},
                    FailingCallCase{"FchownOfAnIdNotMapped", "fchown", EINVAL, PendingFile::unnamed, false},
                    FailingCallCase{"Getxattr", "getxattr", EIO, PendingFile::unnamed, true},
                    FailingCallCase{"GetxattrUnsupported", "getxattr", EOPNOTSUPP, PendingFile::unnamed, false},
                    FailingCallCase{"Fremovexattr", "fremovexattr", EIO, PendingFile::unnamed, true},
                    FailingCallCase{"FremovexattrNoList", "fremovexattr", ENODATA, PendingFile::unnamed, false},
                    FailingCallCase{"FremovexattrUnsupported", "fremovexattr", EOPNOTSUPP, PendingFile::unnamed, false},
                    FailingCallCase{"GetrandomNamed", "getrandom", EIO, PendingFile::named, true},
                    FailingCallCase{"GetrandomUnnamed", "getrandom", EIO, PendingFile::unnamed, true},
                    FailingCallCase{"Linkat", "linkat", EIO, PendingFile::unnamed, true},
                    // Every name drawn taken: the writer stops after a hundred.
                    FailingCallCase{"LinkatEveryNameTaken", "linkat", EEXIST, PendingFile::unnamed, true},
                    FailingCallCase{"Readlinkat", "readlinkat", EIO, PendingFile::unnamed, true, true},
                    FailingCallCase{"ReadlinkatTooLong", "readlinkat-long", ENAMETOOLONG, PendingFile::unnamed, true,
                                    true}),
    testsupport::caseName);

// A replaced file's own access list that cannot be given to the new file fails the write.
TEST_F(OutputFile, AnAccessListThatCannotBeKeptFailsTheWrite) {
    const fs::path path = at("t.txt");
    writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    if (::setxattr(path.c_str(), accessACL, readableByAnotherUser.data(), readableByAnotherUser.size(), 0) != 0) {
        GTEST_SKIP() << "this file system keeps no access control lists";
    }
    failingError = EIO;
    failingCall = "fsetxattr";
    EXPECT_EQ(failureOf(path.string()), "Cannot write \"" + path.string() + "\": Input/output error");
    failingCall = nullptr;
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"t.txt"});
}

}  // namespace
