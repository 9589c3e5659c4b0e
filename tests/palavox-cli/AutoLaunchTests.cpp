// SPDX-License-Identifier: Apache-2.0
// With no application answering and no socket override, palavox starts the stand-in
// application from where it is installed relative to palavox's own folder, and waits for it.
//
// The default socket lies in the user's home, so the test runs palavox as a user id without an
// entry in the user database (its home is then $HOME, a temporary folder): nothing of the real
// user's is touched, and a stand-in the real user runs does not count as running.

#include "PalavoxInstallLayout.h"
#include "support/NamedCase.h"
#include "support/ProcessHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::operator<<;

const fs::path palavox = PALAVOX_EXECUTABLE;
const fs::path standin = PALAVOX_STANDIN_EXECUTABLE;

// Ids of the running stand-in processes of `user`.
std::vector<pid_t> runningStandins(uid_t user) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0 || info.st_uid != user) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command == "palavox-standin") found.push_back(std::stoi(name));
    }
    return found;
}

void stopAll(uid_t user) {
    for (pid_t pid : runningStandins(user)) ::kill(pid, SIGTERM);
    // SIGKILL after a minute: a loaded machine may take its time to run the handler.
    const auto patience = std::chrono::steady_clock::now() + 1min;
    while (!runningStandins(user).empty() && std::chrono::steady_clock::now() < patience) {
        std::this_thread::sleep_for(20ms);
    }
    for (pid_t pid : runningStandins(user)) ::kill(pid, SIGKILL);
}

uid_t userWithoutEntry() {
    uid_t user = 50000 + static_cast<uid_t>(::getpid() % 10000);
    while (::getpwuid(user) != nullptr) ++user;
    return user;
}

// What else runs as the same user when palavox starts.
struct AutoLaunchCase {
    std::string name;
    bool standinOnAnotherSocket;  // a test run, a benchmark, a second library
};

// Copies of palavox and (with a mode) the stand-in, laid out as installed, and a home for `user`,
// in a folder that user can reach: the checkout may lie in a private folder.
struct InstalledCopy {
    InstalledCopy(uid_t user, std::optional<fs::perms> standinMode) {
        fs::create_directories(bin);
        fs::create_directories(standinFolder);
        fs::create_directories(home);
        fs::copy_file(palavox, bin / "palavox");
        if (standinMode) {
            fs::copy_file(standin, standinFolder / "palavox-standin");
            fs::permissions(standinFolder / "palavox-standin", *standinMode);
        }
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        EXPECT_EQ(::chown(home.c_str(), user, user), 0);
    }

    testsupport::TempFolder folder;
    fs::path bin = folder.path() / "bin";
    fs::path standinFolder = (bin / standInFolderFromPalavox).lexically_normal();
    fs::path home = folder.path() / "home";
};

class AutoLaunch : public testing::TestWithParam<AutoLaunchCase> {};

TEST_P(AutoLaunch, StatusStartsTheStandinAndPrintsItsStatus) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run palavox as a user whose home is a temporary folder";
    const uid_t user = userWithoutEntry();

    const InstalledCopy copy(user, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const fs::path& folder = copy.folder.path();
    const fs::path& bin = copy.bin;
    const fs::path& home = copy.home;

    testsupport::ProcessOptions options;
    options.environment = {{"HOME", home.string()}};
    options.unsetEnvironment = {"PALAVOX_SOCKET"};
    options.user = user;
    options.arguments = {"--version"};
    const auto reachable = testsupport::runProcess(bin / "palavox", options);
    if (reachable.exitCode == 126 || reachable.exitCode == 127) {
        GTEST_SKIP() << "user " << user << " cannot run programs from " << folder;
    }

    testsupport::TempFolder logs;
    std::optional<testsupport::ChildProcess> other;
    if (GetParam().standinOnAnotherSocket) {
        const fs::path otherSocket = home / "other" / "api.sock";
        other.emplace(bin / "palavox-standin", logs.path(),
                      testsupport::LaunchOptions{
                          .environment = testsupport::inheritedEnvironment({{"PALAVOX_SOCKET", otherSocket.string()}}),
                          .user = user});
        ASSERT_TRUE(other->waitUntilServing(otherSocket, 20s)) << other->standardError();
    }

    options.arguments = {"status"};
    const auto result = testsupport::runProcess(bin / "palavox", options);
    const auto started = runningStandins(user);
    const fs::path socket = home / "Library/Containers/ltd.orvane.Lumenquill/Data/palavox-api.sock";
    const bool socketThere = fs::is_socket(socket);
    // Nobody reads its standard error once palavox has gone: it writes to the log beside its socket.
    std::vector<std::string> errorOutputs;
    for (pid_t pid : started) {
        std::error_code error;
        errorOutputs.push_back(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error).string());
    }
    other.reset();  // stopped and reaped: our own child
    stopAll(user);

    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, testing::HasSubstr("apiVersion: v1\n"));
    // Started detached: it outlives palavox and is not its child.
    EXPECT_EQ(started.size(), GetParam().standinOnAnotherSocket ? 2u : 1u);
    EXPECT_TRUE(socketThere);
    EXPECT_THAT(errorOutputs, testing::Contains(socket.string() + ".log"));
    EXPECT_TRUE(runningStandins(user).empty());
}

