// SPDX-License-Identifier: Apache-2.0
// The real `palavox status` against peers that misbehave on the socket: one that never answers,
// one that announces an absurd body, header lines without end, a reply dripped a byte at a time,
// a reply cut off inside its body. The program must stay interruptible, read what is valid, fail
// with a message and status 2 on the rest, and keep its memory bounded throughout.

#include "HostileHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using hostile::Child;
using hostile::Connection;
using hostile::ScriptedPeer;
using testing::HasSubstr;
using namespace std::chrono_literals;

const std::filesystem::path palavox = PALAVOX_EXECUTABLE;

// Well above what the program needs (sanitizer builds included), far below what a reader that
// keeps everything a hostile peer sends would take.
constexpr long kMemoryBoundKiB = 200 * 1024;
// What a peer without end sends at most before it gives up on the client.
constexpr std::size_t kEndlessCap = 512u << 20;

const std::string statusBody =
    R"({"status":"ok","version":"1.39","apiVersion":"v1","ready":true,)"
    R"("activeVoiceModel":{"id":"whisper-small","name":"Whisper small"},"features":["summaries"]})";
const std::string statusOutput =
    "status: ok\nversion: 1.39\napiVersion: v1\nready: true\nactiveVoiceModel: Whisper small (whisper-small)\n";

Child statusCommand(const ScriptedPeer& peer) {
    return Child(palavox, {"status"}, {{"PALAVOX_SOCKET", peer.socketPath()}});
}

// Sends `unit` over and over until the client stops reading or the cap is reached.
void sendWithoutEnd(Connection& connection, const std::string& unit) {
    std::string block;
    while (block.size() < 64 * 1024) block += unit;
    for (std::size_t sent = 0; sent < kEndlessCap && connection.send(block); sent += block.size()) {}
}

// The connector's own status read is answered properly, so that what the hostile reply does to
// the status command's read reaches the user unchanged.
ScriptedPeer::Script afterOneGoodStatus(std::function<void(Connection&)> hostileReply) {
    return [hostileReply](Connection& connection, int index) {
        if (!connection.readRequestHead()) return;
        if (index == 0) {
            connection.send(hostile::httpReply(200, statusBody));
            return;
        }
        hostileReply(connection);
    };
}

struct HostileCase {
    const char* name;
    std::function<void(Connection&)> reply;
    std::string expectedError;  // empty: any one-line message
};

void PrintTo(const HostileCase& hostileCase, std::ostream* out) { *out << hostileCase.name; }

class HostileReply : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileReply, FailsWithAMessageAndStatusTwoWithinBoundedMemory) {
    ScriptedPeer peer(afterOneGoodStatus(GetParam().reply));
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
    EXPECT_LT(ending.maxRSSKiB, kMemoryBoundKiB);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostileReply,
    testing::Values(
        // No storage set aside for an announced length; the close is "disconnected".
        HostileCase{
            "HugeContentLengthThenClose",
            [](Connection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\n{\"st"); },
            "disconnected\n"},
        HostileCase{"ClosesMidBody",
                    [](Connection& c) {
                        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(statusBody.size()) + "\r\n\r\n" +
                               statusBody.substr(0, statusBody.size() / 2));
                    },
                    "disconnected\n"},
        HostileCase{"ClosesInsideTheHeaders", [](Connection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Len"); },
                    "disconnected\n"},
        HostileCase{"ClosesBeforeTheStatusLine", [](Connection&) {}, "disconnected\n"},
        // A header line that never ends: the client must give up rather than keep it all.
        HostileCase{"EndlessHeaderLine",
                    [](Connection& c) {
                        if (c.send("HTTP/1.1 200 OK\r\nX-Endless: ")) sendWithoutEnd(c, "a");
                    },
                    ""},
        HostileCase{"EndlessStatusLine", [](Connection& c) { sendWithoutEnd(c, "HTTP/1.1 "); }, ""},
        // Header lines without end, each one short.
        HostileCase{"EndlessHeaderLines",
                    [](Connection& c) {
                        if (c.send("HTTP/1.1 200 OK\r\n")) sendWithoutEnd(c, "X-Again: 1\r\n");
                    },
                    ""}),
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
    ScriptedPeer peer([](Connection& connection, int) {
        connection.readRequestHead();
        connection.waitForClientToClose();  // accepts, reads, never answers
    });
    Child child = statusCommand(peer);
    ASSERT_TRUE(peer.waitForAccepted(1, 20s));
    // The request has been read by now or is about to be; the client is waiting for the reply.
    std::this_thread::sleep_for(200ms);
    child.sendSignal(SIGINT);
    const auto ending = child.finish({}, 10s);

    ASSERT_FALSE(ending.timedOut) << "SIGINT did not end palavox status";
    EXPECT_TRUE(ending.signal == SIGINT || ending.exitCode == 128 + SIGINT || ending.exitCode == 130)
        << "exit " << ending.exitCode << ", signal " << ending.signal;
}

TEST(SlowPeer, AReplyDrippedAByteAtATimeIsReadWhole) {
    ScriptedPeer peer([](Connection& connection, int) {
        if (!connection.readRequestHead()) return;
        for (const char byte : hostile::httpReply(200, statusBody)) {
            if (!connection.send(std::string_view(&byte, 1))) return;
            std::this_thread::sleep_for(1ms);
        }
    });
    Child child = statusCommand(peer);
    const auto ending = child.finish({}, 60s);

    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << ending.standardError;
    EXPECT_EQ(ending.standardOutput, statusOutput);
    EXPECT_EQ(ending.standardError, "");
}

TEST(OddPeer, ExtraHeadersAChunkedMarkerAndBytesAfterTheBodyAreIgnored) {
    ScriptedPeer peer([](Connection& connection, int) {
        if (!connection.readRequestHead()) return;
        connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: b\r\ncontent-LENGTH :  " +
                        std::to_string(statusBody.size()) + " \r\n\r\n" + statusBody + "trailing junk");
    });
    Child child = statusCommand(peer);
    const auto ending = child.finish({}, 60s);

    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << ending.standardError;
    EXPECT_EQ(ending.standardOutput, statusOutput);
}

}  // namespace
