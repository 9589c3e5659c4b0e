// SPDX-License-Identifier: Apache-2.0
// Start, refusal and stop of the stand-in: its socket file, folder, descriptors and peers.

#include "StandinHarness.h"
#include "PalavoxVersion.h"
#include "support/NamedCase.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace standintest {
namespace {

namespace fs = std::filesystem;
using testsupport::operator<<;

// Returns the whole st_mode of the path, following symlinks. A failed stat is recorded as a test
// failure and yields 0 because info is zero-initialised, so a caller's mode comparison then fails
// too. Callers mask with 07777 to keep the permission, setuid, setgid and sticky bits and to drop
// the file-type bits.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

bool isSocket(const std::string& path) {
    struct stat info {};
    // lstat is used so that a symbolic link pointing at a socket does not count. A missing path
    // gives false, not a failure.
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Leaves a socket file behind with nobody listening, as a crashed instance would.
void makeStaleSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // No terminator is copied. The path stays NUL-terminated only through the zero-initialised
    // address.
    std::memcpy(address.sun_path, path.data(), path.size());
    // bind creates the socket file. Closing without listen or unlink leaves a file on disk that
    // refuses every connection.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Flags of each socket descriptor of a process, from /proc.
std::vector<unsigned long> socketDescriptorFlags(pid_t pid) {
    std::vector<unsigned long> flags;
    // Each entry of /proc/<pid>/fd is a symlink. For a socket, its target text starts with
    // "socket:", and other descriptors are skipped.
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    // If the folder cannot be read, for example because the process is gone, error is set and the
    // loop runs zero times. The result is then simply empty.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fdFolder, error)) {
        std::error_code linkError;
        auto target = fs::read_symlink(entry.path(), linkError);
        // rfind starting at position 0 serves as a prefix test.
        if (linkError || target.string().rfind("socket:", 0) != 0) continue;
        // The fdinfo file of the same descriptor number holds key/value tokens. The value after
        // "flags:" is the descriptor's open flags, written in octal.
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        // Tokens are read until the flags key turns up. A descriptor closed in the meantime gives
        // an unreadable stream and adds no entry.
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                // Parsed as base 8. For example, "02000002" becomes 524290, which has the 02000000
                // bit checked by SocketsAreCloseOnExec.
                flags.push_back(std::stoul(octal, nullptr, 8));
                break;
            }
        }
    }
    return flags;
}

class ServerLifecycleTest : public StandinTest {
  protected:
    // The environment is taken by value so the socket path can be added. emplace leaves alone any
    // PALAVOX_SOCKET the caller already supplied. An empty logFolder falls back to the test's
    // temporary folder. The child is returned without waiting for it to serve, so tests that
    // expect a refusal use this rather than start().
    std::unique_ptr<ChildProcess> launch(std::map<std::string, std::string> environment, std::string logFolder = {}) {
        environment.emplace("PALAVOX_SOCKET", socketPath_);
        if (logFolder.empty()) logFolder = folder_.path().string();
        return launchStandin(logFolder, {.environment = environment});
    }
};

TEST_F(ServerLifecycleTest, CreatesMissingFoldersPrivateAndServes) {
    socketPath_ = folder_.path().string() + "/one/two/palavox-api.sock";
    start();
    // Each created level must end with permission bits of exactly 0700.
    EXPECT_EQ(modeOf(folder_.path().string() + "/one") & 07777, 0700u);
    EXPECT_EQ(modeOf(folder_.path().string() + "/one/two") & 07777, 0700u);
    EXPECT_TRUE(isSocket(socketPath_));
    EXPECT_EQ(get("/api/v1/status").status, 200);
}

// A folder that is already there is the user's: the stand-in serves in it without changing its
// mode, unless others could swap the socket file in it.
struct ExistingFolder {
    // Used by testsupport::caseName to name each instantiated case.
    const char* name;
    // Exact permission bits set on the pre-existing folder, sticky bit included.
    mode_t mode;
    bool serves;
};

class ExistingFolderTest : public ServerLifecycleTest, public ::testing::WithParamInterface<ExistingFolder> {};