INSTANTIATE_TEST_SUITE_P(Others, AutoLaunch,
                         testing::Values(AutoLaunchCase{"NothingElse", false},
                                         AutoLaunchCase{"AStandinOnAnotherSocket", true}),
                         testsupport::caseName);

// A stand-in that cannot be started, or that ends before it serves, is reported at once with the
// reason: nothing is left to wait for.
struct FailedStartCase {
    std::string name;
    std::optional<fs::perms> standinMode;  // nothing: no stand-in beside palavox
    std::map<std::string, std::string> environment;
    bool started;        // it ran, and ended before it served
    std::string reason;  // what the message ends with
};

class FailedStart : public testing::TestWithParam<FailedStartCase> {};

TEST_P(FailedStart, IsReportedWithItsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run palavox as a user whose home is a temporary folder";
    const FailedStartCase& c = GetParam();
    const uid_t user = userWithoutEntry();

    const InstalledCopy copy(user, c.standinMode);
    const fs::path& folder = copy.folder.path();
    const fs::path& bin = copy.bin;
    const fs::path& home = copy.home;

    testsupport::ProcessOptions options;
    options.environment = c.environment;
    options.environment["HOME"] = home.string();
    options.unsetEnvironment = {"PALAVOX_SOCKET"};
    options.user = user;
    options.arguments = {"--version"};
    if (const auto reachable = testsupport::runProcess(bin / "palavox", options);
        reachable.exitCode == 126 || reachable.exitCode == 127) {
        GTEST_SKIP() << "user " << user << " cannot run programs from " << folder;
    }

    options.arguments = {"status"};
    const auto result = testsupport::runProcess(bin / "palavox", options);
    // A stand-in that ended is gone once its exit is through (its standard error closes first).
    // A minute only guards against one that never ends.
    bool leftRunning = true;
    for (const auto patience = std::chrono::steady_clock::now() + 1min; leftRunning;) {
        leftRunning = !testsupport::processesNamed("palavox-standin", user).empty();
        if (!leftRunning || std::chrono::steady_clock::now() >= patience) break;
        std::this_thread::sleep_for(20ms);
    }
    stopAll(user);

    // The path palavox starts: its own folder as the kernel names it, then the installed layout.
    const std::string relative(standInFolderFromPalavox);
    const std::string path =
        fs::canonical(bin).string() + (relative.empty() ? "" : "/" + relative) + "/palavox-standin";
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError,
              (c.started ? "\"" + path + "\" exited before it became reachable: " : "Cannot start \"" + path + "\": ") +
                  c.reason + "\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_FALSE(leftRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FailedStart,
    testing::Values(FailedStartCase{"NoStandin", std::nullopt, {}, false, "No such file or directory"},
                    FailedStartCase{
                        "StandinNotExecutable",
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                        {},
                        false,
                        "Permission denied"},
                    FailedStartCase{"StandinRefusesItsSettings",
                                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec,
                                    {{"PALAVOX_STANDIN_IDLE_MS", "0"}},
                                    true,
                                    "palavox-standin: PALAVOX_STANDIN_IDLE_MS must be at least 1"}),
    testsupport::caseName);

}  // namespace
