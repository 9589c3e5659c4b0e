// SPDX-License-Identifier: Apache-2.0
// The real `palavox status` against peers that misbehave on the socket: one that never answers,
// one that announces an absurd body, header lines without end, a reply dripped a byte at a time,
// a reply cut off inside its body. The program must stay interruptible, read what is valid, fail
// with a message and status 2 on the rest, and keep its memory bounded throughout.

#include "HostileHarness.h"
#include "support/ScriptedHTTPPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

namespace http = testsupport::http;
using hostile::Child;
using hostile::memoryBoundKiB;
using testing::HasSubstr;
using namespace std::chrono_literals;

const std::filesystem::path palavox = PALAVOX_EXECUTABLE;

const std::string statusBody =
    R"({"status":"ok","version":"1.39","apiVersion":"v1","ready":true,)"
    R"("activeVoiceModel":{"id":"whisper-small","name":"Whisper small"},"features":["summaries"]})";
const std::string statusOutput =
    "status: ok\nversion: 1.39\napiVersion: v1\nready: true\nactiveVoiceModel: Whisper small (whisper-small)\n";

Child statusCommand(const http::ScriptedPeer& peer) {
    return Child(palavox, {"status"}, {{"PALAVOX_SOCKET", peer.path()}});
}

// The connector's own status read is answered properly, so that what the hostile reply does to
// the status command's read reaches the user unchanged. Every reply ends with closing the connection.
http::ScriptedPeer::Chooser afterOneGoodStatus(http::Script hostileReply) {
    hostileReply.awaitClientClose = false;
    return [hostileReply](const std::string&, int index) {
        return index == 0 ? http::Script{.reply = {http::jsonReply(200, statusBody)}, .awaitClientClose = false}
                          : hostileReply;
    };
}

struct HostileCase {
    const char* name;
    http::Script reply;
    std::string expectedError;  // empty: any one-line message
};

void PrintTo(const HostileCase& hostileCase, std::ostream* out) { *out << hostileCase.name; }

class HostileReply : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileReply, FailsWithAMessageAndStatusTwoWithinBoundedMemory) {
    http::ScriptedPeer peer(afterOneGoodStatus(GetParam().reply));
    Child child = statusCommand(peer);
    const auto ending = child.finish({}, 60s);

    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 2) << ending.standardError;
    EXPECT_EQ(ending.standardOutput, "");
    if (GetParam().expectedError.empty()) {
        EXPECT_THAT(ending.standardError, testing::MatchesRegex("[^\n]+\n"));
    } else {
        EXPECT_EQ(ending.standardError, GetParam().expectedError);
    }
    EXPECT_LT(ending.maxRSSKiB, memoryBoundKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostileReply,
    testing::Values(
        // No storage set aside for an announced length; the close is "disconnected".
        HostileCase{"HugeContentLengthThenClose",
                    {.reply = {"HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\n{\"st"}},
                    "disconnected\n"},
        HostileCase{"ClosesMidBody",
                    {.reply = {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(statusBody.size()) + "\r\n\r\n" +
                               statusBody.substr(0, statusBody.size() / 2)}},
                    "disconnected\n"},
        HostileCase{"ClosesInsideTheHeaders", {.reply = {"HTTP/1.1 200 OK\r\nContent-Len"}}, "disconnected\n"},
        HostileCase{"ClosesBeforeTheStatusLine", {}, "disconnected\n"},
        // A header line that never ends: the client must give up rather than keep it all.
        HostileCase{"EndlessHeaderLine", {.reply = {"HTTP/1.1 200 OK\r\nX-Endless: "}, .endless = "a"}, ""},
        HostileCase{"EndlessStatusLine", {.endless = "HTTP/1.1 "}, ""},
        // Header lines without end, each one short.
        HostileCase{"EndlessHeaderLines", {.reply = {"HTTP/1.1 200 OK\r\n"}, .endless = "X-Again: 1\r\n"}, ""}),
    [](const testing::TestParamInfo<HostileCase>& testInfo) { return std::string(testInfo.param.name); });

// The memory bounds above mean something only if the measurement sees a child's own growth and
// nothing of the test process's.
TEST(PeakMemory, IsTheChildsOwn) {
    std::string ballast(128u << 20, 'x');  // resident in the test process while the children start
    Child quiet("/bin/sh", {"-c", "sleep 0.3"}, {});
    const auto small = quiet.finish({}, 30s);
    // dd holds its whole 48 MiB block while the pipe drains it.
    Child holder("/bin/dd", {"if=/dev/zero", "bs=48M", "count=1", "status=none"}, {});
    const auto large = holder.finish({}, 30s);

    EXPECT_GT(small.maxRSSKiB, 0);
    EXPECT_LT(small.maxRSSKiB, 30 * 1024);
    EXPECT_EQ(large.standardOutput.size(), 48u << 20);
    EXPECT_GT(large.maxRSSKiB, 44 * 1024);
    EXPECT_EQ(ballast.back(), 'x');
}

TEST(SilentPeer, AStatusCommandWaitingForAnAnswerEndsOnSigint) {
    // Accepts, reads, never answers: waits for the client to close. Once the request is read, the
    // client waits for the reply.
    std::promise<void> requestRead;
    std::once_flag once;
    http::ScriptedPeer peer([&](const std::string&, int) {
        std::call_once(once, [&] { requestRead.set_value(); });
        return http::Script{};
    });
    Child child = statusCommand(peer);
    ASSERT_EQ(requestRead.get_future().wait_for(60s), std::future_status::ready);
    child.sendSignal(SIGINT);
    const auto ending = child.finish({}, 10s);

    ASSERT_FALSE(ending.timedOut) << "SIGINT did not end palavox status";
    EXPECT_TRUE(ending.signal == SIGINT || ending.exitCode == 128 + SIGINT || ending.exitCode == 130)
        << "exit " << ending.exitCode << ", signal " << ending.signal;
}

TEST(SlowPeer, AReplyDrippedAByteAtATimeIsReadWhole) {
    http::ScriptedPeer peer(http::everyConnection(
        {.reply = http::inPieces(http::jsonReply(200, statusBody), 1), .drip = true, .awaitClientClose = false}));
    Child child = statusCommand(peer);
    const auto ending = child.finish({}, 60s);

    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << ending.standardError;
    EXPECT_EQ(ending.standardOutput, statusOutput);
    EXPECT_EQ(ending.standardError, "");
}

TEST(OddPeer, ExtraHeadersAChunkedMarkerAndBytesAfterTheBodyAreIgnored) {
    http::ScriptedPeer peer(http::everyConnection(
        {.reply = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: b\r\n"
                   "content-LENGTH :  " +
                   std::to_string(statusBody.size()) + " \r\n\r\n" + statusBody + "trailing junk"},
         .awaitClientClose = false}));
    Child child = statusCommand(peer);
    const auto ending = child.finish({}, 60s);

    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << ending.standardError;
    EXPECT_EQ(ending.standardOutput, statusOutput);
}

}  // namespace