TEST_P(ExistingFolderTest, KeepsItsModeAndServesOnlyWhereOthersCannotWrite) {
    const std::string data = folder_.path().string() + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask and cannot be relied on to set the sticky bit, so chmod
    // sets the exact bits afterwards.
    ASSERT_EQ(::chmod(data.c_str(), GetParam().mode), 0);
    if (GetParam().serves) {
        start();
        EXPECT_EQ(get("/api/v1/status").status, 200);
    } else {
        // The refusal path uses launch because start() would wait for a socket that never appears.
        // The exact message names the folder, and no socket file may be left.
        auto process = launch({});
        EXPECT_EQ(process->waitForExit(10s), 1);
        EXPECT_EQ(process->standardError(),
                  "palavox-standin: folder " + data + " is open to other users; refusing to serve there\n");
        EXPECT_FALSE(fs::exists(socketPath_));
    }
    // In both outcomes the folder's mode must be unchanged afterwards.
    EXPECT_EQ(modeOf(data) & 07777, GetParam().mode);
}

// Worked cases: 0775 has the group-write bit 020, and 0777 has the other-write bit 002, so both
// are refused. 01777 is writable by all but carries the sticky bit 01000, and it is served like
// 0700 and 0755.
INSTANTIATE_TEST_SUITE_P(Modes, ExistingFolderTest,
                         ::testing::Values(ExistingFolder{"private", 0700, true},
                                           ExistingFolder{"readableByAll", 0755, true},
                                           ExistingFolder{"stickyAndWritableByAll", 01777, true},
                                           ExistingFolder{"writableByGroup", 0775, false},
                                           ExistingFolder{"writableByAll", 0777, false}),
                         testsupport::caseName);

TEST_F(ServerLifecycleTest, ServesThroughALinkedFolderWithoutChangingIt) {
    const std::string real = folder_.path().string() + "/real";
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(real.c_str(), (folder_.path().string() + "/data").c_str()), 0);
    start();
    EXPECT_EQ(get("/api/v1/status").status, 200);
    EXPECT_TRUE(isSocket(real + "/palavox-api.sock"));
    EXPECT_EQ(modeOf(real) & 07777, 0755u);
}

TEST_F(ServerLifecycleTest, ServesOnARelativePathInTheWorkingFolder) {
    const std::string work = folder_.path().string() + "/work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(work.c_str(), 0755), 0);
    // launchStandin is called directly because launch has no working-folder option. The relative
    // PALAVOX_SOCKET must resolve against work.
    process_ =
        launchStandin(folder_.path(), {.environment = {{"PALAVOX_SOCKET", "palavox-api.sock"}}, .workingFolder = work});
    // socketPath_ is set afterwards to the absolute location, so that waitUntilServing and get
    // reach the socket.
    socketPath_ = work + "/palavox-api.sock";
    ASSERT_TRUE(process_->waitUntilServing(socketPath_, 10s)) << process_->standardError();
    EXPECT_EQ(get("/api/v1/status").status, 200);
    EXPECT_EQ(modeOf(work) & 07777, 0755u);
}

TEST_F(ServerLifecycleTest, ReplacesAStaleSocket) {
    // The data folder must exist before makeStaleSocket can bind inside it.
    ASSERT_EQ(::mkdir((folder_.path().string() + "/data").c_str(), 0700), 0);
    makeStaleSocket(socketPath_);
    ASSERT_TRUE(isSocket(socketPath_));
    start();
    EXPECT_EQ(get("/api/v1/status").status, 200);
}

TEST_F(ServerLifecycleTest, RefusesToStartWhileAnotherInstanceServes) {
    start();
    TempFolder otherLogs;
    // The second instance gets its own log folder so its output cannot mix with the first's. It
    // must exit 1, leaving the first's socket and service untouched.
    auto second = launch({}, otherLogs.path().string());
    EXPECT_EQ(second->waitForExit(10s), 1);
    EXPECT_NE(second->standardError().find("already serving"), std::string::npos) << second->standardError();
    // The first instance keeps its socket and goes on serving.
    EXPECT_TRUE(isSocket(socketPath_));
    EXPECT_EQ(get("/api/v1/status").status, 200);
}

TEST_F(ServerLifecycleTest, NeverReplacesAFileThatIsNotASocket) {
    ASSERT_EQ(::mkdir((folder_.path().string() + "/data").c_str(), 0700), 0);
    { std::ofstream(socketPath_) << "precious"; }
    auto process = launch({});
    EXPECT_EQ(process->waitForExit(10s), 1);
    EXPECT_NE(process->standardError().find("not a socket"), std::string::npos) << process->standardError();
    std::ifstream in(socketPath_);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "precious");
}

