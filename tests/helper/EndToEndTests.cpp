// SPDX-License-Identifier: Apache-2.0
// Runs the TextDropHelper executable on a socket folder of its own and calls it as the desktop
// application would. On this system the accessibility service is unavailable, so the helper
// answers as an untrusted process does.

#include "HelperProcess.h"
#include "support/TempFolder.h"

#include "Service/HelperClient.h"
#include "Transport/ServiceSocket.h"

#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TextDropHelper::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::TempFolder;

const std::string apiDisabledRead = "focused read: apiDisabled(-25211)";

class EndToEndTest : public ::testing::Test {
  protected:
    // Starts the helper and waits (bounded) until it answers.
    std::unique_ptr<HelperClient> start(std::optional<rlimit> descriptorLimit = std::nullopt) {
        process = std::make_unique<HelperProcess>(socketFolder, temp / "stderr", std::vector<std::string>{},
                                                  "/dev/null", descriptorLimit);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                return std::make_unique<HelperClient>(socketPath, 10s);
            } catch (const ServiceClientError&) {
                if (process->waitForExit(0ms)) break;
                std::this_thread::sleep_for(10ms);
            }
        }
        ADD_FAILURE() << "the helper did not come up: " << contentsOf(temp / "stderr");
        return nullptr;
    }

    TempFolder temp;
    std::filesystem::path socketFolder = temp / "sockets";
    std::filesystem::path socketPath = socketFolder / "ltd.orvane.Lumenquill.TextDropHelper";
    std::unique_ptr<HelperProcess> process;
};

TEST_F(EndToEndTest, AnswersAllFourMethodsAsAnUntrustedProcess) {
    auto client = start();
    ASSERT_TRUE(client);

    auto empty = client->insert("", 0, true, true);
    EXPECT_EQ(empty.outcome, 0);
    EXPECT_EQ(empty.log, "outcome=inserted");

    auto systemWide = client->insert("hello", 0, true, true);
    EXPECT_EQ(systemWide.outcome, 2);
    EXPECT_EQ(systemWide.log, "[systemWide] " + apiDisabledRead + " | outcome=noFocus");

    auto targeted = client->insert("hello", 4242, false, false);
    EXPECT_EQ(targeted.outcome, 2);
    EXPECT_EQ(targeted.log, "[app] " + apiDisabledRead + " | [systemWide] " + apiDisabledRead + " | outcome=noFocus");

    auto status = client->status();
    EXPECT_FALSE(status.trusted);
    EXPECT_EQ(status.message, "helper status: trusted=false pid=" + std::to_string(process->pid()));

    auto safari = client->browserURL(4242, "com.apple.Safari");
    EXPECT_EQ(safari.outcome, 2);
    EXPECT_EQ(safari.url, "");
    EXPECT_EQ(safari.log,
              "browser=Safari [com.apple.Safari] engine=webKit | no windows on app element | outcome=noWindow url=-");

    auto unknown = client->browserURL(4242, "com.example.Notes");
    EXPECT_EQ(unknown.outcome, 1);
    EXPECT_EQ(unknown.url, "");
    EXPECT_EQ(unknown.log, "not a known browser: pid=4242 bundle=com.example.Notes | outcome=notABrowser url=-");

    auto unnamed = client->browserURL(-1, "");
    EXPECT_EQ(unnamed.log, "not a known browser: pid=-1 bundle=? | outcome=notABrowser url=-");

    auto chrome = client->browserWindowURLs(4242, "com.google.Chrome");
    EXPECT_THAT(chrome.urls, IsEmpty());
    EXPECT_EQ(chrome.log, "windows=0 urls=0");

    auto notBrowser = client->browserWindowURLs(4242, "com.example.Notes");
    EXPECT_THAT(notBrowser.urls, IsEmpty());
    EXPECT_EQ(notBrowser.log, "not a known browser: pid=4242 bundle=com.example.Notes");
}

