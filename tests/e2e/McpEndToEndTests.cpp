// SPDX-License-Identifier: Apache-2.0
// `palavox mcp` as an assistant runs it: a child process speaking JSON-RPC lines over its standard
// input and output, reaching a palavox-standin through PALAVOX_SOCKET.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/Connector.h"
#include "PalavoxAPIClient/LazyConnectorClient.h"
#include "PalavoxAPIClient/MCPServer.h"
#include "PalavoxAPIClient/UnixHTTPClient.h"

#include "support/ForeignServer.h"
#include "support/ProcessHarness.h"
#include "support/RunSync.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "PalavoxAPIClient/MCPToolsListReply.inc"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::StandardInput;

// The handshake's first request, id 1; the server's reply to it is compared as text against
// initializeReply below.
const std::string initializeRequest =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"1"}}})";
// The exact line expected back, in the key order the server prints ("id" before "jsonrpc"), with
// the version string given to the server; any change of spacing, order or version breaks every
// handshake check.
const std::string initializeReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
    R"("serverInfo":{"name":"palavox","version":"1.39"}}})";
// A notification carries no id, so it gets no reply line: expectHandshake reads three lines for
// the four it writes.
const std::string initializedNotification = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string toolsListRequest = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
// Ping with id 3, answered with an empty result; the tests send it after failures to show the
// server is still reading its input.
const std::string pingRequest = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
const std::string pingReply = R"({"id":3,"jsonrpc":"2.0","result":{}})";

// Each test gets its own temporary folder. Until startStandin replaces it, socketPath names a
// socket in that folder where nothing listens.
class McpEndToEnd : public ::testing::Test {
  protected:
    testsupport::TempFolder folder;
    // Computed when the fixture is built; startStandin overwrites it, and environment() reads it
    // only when a child is started.
    std::string socketPath = (folder / "palavox-api.sock").string();

    // The child's environment is built from socketPath at call time, so startMcp must come after
    // startStandin for the child to reach the standin's socket.
    std::map<std::string, std::string> environment() const {
        return {{"PALAVOX_SOCKET", socketPath}, {"HOME", folder.path().string()}, {"PATH", "/usr/bin:/bin"}};
    }

    // A stand-in on a socket of its own, which palavox started afterwards is pointed at.
    std::unique_ptr<testsupport::StandinProcess> startStandin(std::map<std::string, std::string> environment = {}) {
        // emplace leaves an existing key alone, so a caller's own PALAVOX_STANDIN_JOB_MS (such as
        // "1") wins over this default of "200".
        environment.emplace("PALAVOX_STANDIN_JOB_MS", "200");
        auto standin =
            std::make_unique<testsupport::StandinProcess>(PALAVOX_STANDIN_EXECUTABLE, std::move(environment));
        // From here on, environment() and direct clients point at the standin's socket instead of
        // the folder's default one.
        socketPath = standin->socketPath().string();
        return standin;
    }

    // Runs the built palavox with "mcp" by default; readStandardOutput is set so readLine and
    // readToEnd can see the replies.
    std::unique_ptr<ChildProcess> startMcp(const StandardInput& input = StandardInput::pipe(),
                                           std::vector<std::string> arguments = {"mcp"}) {
        return std::make_unique<ChildProcess>(PALAVOX_EXECUTABLE, folder.path(),
                                              testsupport::LaunchOptions{.arguments = std::move(arguments),
                                                                         .environment = environment(),
                                                                         .standardInput = input,
                                                                         .readStandardOutput = true});
    }

    // The protocol handshake and listing, which need no application.
    static void expectHandshake(ChildProcess& mcp) {
        // All four lines go in one write; the replies must still come back one per request, in
        // request order.
        ASSERT_TRUE(mcp.write(initializeRequest + "\n" + initializedNotification + "\n" + toolsListRequest + "\n" +
                              pingRequest + "\n"));
        EXPECT_EQ(mcp.readLine(), initializeReply);
        // The expected tools/list reply comes from the included MCPToolsListReply.inc, named for
        // id 2.
        EXPECT_EQ(mcp.readLine(), std::string(toolsListReplyForId2));
        EXPECT_EQ(mcp.readLine(), pingReply);
    }

    // Sends one tools/call request and takes the next output line as its reply, waiting up to 60
    // seconds because a call may reach the application.
    static json toolCall(ChildProcess& mcp, int id, const std::string& name, const json& arguments = json::object()) {
        const json request = {{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "tools/call"},
                              {"params", {{"name", name}, {"arguments", arguments}}}};
        EXPECT_TRUE(mcp.write(request.dump() + "\n"));
        const auto line = mcp.readLine(60s);
        // On no reply it records a failure and returns a null json, so the caller's
        // contains("result") check fails instead of the test hanging or crashing.
        if (!line) {
            ADD_FAILURE() << "no reply to " << name;
            return json();
        }
        // Parsing with exceptions off turns a malformed line into a discarded value; the id check
        // then fails and prints the raw line.
        json reply = json::parse(*line, nullptr, false);
        EXPECT_EQ(reply["id"], id) << *line;
        return reply;
    }

    // Expects the reply to carry result.content[0].text as a string; the tool tests compare only
    // this first text item.
    static std::string resultText(const json& reply) {
        return reply["result"]["content"][0]["text"].get<std::string>();
    }
};

TEST_F(McpEndToEnd, ServesAConversationAgainstTheStandinAndExitsZeroWhenInputEnds) {
    auto standin = startStandin();
    auto mcp = startMcp();
    expectHandshake(*mcp);

    // A tool that reaches the application: its answer is the application's model list as JSON.
    const json reply = toolCall(*mcp, 4, "list_stt_models");
    // A reply without "result" here means a JSON-RPC error or no reply at all; the dump shows
    // which.
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    // A second client straight to the same socket gives the list the tool must have relayed,
    // rendered by MCPServer::jsonString for a text comparison.
    PalavoxAPI::APIClient direct(PalavoxAPI::UnixHTTPClient{socketPath});
    const auto models = testsupport::runSync(direct.models());
    ASSERT_FALSE(models.empty());
    EXPECT_EQ(reply["result"]["isError"], false);
    EXPECT_EQ(resultText(reply), PalavoxAPI::MCPServer::jsonString(models));

    // Closing standard input is the end of the conversation: nothing more may be printed, the exit
    // status must be 0, and standard error must stay empty.
    mcp->closeStandardInput();
    EXPECT_EQ(mcp->readToEnd(), "");
    EXPECT_EQ(mcp->waitForExit(), 0);
    EXPECT_EQ(mcp->standardError(), "");
}

// The pieces the command wires together, in this process, against the stand-in application.
TEST_F(McpEndToEnd, TheLazyClientConnectsOnceThroughTheConnectorAndTheGateReadsTheRealStatus) {
    // The standin reports exactly the features "prompts" and "sends"; the gate checks below rely
    // on that list.
    auto standin = startStandin({{"PALAVOX_STANDIN_FEATURES", "prompts,sends"}});
    int launches = 0;
    // The launch callback only counts calls; with PALAVOX_SOCKET set the connector must reach the
    // running standin without launching anything, as launches == 0 checks at the end.
    PalavoxAPI::Connector connector(
        {{"PALAVOX_SOCKET", socketPath}}, PalavoxAPI::Connector::defaultResolvePath,
        [&](const std::string&) {
            ++launches;
            return PalavoxAPI::Connector::EndWatch();
        },
        [](const std::string&) { return true; });
    // The lazy client shares the connector and connects only on first use, which isConnected shows
    // before and after.
    auto lazy = std::make_shared<PalavoxAPI::LazyConnectorClient>(connector);
    const PalavoxAPI::MCPServer server(lazy, "1.39");
    EXPECT_FALSE(lazy->isConnected());

    // Asking for a feature is the first use: it connects and fills the status cache with the
    // standin's reported status.
    testsupport::runSync(server.requireFeature({"prompts", "prompts"}));
    EXPECT_TRUE(lazy->isConnected());
    ASSERT_TRUE(server.statusCache().cached().has_value());
    EXPECT_EQ(server.statusCache().cached()->features, (std::vector<std::string>{"prompts", "sends"}));
    try {
        // "deletes" is not in the reported list, so requireFeature must throw ClientError;
        // reaching the next line means it did not.
        testsupport::runSync(server.requireFeature({"deletes", "deletes"}));
        ADD_FAILURE() << "a feature the application does not report must be refused";
    } catch (const PalavoxAPI::ClientError& error) {
        EXPECT_EQ(error.cliOutcome().message, "Palavox 1.39 does not support deletes. Update Palavox.");
    }
    const auto models = testsupport::runSync(lazy->models());
    EXPECT_FALSE(models.empty());
    // The models call reuses the connection the feature check opened; still no launch happened.
    EXPECT_EQ(launches, 0);
}

TEST_F(McpEndToEnd, AnswersWithoutTheApplicationAndReportsItsAbsencePerToolCall) {
    // Nothing listens on the socket: the protocol works, tool calls fail one by one.
    auto mcp = startMcp();
    expectHandshake(*mcp);

    // Two calls in a row both fail with the same text: the failure is reported on each call and
    // the server keeps serving after each one.
    for (int id : {10, 11}) {
        const json reply = toolCall(*mcp, id, "list_stt_models");
        ASSERT_TRUE(reply.contains("result")) << reply.dump();
        EXPECT_EQ(reply["result"]["isError"], true);
        EXPECT_EQ(resultText(reply), "socket override set \u2014 not auto-launching");
    }
    // A ping after the failed calls shows the protocol side still answers.
    ASSERT_TRUE(mcp->write(pingRequest + "\n"));
    EXPECT_EQ(mcp->readLine(), pingReply);

    mcp->closeStandardInput();
    EXPECT_EQ(mcp->readToEnd(), "");
    EXPECT_EQ(mcp->waitForExit(), 0);
    // Nothing answers on the socket even after the calls, so the server started no application of
    // its own.
    EXPECT_FALSE(testsupport::socketAnswers(socketPath)) << "with the socket override set nothing is started";
}

TEST_F(McpEndToEnd, ASocketServedByAnotherUserIsRefusedPerToolCall) {
    // Serving a socket as another user needs root; other users skip.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    // The socket is served under uid 65534 so that its owner differs from the user running
    // palavox.
    const uid_t other = 65534;
    // The socket's folder is owned by that uid as well.
    const auto theirs = testsupport::folderOwnedBy(folder, other);
    ASSERT_TRUE(theirs);
    socketPath = (*theirs / "api.sock").string();
    testsupport::ForeignServer server(socketPath, other);
    // When that uid cannot reach the test's temporary folder the setup cannot work, so the test
    // skips rather than fails.
    if (server.state() == testsupport::ForeignServer::State::cannotReachFolder) {
        GTEST_SKIP() << "user " << other << " cannot reach " << folder.path() << " (a private temporary folder?)";
    }
    ASSERT_EQ(server.state(), testsupport::ForeignServer::State::serving);
    auto mcp = startMcp();
    expectHandshake(*mcp);

    const json reply = toolCall(*mcp, 10, "list_stt_models");
    ASSERT_TRUE(reply.contains("result")) << reply.dump();
    EXPECT_EQ(reply["result"]["isError"], true);
    // The expected refusal text comes from refusalOf for this path and owner.
    EXPECT_EQ(resultText(reply), testsupport::refusalOf(socketPath, other));

    mcp->closeStandardInput();
    EXPECT_EQ(mcp->readToEnd(), "");
    EXPECT_EQ(mcp->waitForExit(), 0);
    // The foreign server received no bytes: the refusal comes before any request is sent over the
    // socket.
    EXPECT_EQ(server.stop().bytes, 0u);
}

TEST_F(McpEndToEnd, ReadsRequestsFromARegularFile) {
    const std::string requests = (folder / "requests.jsonl").string();
    // The file holds a blank line, a line ending in CR LF, a line that is not JSON, and a last
    // request with no line feed after it.
    testsupport::writeFile(requests, initializeRequest + "\n\n" + initializedNotification + "\n" + toolsListRequest +
                                         "\r\n" + "not json\n" + pingRequest + "\n" +
                                         R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    auto mcp = startMcp(StandardInput::file(requests));
    // Expected: the blank line is skipped, the CR LF line still parses, "not json" gets a parse
    // error with id null, and the final request with id 9 gets no reply in this output.
    EXPECT_EQ(mcp->readToEnd(), initializeReply + "\n" + toolsListReplyForId2 + "\n" +
                                    R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})" +
                                    "\n" + pingReply + "\n");
    EXPECT_EQ(mcp->waitForExit(), 0);
    EXPECT_EQ(mcp->standardError(), "");
}