class StopSignalTest : public ServerLifecycleTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, RemovesItsSocketAndExitsCleanly) {
    start();
    // A request is served first, so the stop happens after real traffic. Either signal must still
    // give exit 0, no socket file and nothing on standard output.
    ASSERT_EQ(get("/api/v1/transcriptions").status, 200);
    process_->signal(GetParam());
    EXPECT_EQ(process_->waitForExit(10s), 0);
    EXPECT_FALSE(fs::exists(socketPath_));
    EXPECT_EQ(process_->standardOutput(), "");
}

// Two cases: SIGTERM and SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST_F(ServerLifecycleTest, StopsCleanlyWithConnectionsOpen) {
    start();
    RawConnection idle(socketPath_);
    RawConnection midBody(socketPath_);
    ASSERT_TRUE(idle.connected() && midBody.connected());
    // Only the first 60 bytes of the POST are sent, so this connection sits in the middle of a
    // request while the other has sent nothing. The stop must not wait on either.
    ASSERT_TRUE(midBody.send(requestBytes("POST", "/api/v1/prompts", "{}").substr(0, 60)));
    // Wait (bounded) until the server has accepted both: listener plus two.
    for (int i = 0; i < 400 && socketDescriptorFlags(process_->pid()).size() < 3; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // Three means the listener plus both accepted connections, so the signal arrives while both
    // are open.
    ASSERT_GE(socketDescriptorFlags(process_->pid()).size(), 3u);
    process_->signal(SIGTERM);
    EXPECT_EQ(process_->waitForExit(10s), 0);
    EXPECT_EQ(process_->standardError(), "");
    EXPECT_FALSE(fs::exists(socketPath_));
}

TEST_F(ServerLifecycleTest, LeavesASocketOfALaterInstanceInPlace) {
    start();
    // Someone replaced the socket file meanwhile; stopping must not remove theirs.
    ASSERT_EQ(::unlink(socketPath_.c_str()), 0);
    makeStaleSocket(socketPath_);
    process_->signal(SIGTERM);
    EXPECT_EQ(process_->waitForExit(10s), 0);
    EXPECT_TRUE(isSocket(socketPath_));
}

// Launches that come together take turns: exactly one serves, whether a stale socket file lies
// in the way or none, and the one that refuses leaves the other's socket alone.
TEST_F(ServerLifecycleTest, OfTwoSimultaneousStartsExactlyOneServes) {
    ASSERT_EQ(::mkdir((folder_.path().string() + "/data").c_str(), 0700), 0);
    // Thirty rounds, with a stale socket added in the 15 odd rounds, so both starting situations
    // are raced repeatedly.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 1) makeStaleSocket(socketPath_);
        TempFolder logsA, logsB;
        // The gate holds both launches until release, so the two instances start as close together
        // as the harness allows.
        StartGate gate;
        const std::map<std::string, std::string> environment{{"PALAVOX_SOCKET", socketPath_}};
        const LaunchOptions gated{.environment = environment, .gate = &gate};
        std::array<std::unique_ptr<ChildProcess>, 2> both{launchStandin(logsA.path(), gated),
                                                          launchStandin(logsB.path(), gated)};
        gate.release();

        // The one that refuses ends; the other goes on serving.
        std::optional<std::size_t> loser;
        // Each child is polled without blocking, up to 2000 times 5 ms apart, about 10 seconds.
        // The first child found to have exited is taken as the refused one.
        for (int i = 0; i < 2000 && !loser; ++i) {
            for (std::size_t j = 0; j < 2 && !loser; ++j) {
                if (both[j]->waitForExit(0ms)) loser = j;
            }
            if (!loser) std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(loser) << "both instances kept running";
        ChildProcess& refused = *both[*loser];
        ChildProcess& winner = *both[1 - *loser];
        // waitForExit(0ms) returns the already collected exit code, which must be 1. The message
        // must name the socket path exactly.
        EXPECT_EQ(refused.waitForExit(0ms), 1);
        EXPECT_EQ(refused.standardError(),
                  "palavox-standin: another instance is already serving on " + socketPath_ + "\n");
        ASSERT_TRUE(winner.waitUntilServing(socketPath_, 10s)) << winner.standardError();

        refused.signal(SIGTERM);
        // With the loser gone, the socket at the path must still be the winner's and still answer.
        EXPECT_TRUE(isSocket(socketPath_));
        EXPECT_EQ(get("/api/v1/status").status, 200);
        winner.signal(SIGTERM);
        EXPECT_EQ(winner.waitForExit(10s), 0) << winner.standardError();
        // The winner's clean stop removes the socket, so the next round begins with none, or with
        // a fresh stale one on odd rounds.
        EXPECT_FALSE(fs::exists(socketPath_));
        // Stops after the first failing round so one fault is not reported thirty times.
        if (HasFailure()) break;
    }
    // After all rounds, a lock file beside the socket remains, unlike the socket itself. It must
    // be a regular file with mode 0600.
    struct stat lock {};
    ASSERT_EQ(::lstat((socketPath_ + ".lock").c_str(), &lock), 0);
    EXPECT_TRUE(S_ISREG(lock.st_mode));
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
}

