// SPDX-License-Identifier: Apache-2.0
// writeOutputFile: what `export -o` does to the thing its path names.

#include "PalavoxAPIClient/OutputFile.h"

#include "support/NamedCase.h"
#include "support/ProcessHarness.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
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
                                         LongNameCase{"Emoji252", repeated("\U0001F600", 63)}),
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
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << signalNumber;
    }
}

// Character devices made here, so a fault replaces a copy rather than the system's own.
struct DeviceCase {
    const char* name;
    unsigned minor;       // of major 1: 3 is the null device, 7 the full one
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
                         testing::Values(DeviceCase{"null", 3, ""}, DeviceCase{"full", 7, "No space left on device"}),
                         testsupport::caseName);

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
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        ::sigaction(signalNumber, nullptr, &current);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << signalNumber;
    }
}

}  // namespace
