// SPDX-License-Identifier: Apache-2.0
// The program entry, root command and the status leaf, run as the real palavox binary.

#include "CommandTestSupport.h"

#include "support/ForeignServer.h"
#include "support/NamedCase.h"
#include "support/ProcessHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::ProcessOptions;
using testsupport::runProcess;
using testsupport::StandinProcess;

namespace {

using clitest::expectFailure;
using clitest::palavox;
using clitest::standin;
using testsupport::operator<<;

// getline splits on '\n' and gives no empty element after a trailing newline, so the result has
// one element for each printed line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST(RootCommand, NoArgumentsPrintsTheUsageTextWithoutConnecting) {
    ProcessOptions options;
    // The socket path points at nothing, so the exit status 0 and the empty standard error show
    // that the usage text was printed without any connection attempt.
    options.environment = {{"PALAVOX_SOCKET", "/nonexistent/palavox-api.sock"}};
    const auto result = runProcess(palavox, options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "");
    const auto printed = lines(result.standardOutput);
    // The exact count pins the layout of the usage text; index 6 is the status row, whose
    // description column starts at a fixed offset.
    ASSERT_EQ(printed.size(), 48u);
    EXPECT_EQ(printed.front(), "Control Palavox from the terminal over its local Developer API.");
    EXPECT_EQ(printed[6], "  status                        App and Developer API status");
    EXPECT_EQ(printed.back(), "Use \"palavox <command> --help\" for more information about a command.");
    // Together with the next check, this requires the output to end with exactly one newline and
    // no blank line after it.
    EXPECT_EQ(result.standardOutput.back(), '\n');
    EXPECT_NE(result.standardOutput.substr(result.standardOutput.size() - 2), "\n\n");
}

TEST(RootCommand, VersionAndHelp) {
    auto version = runProcess(palavox, {.arguments = {"--version"}});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.standardOutput, "1.39\n");

    auto help = runProcess(palavox, {.arguments = {"status", "--help"}});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.standardOutput, HasSubstr("Show app and Developer API status."));
    EXPECT_THAT(help.standardOutput, HasSubstr("--json"));
    EXPECT_THAT(help.standardOutput, HasSubstr("Print full status as JSON."));
}

TEST(RootCommand, UnknownOptionIsAUsageErrorAndDoesNotConnect) {
    StandinProcess app(standin);
    ProcessOptions options;
    options.arguments = {"status", "--verbose"};
    options.environment = app.clientEnvironment();
    const auto result = runProcess(palavox, options);
    // 64 is the usage-error status; the parser rejects the unknown option before connecting, so
    // nothing reaches standard output.
    EXPECT_EQ(result.exitCode, 64);
    EXPECT_THAT(result.standardError, StartsWith("Error: "));
    EXPECT_EQ(result.standardOutput, "");
}