TEST_F(ServerLifecycleTest, SocketsAreCloseOnExec) {
    start();
    RawConnection idle(socketPath_);
    ASSERT_TRUE(idle.connected());
    // Wait (bounded) until the server has accepted the idle connection: listener plus one.
    std::vector<unsigned long> flags;
    // At most 400 polls 5 ms apart. The flags are re-read each time until the listener and the
    // accepted connection both show.
    for (int i = 0; i < 400 && flags.size() < 2; ++i) {
        flags = socketDescriptorFlags(process_->pid());
        if (flags.size() < 2) std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(flags.size(), 2u);
    // Every socket descriptor of the server, the listener included, must carry the flag.
    for (unsigned long f : flags) EXPECT_NE(f & 02000000ul, 0ul) << std::oct << f;  // O_CLOEXEC
}

class HelpTest : public ServerLifecycleTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelpTest, PrintsUsageNamingEverySetting) {
    // The parameter is "--help" or "-h", and both must print to standard output and exit 0.
    auto process = launchStandin(folder_.path(), {.arguments = {GetParam()}});
    EXPECT_EQ(process->waitForExit(10s), 0);
    const std::string text = process->standardOutput();
    // rfind at position 0 checks that the text starts with the usage line.
    EXPECT_EQ(text.rfind("Usage: palavox-standin", 0), 0u) << text;
    // Each environment setting, and the --help flag itself, must appear somewhere in the text.
    for (const char* setting :
         {"PALAVOX_SOCKET", "PALAVOX_STANDIN_FIXTURE", "PALAVOX_STANDIN_JOB_MS", "PALAVOX_STANDIN_JOB_POLLS",
          "PALAVOX_STANDIN_NOT_READY_MS", "PALAVOX_STANDIN_NOT_READY_REQUESTS", "PALAVOX_STANDIN_API_VERSION",
          "PALAVOX_STANDIN_APP_VERSION", "PALAVOX_STANDIN_FEATURES", "PALAVOX_STANDIN_FAIL_JOBS",
          "PALAVOX_STANDIN_BUSY", "PALAVOX_STANDIN_NO_DOWNLOADER", "PALAVOX_STANDIN_MAX_UPLOAD",
          "PALAVOX_STANDIN_IDLE_MS", "--help"}) {
        EXPECT_NE(text.find(std::string(setting)), std::string::npos) << setting;
    }
    // An installed stand-in has no source tree beside it: the help names no file of one.
    EXPECT_EQ(text.find("Sources/"), std::string::npos) << text;
    EXPECT_EQ(text.find(".json"), std::string::npos) << text;
    EXPECT_NE(text.find("demo library built into"), std::string::npos) << text;
    EXPECT_EQ(process->standardError(), "");
}

