// SPDX-License-Identifier: Apache-2.0
// The MCP line transport at its production sizes: lines at the full line limit and a burst of a
// hundred thousand requests. The same paths with small sizes are in MCPServerTests.

#include "PalavoxAPIClient/MCPServer.h"

#include "support/FakeAPIClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MCPServeSupport.h"

namespace {

using PalavoxAPI::MCPServer;

struct FullSize : ::testing::Test {
    MCPServer server{std::make_shared<testsupport::FakeAPIClient>(), "1.39"};
    mcpserve::TempDir dir;
};

TEST_F(FullSize, LinesUpToTheBoundAreTakenLongerOnesAreAnsweredAsUnreadable) {
    const std::string head = R"({"id":1,"method":"ping","pad":")";
    const std::string tail = R"("})";
    const std::string longest = head + std::string(MCPServer::maxLineLength - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(longest.size(), MCPServer::maxLineLength);
    const std::string tooLong =
        head + std::string(MCPServer::maxLineLength - head.size() - tail.size() + 1, 'x') + tail;

    const std::string script = longest + "\n" + tooLong + "\n" + R"({"id":2,"method":"ping"})" + "\n";
    // The refused line's id is read from its start.
    const std::string refusal = R"({"error":{"code":-32700,"message":"Parse error"},"id":1,"jsonrpc":"2.0"})";
    EXPECT_EQ(mcpserve::serveFile(server, dir, script), R"({"id":1,"jsonrpc":"2.0","result":{}})"
                                                        "\n" +
                                                            refusal + "\n" +
                                                            R"({"id":2,"jsonrpc":"2.0","result":{}})"
                                                            "\n");
}

TEST_F(FullSize, AnOverlongLastLineWithoutLineFeedIsNotAnswered) {
    const std::string script = R"({"id":1,"method":"ping"})"
                               "\n" +
                               std::string(MCPServer::maxLineLength + 100000, 'y');
    EXPECT_EQ(mcpserve::serveFile(server, dir, script), R"({"id":1,"jsonrpc":"2.0","result":{}})"
                                                        "\n");
}

TEST_F(FullSize, ABurstOfAHundredThousandRequestsIsAnsweredInOrder) {
    mcpserve::expectBurstAnsweredInOrder(server, 100000);
}

}  // namespace