TEST(StatusCommand, PrintsTheStatusOfTheApplication) {
    StandinProcess app(standin);
    const auto result = runProcess(palavox, {.arguments = {"status"}, .environment = app.clientEnvironment()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_THAT(result.standardOutput, HasSubstr("apiVersion: v1\n"));
    EXPECT_THAT(result.standardOutput, HasSubstr("ready: true\n"));
    EXPECT_EQ(result.standardError, "");
}

// Compact means one trailing newline, no newline inside the text and no ": " separator anywhere in
// it.
TEST(StatusCommand, JsonIsCompactWithSortedKeys) {
    StandinProcess app(standin);
    const auto result =
        runProcess(palavox, {.arguments = {"status", "--json"}, .environment = app.clientEnvironment()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    ASSERT_EQ(result.standardOutput.back(), '\n');
    // The final newline is removed so that the text can be parsed and then compared with a fresh
    // dump.
    const std::string text = result.standardOutput.substr(0, result.standardOutput.size() - 1);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.at("apiVersion"), "v1");
    // The round trip matches only if the program already wrote keys in sorted order with no extra
    // whitespace.
    EXPECT_EQ(json.dump(), text);  // nlohmann sorts keys and writes compactly too
}

// Each case sets environment variables for the standin process; exitCode is the status palavox
// must return and message is a substring expected on standard error.
struct FailureCase {
    std::string name;
    std::map<std::string, std::string> standinEnvironment;
    int exitCode;
    std::string message;
};

class StatusFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(StatusFailures, PrintTheMessageAndExitWithItsCode) {
    const auto& c = GetParam();
    // The standin is started with the case's variables, and clientEnvironment points palavox at
    // that standin's socket.
    StandinProcess app(standin, c.standinEnvironment);
    const auto result = runProcess(palavox, {.arguments = {"status"}, .environment = app.clientEnvironment()});
    expectFailure(result, c.exitCode, HasSubstr(c.message));
}

// The v2 case expects status 1 and the full version error; the NotReady case expects status 2 and
// checks only that a line end appears in the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusFailures,
    testing::Values(FailureCase{"OtherApiVersion",
                                {{"PALAVOX_STANDIN_API_VERSION", "v2"}},
                                1,
                                "API error (0): unsupported Developer API version \"v2\" (expected v1)\n"},
                    FailureCase{"NotReady", {{"PALAVOX_STANDIN_NOT_READY_MS", "60000"}}, 2, "\n"}),
    testsupport::caseName);

// Output that cannot be written is an error, whatever printed it.
struct UnwritableOutputCase {
    // name becomes the test name through testsupport::caseName.
    std::string name;
    std::vector<std::string> arguments;
};

class UnwritableOutput : public testing::TestWithParam<UnwritableOutputCase> {};

TEST_P(UnwritableOutput, EndsWithOneLineAndStatusOne) {
    StandinProcess app(standin);
    // Writing to /dev/full always fails with "No space left on device", so every command,
    // including usage text, version and help that never need the server, must report one error
    // line and exit 1.
    const auto result = runProcess(
        palavox,
        {.arguments = GetParam().arguments, .environment = app.clientEnvironment(), .standardOutputFile = "/dev/full"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Error: Cannot write to standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, UnwritableOutput,
    testing::Values(UnwritableOutputCase{"Status", {"status"}},
                    UnwritableOutputCase{"StatusAsJson", {"status", "--json"}},
                    UnwritableOutputCase{"History", {"history"}},
                    UnwritableOutputCase{"ExportToStandardOutput",
                                         {"export", "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001", "--format", "srt"}},
                    UnwritableOutputCase{"UsageText", {}}, UnwritableOutputCase{"Version", {"--version"}},
                    UnwritableOutputCase{"Help", {"status", "--help"}}),
    testsupport::caseName);

// Standard streams the program was started without are not taken over by its own descriptors:
// writing the output fails as it does on any closed descriptor.
struct ClosedStreamsCase {
    std::string name;
    std::vector<std::string> arguments;
    // Descriptor numbers that are closed before palavox starts: 0 is standard input and 1 is
    // standard output.
    std::vector<int> closed;
};

class ClosedStandardOutput : public testing::TestWithParam<ClosedStreamsCase> {};

TEST_P(ClosedStandardOutput, FailsLikeAnyWriteToAClosedDescriptor) {
    StandinProcess app(standin);
    // With descriptor 1 closed, the write must fail with "Bad file descriptor" and not go into a
    // socket or file that palavox opened later.
    const auto result = runProcess(palavox, {.arguments = GetParam().arguments,
                                             .environment = app.clientEnvironment(),
                                             .closedStreams = GetParam().closed});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "Error: Cannot write to standard output: Bad file descriptor\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ClosedStandardOutput,
    testing::Values(
        ClosedStreamsCase{
            "TranscriptWithoutInputAndOutput", {"transcript", "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001"}, {0, 1}},
        ClosedStreamsCase{"TranscriptWithoutOutput", {"transcript", "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001"}, {1}},
        ClosedStreamsCase{"LongExportWithoutInputAndOutput",
                          {"export", "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001", "--format", "json"},
                          {0, 1}},
        ClosedStreamsCase{"StatusWithoutInputAndOutput", {"status"}, {0, 1}},
        ClosedStreamsCase{"VersionWithoutOutput", {"--version"}, {1}}),
    testsupport::caseName);

TEST(StatusCommand, OverriddenSocketThatNobodyServesIsNotLaunched) {
    testsupport::TempFolder folder;
    ProcessOptions options;
    options.arguments = {"status"};
    // The folder exists but the socket file does not, and because PALAVOX_SOCKET is set the
    // program exits 2 instead of launching the application.
    options.environment = {{"PALAVOX_SOCKET", (folder.path() / "missing.sock").string()}};
    const auto result = runProcess(palavox, options);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, "socket override set \xE2\x80\x94 not auto-launching\n");
}

// A socket that another user made first in a shared folder: refused before anything is sent.
TEST(StatusCommand, ASocketServedByAnotherUserIsRefused) {
    // The same uid is passed to serveAsAnotherUser and to refusalOf, so the expected message names
    // the owner the server really ran as.
    const uid_t other = 65534;
    testsupport::TempFolder folder;
    const auto foreign = testsupport::serveAsAnotherUser(folder, other);
    // The setup reports a reason when it cannot serve as another user here, and then the test is
    // skipped.
    if (!foreign.skip.empty()) GTEST_SKIP() << foreign.skip;
    ASSERT_TRUE(foreign.server) << foreign.failure;
    const std::filesystem::path& socket = foreign.socket;
    testsupport::ForeignServer& server = *foreign.server;

    const auto result =
        runProcess(palavox, {.arguments = {"status"},
                             .environment = {{"PALAVOX_SOCKET", socket.string()}, {"HOME", folder.path().string()}}});

    expectFailure(result, 2, testing::Eq(testsupport::refusalOf(socket, other) + "\n"));
    // One connection and zero bytes show that palavox connected and then refused the socket before
    // writing any request.
    const auto traffic = server.stop();
    EXPECT_EQ(traffic.connections, 1u);
    EXPECT_EQ(traffic.bytes, 0u);
}

TEST(StatusCommand, SocketPathOverTheLimitIsRefusedBeforeConnecting) {
    // "/tmp/" is 5 bytes plus 97, giving 102 bytes, one more than the "at most 101 bytes" stated
    // on the manual page.
    const std::string path = "/tmp/" + std::string(97, 'x');  // 102 bytes
    const auto result = runProcess(palavox, {.arguments = {"status"}, .environment = {{"PALAVOX_SOCKET", path}}});
    // The length is checked before connecting, so the path is refused with status 2 and echoed
    // whole in the message.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, "Socket path too long: " + path + "\n");
}

}  // namespace