TEST_P(HelpTest, IsTheUsageTextExactly) {
    auto process = launchStandin(folder_.path(), {.arguments = {GetParam()}});
    EXPECT_EQ(process->waitForExit(10s), 0);
    // The whole text is compared byte for byte. The default application version is spliced in from
    // palavoxVersion, so the expectation follows the build's version.
    EXPECT_EQ(process->standardOutput(), std::string(R"(Usage: palavox-standin [--help] [--log-beside-socket]

Serves the Palavox Developer API (HTTP/1.1, /api/v1/...) with a demo library, in place of
the Palavox application, on the Unix-domain socket $PALAVOX_SOCKET or else
~/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock.
Changes to the library live in memory only.
Stop it with SIGINT or SIGTERM; it removes its socket when it stops.

Options:
  -h, --help                           show this text and exit
  --log-beside-socket                  once serving, write messages to <socket>.log instead
                                       of standard error (palavox starts it so)

Environment (all optional):
  PALAVOX_SOCKET=<path>                socket to serve on; its folder is created with mode 0700
  PALAVOX_STANDIN_FIXTURE=<file>       start from this library instead of the demo library built into
                                       the program: JSON laid out the same way
  PALAVOX_STANDIN_JOB_MS=<ms>          time a job takes from start to done (default 1500; 0: at once)
  PALAVOX_STANDIN_JOB_POLLS=<n>        a job takes n polls of its status instead, whatever the time
  PALAVOX_STANDIN_NOT_READY_MS=<ms>    answer 503 not_ready to every request for this long after start
  PALAVOX_STANDIN_NOT_READY_REQUESTS=<n>
                                       answer 503 not_ready to the first n API requests
  PALAVOX_STANDIN_API_VERSION=<text>   reported API version (default v1)
  PALAVOX_STANDIN_APP_VERSION=<text>   reported application version (default )") +
                                             std::string(palavoxVersion) + R"()
  PALAVOX_STANDIN_FEATURES=<a,b,...>   reported feature keys (default: all); empty for none, "-" to
                                       leave the list out; endpoints of unreported features answer 404
  PALAVOX_STANDIN_FAIL_JOBS=<kinds>    transcription, summary and/or send jobs end failed
  PALAVOX_STANDIN_BUSY=<code>          refuse job starts with 409 and this code (busy, recording_active,
                                       in_progress, already_sending, ...)
  PALAVOX_STANDIN_NO_DOWNLOADER=1      web-page URLs answer 409 downloader_unavailable
  PALAVOX_STANDIN_MAX_UPLOAD=<bytes>   largest accepted upload (default 16 GiB); uploads are streamed
  PALAVOX_STANDIN_IDLE_MS=<ms>         drop clients that send nothing for this long (default 10000)

Exit status: 0 after a stop signal or --help; 1 when the socket or the library cannot be
used; 64 for an unknown argument or a bad setting.
)");
}

// Help that cannot be written is a failure, told on standard error, as palavox tells it.
TEST_P(HelpTest, ThatCannotBeWrittenIsAnError) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
    auto result =
        testsupport::runProcess(standinExecutable, {.arguments = {GetParam()}, .standardOutputFile = "/dev/full"});
    // A failed help write must turn into exit 1, with the error on standard error, rather than
    // exit 0.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "palavox-standin: Cannot write to standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Flags, HelpTest, ::testing::Values("--help", "-h"));

TEST_F(ServerLifecycleTest, RejectsUnknownArguments) {
    auto process = launchStandin(folder_.path(), {.arguments = {"--bogus"}});
    // 64 is the exit status for an unknown argument. Nothing goes to standard output, and standard
    // error names the argument.
    EXPECT_EQ(process->waitForExit(10s), 64);
    EXPECT_EQ(process->standardOutput(), "");
    EXPECT_NE(process->standardError().find("--bogus"), std::string::npos);
}

struct BadSetting {
    const char* name;
    const char* value;
};

class BadSettingTest : public ServerLifecycleTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettingTest, RefusesToStart) {
    // Each bad value must give exit 64, with the variable's name on standard error, before any
    // socket file is made.
    auto process = launch({{GetParam().name, GetParam().value}});
    EXPECT_EQ(process->waitForExit(10s), 64);
    EXPECT_NE(process->standardError().find(GetParam().name), std::string::npos) << process->standardError();
    EXPECT_FALSE(fs::exists(socketPath_));
}

// Values refused include non-numbers, "0" for JOB_POLLS and IDLE_MS, "1000001" polls, a negative
// "-5" ms, a unit suffix in "1GB", and the unknown job kind "export" in a list.
INSTANTIATE_TEST_SUITE_P(Environment, BadSettingTest,
                         ::testing::Values(BadSetting{"PALAVOX_STANDIN_JOB_MS", "fast"},
                                           BadSetting{"PALAVOX_STANDIN_JOB_POLLS", "0"},
                                           BadSetting{"PALAVOX_STANDIN_JOB_POLLS", "a few"},
                                           BadSetting{"PALAVOX_STANDIN_JOB_POLLS", "1000001"},
                                           BadSetting{"PALAVOX_STANDIN_NOT_READY_MS", "-5"},
                                           BadSetting{"PALAVOX_STANDIN_NOT_READY_REQUESTS", "a few"},
                                           BadSetting{"PALAVOX_STANDIN_IDLE_MS", "0"},
                                           BadSetting{"PALAVOX_STANDIN_MAX_UPLOAD", "1GB"},
                                           BadSetting{"PALAVOX_STANDIN_FAIL_JOBS", "transcription,export"}));

