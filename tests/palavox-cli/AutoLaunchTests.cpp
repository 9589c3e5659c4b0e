// With no application answering and no socket override, palavox starts the stand-in
// application from its own folder and waits for it.

#include "support/ProcessHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

const std::filesystem::path palavox = PALAVOX_EXECUTABLE;

// Ids of the running stand-in processes.
std::vector<pid_t> runningStandins() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command == "palavox-standin") found.push_back(std::stoi(name));
    }
    return found;
}

TEST(AutoLaunch, StatusStartsTheStandinAndPrintsItsStatus) {
    // The running test finds any stand-in by name, so another one would answer "running".
    if (!runningStandins().empty()) GTEST_SKIP() << "another palavox-standin is running on this machine";
    testsupport::ProcessOptions options;
    options.arguments = {"status"};
    options.unsetEnvironment = {"PALAVOX_SOCKET"};
    const auto result = testsupport::runProcess(palavox, options);
    const auto started = runningStandins();
    for (pid_t pid : started) ::kill(pid, SIGTERM);

    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, testing::HasSubstr("apiVersion: v1\n"));
    EXPECT_EQ(started.size(), 1u);
    // Started detached: it outlives palavox and is not its child.
    for (pid_t pid : started) {
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace
