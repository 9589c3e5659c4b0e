// SPDX-License-Identifier: Apache-2.0
// The real palavox against a peer whose texts would drive a terminal: job errors, job statuses,
// error messages, destination names and bytes of a reply that is no JSON all reach standard
// error. A terminal sees their control characters made visible; a pipe gets every byte.

#include "HostileHarness.h"
#include "support/ScriptedHTTPPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

namespace http = testsupport::http;
using testing::HasSubstr;

const std::filesystem::path palavox = PALAVOX_EXECUTABLE;

const std::string recordingId = "9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001";

const std::string statusBody =
    R"({"status":"ok","version":"1.39","apiVersion":"v1","ready":true,"features":["sends"]})";
const std::string destinationsBody =
    R"({"destinations":[{"id":"d1","kind":"webhook","name":"Sync \u001b]52;c;aGk=\u0007notes"},)"
    R"({"id":"d2","kind":"notion","name":"Wipe \u001b[2J\u009b31m"}]})";
const std::string sendAccepted = R"({"jobId":"j1","status":"pending","statusUrl":"/api/v1/sends/status/j1"})";

// A reply, by the request line's beginning ("GET /api/v1/destinations").
using Routes = std::map<std::string, std::string>;

// A send of the recording to d1 that is accepted and whose job then reads with `jobFields`.
Routes sendToD1(const std::string& jobFields) {
    const std::string job =
        R"({"jobId":"j1","transcriptionId":")" + recordingId + R"(","destination":"d1",)" + jobFields + "}";
    return {{"GET /api/v1/destinations ", http::jsonReply(200, destinationsBody)},
            {"POST /api/v1/transcriptions/", http::jsonReply(202, sendAccepted)},
            {"GET /api/v1/sends/status/j1 ", http::jsonReply(200, job)}};
}

// Answers each request with the reply of the first route its request line begins with, and closes;
// the status always reads ready, with sending among its features.
http::ScriptedPeer::Chooser routed(Routes routes) {
    routes.emplace("GET /api/v1/status ", http::jsonReply(200, statusBody));
    return [routes](const std::string& request, int) {
        for (const auto& [start, reply] : routes) {
            if (request.starts_with(start)) return http::Script{.reply = {reply}, .awaitClientClose = false};
        }
        return http::Script{.reply = {http::jsonReply(404, R"({"error":"no route"})")}, .awaitClientClose = false};
    };
}

// Nothing a terminal would act on: no C0 control but line feed, tab and carriage return (the
// terminal writes one before each line feed), no DEL, no C1, encoded or as a lone byte.
void expectInert(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        EXPECT_TRUE(byte >= 0x20 || byte == '\n' || byte == '\t' || byte == '\r')
            << "byte " << int(byte) << " at " << at;
        EXPECT_NE(byte, 0x7F) << at;
        EXPECT_FALSE(byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F) << at;
        EXPECT_FALSE(byte >= 0x80 && byte <= 0x9F && (at == 0 || static_cast<unsigned char>(text[at - 1]) < 0xC0))
            << "lone C1 byte at " << at;
    }
}

struct MessageCase {
    std::string name;
    std::vector<std::string> arguments;
    Routes routes;
    int exitCode;
    std::string raw;    // on standard error through a pipe
    std::string shown;  // on a terminal
};

void PrintTo(const MessageCase& messageCase, std::ostream* out) { *out << messageCase.name; }

class ApplicationMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(ApplicationMessage, IsShownOnATerminalAndKeptWholeOnAPipe) {
    const auto& c = GetParam();
    http::ScriptedPeer peer(routed(c.routes));
    const std::map<std::string, std::string> environment = {{"PALAVOX_SOCKET", peer.path()}};

    const auto piped = testsupport::runProcess(palavox, {.arguments = c.arguments, .environment = environment});
    EXPECT_EQ(piped.exitCode, c.exitCode) << piped.standardError;
    EXPECT_EQ(piped.standardOutput, "");
    EXPECT_THAT(piped.standardError, HasSubstr(c.raw));

    const auto terminal = testsupport::runProcess(
        palavox, {.arguments = c.arguments, .environment = environment, .pseudoTerminal = true});
    EXPECT_EQ(terminal.exitCode, c.exitCode) << terminal.standardOutput;
    EXPECT_THAT(terminal.standardOutput, HasSubstr(c.shown));
    expectInert(terminal.standardOutput);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ApplicationMessage,
    testing::Values(MessageCase{"DestinationNamesOfAnUnknownDestination",
                                {"send", recordingId, "--to", "nowhere"},
                                {{"GET /api/v1/destinations ", http::jsonReply(200, destinationsBody)}},
                                1,
                                "Sync \x1b]52;c;aGk=\x07notes",
                                "Sync ^[]52;c;aGk=^Gnotes"},
                    MessageCase{"FailedJobError",
                                {"send", recordingId, "--to", "d1"},
                                sendToD1(R"("status":"failed","error":"Denied\u001b[2J\u009b31m")"),
                                1,
                                "Denied\x1b[2J\u009b31m",
                                "Denied^[[2JM-^[31m"},
                    MessageCase{"UnexpectedJobStatus",
                                {"send", recordingId, "--to", "d1"},
                                sendToD1(R"("status":"gone\u001bc")"),
                                1,
                                "Unexpected job status \"gone\x1b"
                                "c\".",
                                "Unexpected job status \"gone^[c\"."},
                    MessageCase{"ErrorMessage",
                                {"transcript", recordingId},
                                {{"GET /api/v1/transcriptions/",
                                  http::jsonReply(404, R"({"error":"Not here\u001b]52;c;aGk=\u0007\r"})")}},
                                1,
                                "Not here\x1b]52;c;aGk=\x07\r",
                                "Not here^[]52;c;aGk=^G^M"},
                    MessageCase{"UndecodableReplyQuotingALoneC1Byte",
                                {"transcript", recordingId},
                                {{"GET /api/v1/transcriptions/", http::jsonReply(200, "{\"id\":\"a\x9b")}},
                                1,
                                // The decoder quotes what it last read: the lone byte itself.
                                "'\"a\x9b'\n",
                                "'\"aM-^['"}),
    [](const testing::TestParamInfo<MessageCase>& testInfo) { return testInfo.param.name; });

}  // namespace