TEST_F(EndToEndTest, KeepsItsSocketPrivateAndRemovesItWhenStopped) {
    auto client = start();
    ASSERT_TRUE(client);
    struct stat info {};
    ASSERT_EQ(::stat(socketFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    ASSERT_EQ(::kill(process->pid(), SIGTERM), 0);
    EXPECT_EQ(process->waitForExit(), 0);
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    EXPECT_EQ(contentsOf(temp / "stderr"), "");
}

TEST_F(EndToEndTest, ASecondInstanceLeavesTheFirstServing) {
    auto client = start();
    ASSERT_TRUE(client);
    HelperProcess second(socketFolder, temp / "second-stderr");
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_THAT(contentsOf(temp / "second-stderr"), ::testing::HasSubstr("another server is listening"));
    EXPECT_FALSE(client->status().trusted);
}

TEST_F(EndToEndTest, RefusesAFolderOthersCanEnter) {
    ASSERT_EQ(::mkdir(socketFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socketFolder.c_str(), 0755), 0);
    HelperProcess helper(socketFolder, temp / "stderr");
    EXPECT_EQ(helper.waitForExit(), 1);
    EXPECT_THAT(contentsOf(temp / "stderr"), ::testing::HasSubstr("is open to other users"));
    EXPECT_FALSE(std::filesystem::exists(socketPath));
}

// A descriptor limit small enough to run out of: the soft one below the hard one.
constexpr rlimit fewDescriptors{16, 64};

// The "Max open files" row of a process's limits: soft and hard.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(std::string_view("Max open files").size()));
        std::pair<std::string, std::string> found;
        fields >> found.first >> found.second;
        return found;
    }
    return {};
}

TEST_F(EndToEndTest, RaisesItsDescriptorLimitToTheHardOne) {
    auto client = start(fewDescriptors);
    ASSERT_TRUE(client);
    EXPECT_EQ(openFileLimits(process->pid()), std::make_pair(std::string("64"), std::string("64")));
}

TEST_F(EndToEndTest, WhenDescriptorsRunOutTheLongestIdleConnectionMakesRoom) {
    auto first = start(fewDescriptors);
    ASSERT_TRUE(first);
    // More connections than the helper has descriptors for, none of which ever sends a call.
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // A new caller is answered now, not once the idle ones reach their frame time-out.
    EXPECT_NO_THROW(EXPECT_FALSE(HelperClient(socketPath, 5s).status().trusted));
    // The first connection had waited longest and made room.
    EXPECT_THROW(first->status(), ServiceClientError);
    for (int fd : idle) ::close(fd);
}

class HelpTest : public EndToEndTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelpTest, PrintsUsageAndServesNothing) {
    HelperProcess helper(socketFolder, temp / "stderr", {GetParam()}, temp / "stdout");
    EXPECT_EQ(helper.waitForExit(), 0);
    const std::string usage = contentsOf(temp / "stdout");
    EXPECT_THAT(usage, ::testing::StartsWith("Usage: TextDropHelper [--help]\n"));
    EXPECT_THAT(usage, ::testing::HasSubstr("PALAVOX_HELPER_SOCKET_DIR"));
    EXPECT_THAT(usage, ::testing::HasSubstr("ltd.orvane.Lumenquill.TextDropHelper"));
    EXPECT_EQ(contentsOf(temp / "stderr"), "");
    EXPECT_FALSE(std::filesystem::exists(socketFolder));
}

// Help that could not be written is a failure, not a success with nothing shown.
TEST_P(HelpTest, ThatCannotBeWrittenIsAnError) {
    HelperProcess helper(socketFolder, temp / "stderr", {GetParam()}, "/dev/full");
    EXPECT_EQ(helper.waitForExit(), 1);
    EXPECT_EQ(contentsOf(temp / "stderr"), "TextDropHelper: cannot write the usage text: No space left on device\n");
    EXPECT_FALSE(std::filesystem::exists(socketFolder));
}

INSTANTIATE_TEST_SUITE_P(Flags, HelpTest, ::testing::Values("--help", "-h"));

TEST_F(EndToEndTest, RejectsUnknownArguments) {
    HelperProcess helper(socketFolder, temp / "stderr", {"--bogus"}, temp / "stdout");
    EXPECT_EQ(helper.waitForExit(), 64);
    EXPECT_EQ(contentsOf(temp / "stdout"), "");
    const std::string error = contentsOf(temp / "stderr");
    EXPECT_THAT(error, ::testing::StartsWith("TextDropHelper: unknown argument \"--bogus\"\nUsage: TextDropHelper"));
    EXPECT_FALSE(std::filesystem::exists(socketFolder));
}

}  // namespace
}  // namespace TextDropHelper::testing