// The server's own standard input, a FIFO and an endless device as media: each is refused at once
// (reading /dev/stdin would eat the requests that follow), and the server goes on answering; a
// regular file is streamed to the application.
TEST_F(McpEndToEnd, TranscribeFileRefusesWhatIsNotARegularFileAndGoesOnServing) {
    // A 1 ms job time overrides the fixture's 200 ms default so the transcription finishes
    // quickly.
    auto standin = startStandin({{"PALAVOX_STANDIN_JOB_MS", "1"}});
    const std::string fifo = (folder / "pipe.m4a").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto mcp = startMcp();
    expectHandshake(*mcp);

    int id = 20;
    // Each path is refused as not a regular file; the ping after each shows that the server still
    // reads the next request, which reading /dev/stdin as media would have consumed.
    for (const std::string& path : {std::string("/dev/stdin"), std::string("/dev/zero"), fifo}) {
        const json reply = toolCall(*mcp, id++, "transcribe_file", {{"path", path}});
        EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
        EXPECT_EQ(resultText(reply), "Could not read " + path + ": Not a regular file");
        ASSERT_TRUE(mcp->write(pingRequest + "\n"));
        EXPECT_EQ(mcp->readLine(), pingReply);
    }

    const std::string media = (folder / "standup.m4a").string();
    // A regular file of 3145735 bytes, an odd size, so it is not a whole number of any
    // power-of-two block.
    testsupport::writeFile(media, std::string(3 * 1024 * 1024 + 7, 'a'));
    const json reply = toolCall(*mcp, id, "transcribe_file", {{"path", media}, {"persist", false}});
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
    // Success is judged by the result text naming the file; persist is false.
    EXPECT_NE(resultText(reply).find("standup.m4a"), std::string::npos) << reply.dump();

    mcp->closeStandardInput();
    EXPECT_EQ(mcp->readToEnd(), "");
    EXPECT_EQ(mcp->waitForExit(), 0);
}

// The three ways a child can see empty input from the start.
enum class EmptyInput { devNull, closedPipe, emptyFile };

class McpEmptyInput : public McpEndToEnd, public ::testing::WithParamInterface<EmptyInput> {};

TEST_P(McpEmptyInput, ExitsZeroAtOncePrintingNothing) {
    // devNull is the default; the other two kinds replace it.
    StandardInput input = StandardInput::devNull();
    if (GetParam() == EmptyInput::closedPipe) input = StandardInput::pipe();
    if (GetParam() == EmptyInput::emptyFile) {
        testsupport::writeFile((folder / "empty").string(), "");
        input = StandardInput::file((folder / "empty").string());
    }
    auto mcp = startMcp(input);
    // For the pipe kind this closing is what makes the input empty before anything is sent.
    mcp->closeStandardInput();
    EXPECT_EQ(mcp->readToEnd(), "");
    EXPECT_EQ(mcp->waitForExit(), 0);
    EXPECT_EQ(mcp->standardError(), "");
}

// Readable case names for the parameterised test; the switch covers all three values.
INSTANTIATE_TEST_SUITE_P(Kinds, McpEmptyInput,
                         ::testing::Values(EmptyInput::devNull, EmptyInput::closedPipe, EmptyInput::emptyFile),
                         [](const auto& testInfo) {
                             switch (testInfo.param) {
                                 case EmptyInput::devNull: return std::string("DevNull");
                                 case EmptyInput::closedPipe: return std::string("ClosedPipe");
                                 case EmptyInput::emptyFile: return std::string("EmptyFile");
                             }
                             // Reached only for a value outside the enum, since every listed case
                             // returns.
                             return std::string("Unknown");
                         });

TEST_F(McpEndToEnd, AnExtraArgumentIsAUsageErrorAndNoServerStarts) {
    // An extra argument after "mcp" must be rejected before any server starts.
    auto mcp = startMcp(StandardInput::pipe(), {"mcp", "extra"});
    // Input is left open: a server that started would wait for it instead of exiting.
    EXPECT_EQ(mcp->waitForExit(), 64);
    // The process has already exited, so one second is enough to collect any stray output, of
    // which there must be none.
    EXPECT_EQ(mcp->readToEnd(1s), "");
    // The usage message must name the offending argument.
    EXPECT_NE(mcp->standardError().find("extra"), std::string::npos) << mcp->standardError();
}

TEST_F(McpEndToEnd, AClosedOutputEndsTheServerWithoutASignal) {
    auto mcp = startMcp();
    // Replies now go to a pipe whose read end is closed.
    mcp->closeStandardOutput();
    std::string pings;
    // A hundred pings give the server enough replies to write that it meets the closed pipe.
    for (int i = 0; i < 100; ++i) pings += pingRequest + "\n";
    mcp->write(pings);  // may fail once the server has gone
    // Exit status 0 rather than 128 plus the SIGPIPE number shows the server handled the failed
    // write itself.
    EXPECT_EQ(mcp->waitForExit(), 0) << "a closed pipe must not end the process through SIGPIPE";
}

}  // namespace
