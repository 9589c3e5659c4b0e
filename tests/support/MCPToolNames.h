// SPDX-License-Identifier: Apache-2.0
#pragma once
// The MCP tool names in their listed order, read from the golden "tools/list" reply, so that the
// tests naming every tool follow the one text that fixes them.

#include "PalavoxAPIClient/MCPToolsListReply.inc"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace testsupport {

inline const std::vector<std::string>& goldenToolNames() {
    static const std::vector<std::string> names = [] {
        const auto reply = nlohmann::json::parse(toolsListReplyForId2);
        std::vector<std::string> result;
        for (const auto& tool : reply.at("result").at("tools")) {
            result.push_back(tool.at("name").get<std::string>());
        }
        return result;
    }();
    return names;
}

}  // namespace testsupport
