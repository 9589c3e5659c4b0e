// SPDX-License-Identifier: Apache-2.0
// Where the stand-in's messages go: standard error, with control characters shown on a terminal as
// palavox shows them and every byte kept elsewhere; the log beside its socket once it serves in
// the background.

#include "StandinHarness.h"
#include "support/NamedCase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace standintest {
namespace {

namespace fs = std::filesystem;

class StandinMessageTest : public StandinTest {};

// A message that carries text from the command line or the environment.
struct MessageCase {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int exitCode;
    std::string raw;    // its first line, byte for byte
    std::string shown;  // the same on a terminal
};

class TerminalMessageTest : public StandinMessageTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(TerminalMessageTest, ShowsControlCharactersOnATerminalAndKeepsThemElsewhere) {
    auto environment = GetParam().environment;
    environment.emplace("PALAVOX_SOCKET", socketPath_);
    const testsupport::ProcessOptions options{.arguments = GetParam().arguments, .environment = environment};

    const auto onPipe = testsupport::runProcess(standinExecutable, options);
    EXPECT_EQ(onPipe.exitCode, GetParam().exitCode);
    EXPECT_EQ(onPipe.standardError.substr(0, onPipe.standardError.find('\n') + 1), GetParam().raw);

    auto terminal = options;
    terminal.pseudoTerminal = true;
    const auto onTerminal = testsupport::runProcess(standinExecutable, terminal);
    EXPECT_EQ(onTerminal.exitCode, GetParam().exitCode);
    // The terminal ends each line with CR LF.
    EXPECT_EQ(onTerminal.standardOutput.substr(0, onTerminal.standardOutput.find('\n') + 1),
              GetParam().shown.substr(0, GetParam().shown.size() - 1) + "\r\n");
    EXPECT_EQ(onTerminal.standardOutput.find('\x1b'), std::string::npos) << onTerminal.standardOutput;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TerminalMessageTest,
    ::testing::Values(MessageCase{"UnknownArgument",
                                  {"--x\x1b[2J\r\xc2\x9b"},
                                  {},
                                  64,
                                  "palavox-standin: unknown argument \"--x\x1b[2J\r\xc2\x9b\"\n",
                                  "palavox-standin: unknown argument \"--x^[[2J^MM-^[\"\n"},
                      MessageCase{"BadSetting",
                                  {},
                                  {{"PALAVOX_STANDIN_JOB_MS", "\x1b]52;c;aGk=\x07"}},
                                  64,
                                  "palavox-standin: PALAVOX_STANDIN_JOB_MS must be a number of milliseconds, not "
                                  "\"\x1b]52;c;aGk=\x07\"\n",
                                  "palavox-standin: PALAVOX_STANDIN_JOB_MS must be a number of milliseconds, not "
                                  "\"^[]52;c;aGk=^G\"\n"},
                      MessageCase{
                          "LibraryPath",
                          {},
                          {{"PALAVOX_STANDIN_FIXTURE", "/nonexistent/\x1b[31mlibrary.json"}},
                          1,
                          "palavox-standin: cannot read fixture \"/nonexistent/\x1b[31mlibrary.json\": No such file or "
                          "directory\n",
                          "palavox-standin: cannot read fixture \"/nonexistent/^[[31mlibrary.json\": No such file or "
                          "directory\n"}),
    testsupport::caseName);

// What a descriptor of a process refers to, from /proc.
std::string descriptorTarget(pid_t pid, int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
}

// Started in the background (palavox starts it so), it is watched through standard error only
// until it serves: from then on its messages go to the log beside its socket, a file of its own.
TEST_F(StandinMessageTest, WithLogBesideSocketWritesToTheLogOnceServing) {
    const std::string log = socketPath_ + ".log";
    process_ = launchStandin(folder_.path(),
                             {.arguments = {"--log-beside-socket"}, .environment = {{"PALAVOX_SOCKET", socketPath_}}});
    ASSERT_TRUE(process_->waitUntilServing(socketPath_, 10s)) << process_->standardError();
    EXPECT_EQ(get("/api/v1/status").status, 200);
    EXPECT_EQ(descriptorTarget(process_->pid(), STDERR_FILENO), log);
    struct stat info {};
    ASSERT_EQ(::lstat(log.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(process_->standardError(), "");
}

// Before it serves, problems still go to standard error, where whoever started it reads them.
struct LogRefusal {
    const char* name;
    std::function<void(const std::string& socketPath)> prepare;
    std::function<std::string(const std::string& socketPath)> message;
};

class LogRefusalTest : public StandinMessageTest, public ::testing::WithParamInterface<LogRefusal> {};

TEST_P(LogRefusalTest, IsToldOnStandardErrorAndLeavesNoSocket) {
    ASSERT_EQ(::mkdir((folder_.path().string() + "/data").c_str(), 0700), 0);
    GetParam().prepare(socketPath_);
    auto process = launchStandin(
        folder_.path(), {.arguments = {"--log-beside-socket"}, .environment = {{"PALAVOX_SOCKET", socketPath_}}});
    EXPECT_EQ(process->waitForExit(10s), 1);
    EXPECT_EQ(process->standardError(), GetParam().message(socketPath_));
    EXPECT_FALSE(fs::exists(socketPath_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogRefusalTest,
    ::testing::Values(
        LogRefusal{"LogIsALink",
                   [](const std::string& socket) { ASSERT_EQ(::symlink("/dev/null", (socket + ".log").c_str()), 0); },
                   [](const std::string& socket) {
                       return "palavox-standin: cannot open the log file " + socket +
                              ".log: Too many levels of symbolic links\n";
                   }},
        LogRefusal{"LogIsAFolder",
                   [](const std::string& socket) { ASSERT_EQ(::mkdir((socket + ".log").c_str(), 0700), 0); },
                   [](const std::string& socket) {
                       return "palavox-standin: cannot open the log file " + socket + ".log: Is a directory\n";
                   }},
        LogRefusal{
            "LogIsAPipe", [](const std::string& socket) { ASSERT_EQ(::mkfifo((socket + ".log").c_str(), 0600), 0); },
            [](const std::string& socket) {
                return "palavox-standin: cannot open the log file " + socket + ".log: No such device or address\n";
            }}),
    testsupport::caseName);

}  // namespace
}  // namespace standintest
