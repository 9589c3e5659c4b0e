// SPDX-License-Identifier: Apache-2.0
// `palavox mcp` under an assistant that writes far more than it reads: 100,000 requests in one
// burst on a pipe, and a single request line far longer than the server takes in. Every request
// must be answered, in order, and the server's memory must stay bounded.

#include "HostileHarness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hostile::Child;
using hostile::memoryBoundKiB;
using namespace std::chrono_literals;

const std::filesystem::path palavox = PALAVOX_EXECUTABLE;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// No application is needed for these methods; an unreachable socket proves none is contacted.
Child mcpServer() { return Child(palavox, {"mcp"}, {{"PALAVOX_SOCKET", "/nonexistent/palavox-api.sock"}}); }

TEST(McpFlood, HundredThousandRequestsInOneBurstAreAnsweredInOrder) {
    constexpr int requestCount = 100000;
    constexpr int toolsListEvery = 1000;  // the rest are pings
    std::string input;
    for (int id = 1; id <= requestCount; ++id) {
        const char* method = id % toolsListEvery == 0 ? "tools/list" : "ping";
        input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"}\n";
    }

    Child child = mcpServer();
    const auto ending = child.finish(input, 120s);

    ASSERT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << ending.standardError;
    const auto replies = lines(ending.standardOutput);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(requestCount));
    int wrong = 0;
    for (int id = 1; id <= requestCount && wrong < 5; ++id) {
        const std::string& reply = replies[static_cast<std::size_t>(id - 1)];
        const std::string head = R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)";
        const bool ok = id % toolsListEvery == 0 ? reply.starts_with(head + R"({"tools":[{)") : reply == head + "{}}";
        if (!ok) {
            ADD_FAILURE() << "reply " << id << ": " << reply.substr(0, 200);
            ++wrong;
        }
    }
    EXPECT_LT(ending.maxRSSKiB, memoryBoundKiB);
}

TEST(McpFlood, AnAssistantThatStopsReadingEndsTheServerInsteadOfHangingIt) {
    std::string input;
    for (int id = 1; id <= 100000; ++id)
        input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                 R"(,"method":"ping"})"
                 "\n";

    Child child = mcpServer();
    child.closeStandardOutput();
    const auto ending = child.finish(input, 60s);

    ASSERT_FALSE(ending.timedOut);
    // Ended by its own choice or by SIGPIPE, but ended, and without a crash.
    EXPECT_TRUE(ending.exitCode >= 0 || ending.signal == SIGPIPE) << "signal " << ending.signal;
}

// Serves `input`, a line the server must refuse unread followed by a ping: the first is answered as
// unreadable (with `refusedId`, read from the line's start, or null), the ping as usual, and the
// peak memory stays within the bound. Returns that peak.
long expectRefusedThenPingAnswered(const std::string& input, const std::string& refusedId = "null") {
    Child child = mcpServer();
    const auto ending = child.finish(input, 120s);

    EXPECT_FALSE(ending.timedOut);
    EXPECT_EQ(ending.exitCode, 0) << ending.standardError;
    EXPECT_EQ(
        lines(ending.standardOutput),
        (std::vector<std::string>{R"({"error":{"code":-32700,"message":"Parse error"},"id":)" + refusedId +
                                      R"(,"jsonrpc":"2.0"})",
                                  R"({"id":2,"jsonrpc":"2.0","result":{}})"}));
    EXPECT_LT(ending.maxRSSKiB, memoryBoundKiB);
    return ending.maxRSSKiB;
}

TEST(McpFlood, AnOverlongLineIsAnsweredAsUnreadableWithoutKeepingIt) {
    // 40 MiB inside one JSON string: a line the server must skip rather than buffer.
    std::string input = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
    input.append(40u << 20, 'x');
    input +=
        "\"}}\n"
        R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
        "\n";

    expectRefusedThenPingAnswered(input, "1");
}

TEST(McpFlood, ALineOfMillionsOfEmptyArraysIsRefusedBeforeItIsBuilt) {
    // 15 MiB, within the line limit: five million values that would each cost tens of bytes built.
    std::string input = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":[[])";
    for (std::size_t i = 0; i < (5u << 20); ++i) input += ",[]";
    input +=
        "]}}\n"
        R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
        "\n";

    const long peakKiB = expectRefusedThenPingAnswered(input);
    std::printf("peak resident memory: %ld KiB\n", peakKiB);
}

}  // namespace