// A path in the test's folder of exactly `length` bytes.
std::string pathOfLength(const TempFolder& folder, std::size_t length) {
    // The length counts the folder path and the slash. For a folder "/tmp/x", a length of 101
    // gives "/tmp/x/" (7 bytes) plus 94 's'. length must be at least the prefix size, or the
    // unsigned subtraction wraps.
    std::string path = folder.path().string() + "/";
    return path + std::string(length - path.size(), 's');
}

TEST_F(ServerLifecycleTest, RefusesAnEmptySocketPathAsABadSetting) {
    // With an empty socketPath_, launch still adds PALAVOX_SOCKET, so it is set but empty. It must
    // be refused with 64 instead of falling back to the default path.
    socketPath_ = "";
    auto process = launch({});
    EXPECT_EQ(process->waitForExit(10s), 64);
    EXPECT_EQ(process->standardError(), "palavox-standin: PALAVOX_SOCKET must be a socket path, not \"\"\n");
}

// palavox reaches no socket path over 101 bytes: the stand-in serves on none, and says so in
// palavox's words.
TEST_F(ServerLifecycleTest, ServesOnPathsPalavoxCanReachOnly) {
    socketPath_ = pathOfLength(folder_, 102);
    auto refused = launch({});
    EXPECT_EQ(refused->waitForExit(10s), 64);
    EXPECT_EQ(refused->standardError(), "palavox-standin: Socket path too long: " + socketPath_ + "\n");
    EXPECT_FALSE(fs::exists(socketPath_));

    socketPath_ = pathOfLength(folder_, 101);
    start();
    EXPECT_EQ(get("/api/v1/status").status, 200);
}

// Runs the stand-in as another user without a PALAVOX_SOCKET: it serves on the default path
// under its home folder and hangs up on peers of any other user (here: root).
TEST_F(ServerLifecycleTest, DefaultPathAndPeersOfOtherUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the server as another user";
    constexpr uid_t otherUser = 54321;  // absent from the user database, so $HOME counts

    // The build may lie where the other user cannot go (under /root, in a private folder): that
    // user runs a copy from a folder anyone may enter.
    TempFolder reachable;
    const std::string executable = reachable.path().string() + "/palavox-standin";
    std::error_code copyError;
    fs::copy_file(PALAVOX_STANDIN_EXECUTABLE, executable, copyError);
    if (copyError || ::chmod(reachable.path().string().c_str(), 0755) != 0 || ::chmod(executable.c_str(), 0755) != 0) {
        GTEST_SKIP() << "cannot put a copy of the stand-in where another user can run it: "
                     << (copyError ? copyError.message() : std::strerror(errno));
    }

    const std::string home = folder_.path().string() + "/home";
    // 0711 lets the other user pass through folder_ to reach home without being able to list
    // folder_.
    ASSERT_EQ(::chmod(folder_.path().string().c_str(), 0711), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), otherUser, otherUser), 0);
    process_ = launchStandin(folder_.path(), {.environment = {{"HOME", home}}, .user = otherUser}, executable);
    // This is the default path that the help text names under ~.
    socketPath_ = home + "/Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock";

    // A connection is taken by the system once the server listens, even one it then hangs up on.
    const bool listening = process_->waitUntilServing(socketPath_, 10s);
    // Exit status 127 is taken to mean the program could not be executed, which turns the run into
    // a skip rather than a failure.
    if (!listening && process_->waitForExit(0ms) == 127) {
        process_.reset();
        GTEST_SKIP() << "another user cannot run programs from " << reachable.path().string() << " (mounted noexec?)";
    }
    ASSERT_TRUE(listening) << process_->standardError();
    EXPECT_TRUE(isSocket(socketPath_));
    EXPECT_EQ(modeOf(home + "/Library/Containers/ltd.orvane.Lumenquill/Data") & 07777, 0700u);
    EXPECT_EQ(modeOf(home + "/Library") & 07777, 0700u);

    // The test runs as root, a uid other than the server's. The server must hang up without any
    // answer and keep running afterwards.
    RawConnection stranger(socketPath_);
    ASSERT_TRUE(stranger.connected());
    stranger.send(requestBytes("GET", "/api/v1/status"));
    EXPECT_EQ(stranger.receiveAll(), "");
    EXPECT_FALSE(process_->waitForExit(0ms).has_value());
}

}  // namespace
}  // namespace standintest
