// SPDX-License-Identifier: Apache-2.0
// Runs the TextDropHelper executable on a socket folder of its own and calls it as the desktop
// application would. On this system the accessibility service is unavailable, so the helper
// answers as an untrusted process does.

#include "HelperProcess.h"
#include "RawFrames.h"
#include "support/NamedCase.h"

#include "Service/HelperClient.h"
#include "Transport/Framing.h"
#include "Transport/ServiceSocket.h"

#include <gmock/gmock.h>

#include <chrono>
#include <optional>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace TextDropHelper::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::operator<<;

const std::string apiDisabledRead = "focused read: apiDisabled(-25211)";

class EndToEndTest : public HelperTest {};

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

// Sends a status call on a connection and tells whether its reply came.
bool answersStatus(int fd) {
    const std::string call =
        Framing::encode({{"id", 1}, {"selector", AXInsertServicing::statusSelector}, {"arguments", json::array()}});
    return ::send(fd, call.data(), call.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(call.size()) &&
           !receiveFrame(fd).empty();
}

// Whether the helper has closed a connection that owes us nothing.
bool isHungUp(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

TEST_F(EndToEndTest, WhenDescriptorsRunOutEachNewCallerHangsUpTheLongestSilentPeer) {
    ASSERT_TRUE(start(fewDescriptors));
    // Peers that have been answered once and say nothing more, the longest silent first. The
    // helper hangs up on one before it accepts the caller it has no descriptor for, so by the
    // time that caller is answered, the one hung up on sees its end.
    std::vector<int> peers;
    auto call = [&] {
        const int fd = ServiceSocket::connectTo(socketPath);
        ASSERT_GE(fd, 0);
        peers.push_back(fd);
        ASSERT_TRUE(answersStatus(fd)) << "caller " << peers.size();
    };
    while (peers.empty() || !isHungUp(peers.front())) {
        ASSERT_LT(peers.size(), 64u) << "descriptors never ran out";
        ASSERT_NO_FATAL_FAILURE(call());
    }
    for (std::size_t next = 1; next <= 3; ++next) {
        ASSERT_NO_FATAL_FAILURE(call());
        EXPECT_TRUE(isHungUp(peers[next])) << "peer " << next;
        for (std::size_t later = next + 1; later < peers.size(); ++later) {
            EXPECT_FALSE(isHungUp(peers[later])) << "peer " << later << " after caller " << peers.size();
        }
    }
    for (int fd : peers) ::close(fd);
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

// Text the helper was given, in the first line it writes on standard error: on a terminal its
// control characters are shown the way `cat -v` writes them, anywhere else every byte is kept.
struct GivenText {
    const char* name;
    std::vector<std::string> arguments;
    // The socket folder, made open to others so that it is refused and named, as it is named on
    // a terminal. "@" in the lines stands for the folder's path.
    std::string folder;
    std::string folderShown;
    std::string written;
    std::string shown;
};

class GivenTextTest : public EndToEndTest, public ::testing::WithParamInterface<GivenText> {
  protected:
    std::string line(std::string text, const std::string& folder) {
        if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, (temp / folder).string());
        return text;
    }
};

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST_P(GivenTextTest, IsShownSafelyOnATerminalOnly) {
    const auto& given = GetParam();
    const auto folder = temp / given.folder;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    {
        HelperProcess helper(folder, temp / "stderr", given.arguments);
        EXPECT_NE(helper.waitForExit(), std::nullopt);
    }
    EXPECT_EQ(firstLine(contentsOf(temp / "stderr")), line(given.written, given.folder));

    // A terminal in raw mode, so that the bytes read are the bytes written.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string farEndPath = ::ptsname(terminal);
    const int farEnd = ::open(farEndPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(farEnd, 0);
    termios mode{};
    ASSERT_EQ(::tcgetattr(farEnd, &mode), 0);
    ::cfmakeraw(&mode);
    ASSERT_EQ(::tcsetattr(farEnd, TCSANOW, &mode), 0);
    {
        HelperProcess helper(folder, farEndPath, given.arguments);
        EXPECT_NE(helper.waitForExit(), std::nullopt);
    }
    ::close(farEnd);
    std::string shown;
    char chunk[4096];
    for (ssize_t count; (count = ::read(terminal, chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<std::size_t>(count));
    ::close(terminal);
    EXPECT_EQ(firstLine(shown), line(given.shown, given.folderShown));
}

INSTANTIATE_TEST_SUITE_P(Messages, GivenTextTest,
                         ::testing::Values(GivenText{"unknownArgument",
                                                     {"--x\x1b[2J\r\xc2\x9b"},
                                                     "sockets",
                                                     "sockets",
                                                     "TextDropHelper: unknown argument \"--x\x1b[2J\r\xc2\x9b\"\n",
                                                     "TextDropHelper: unknown argument \"--x^[[2J^MM-^[\"\n"},
                                           GivenText{"socketFolder",
                                                     {},
                                                     "so\x1b]0;x\a\rck\xc2\x9b",
                                                     "so^[]0;x^G^MckM-^[",
                                                     "TextDropHelper: @ is open to other users\n",
                                                     "TextDropHelper: @ is open to other users\n"}),
                         testsupport::caseName);

}  // namespace
}  // namespace TextDropHelper::testing
