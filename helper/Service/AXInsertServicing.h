// SPDX-License-Identifier: Apache-2.0
#pragma once
// The service's interface. Every method answers through its reply exactly once; problems are
// expressed by the outcome code and the log, never by a missing reply.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace TextDropHelper {

inline constexpr std::string_view helperServiceName = "ltd.orvane.Lumenquill.TextDropHelper";

class AXInsertServicing {
  public:
    using InsertReply = std::function<void(std::int64_t outcome, const std::string& log)>;
    using StatusReply = std::function<void(bool trusted, const std::string& message)>;
    using BrowserURLReply = std::function<void(std::int64_t outcome, const std::string& url, const std::string& log)>;
    using BrowserWindowURLsReply = std::function<void(const std::vector<std::string>& urls, const std::string& log)>;

    // Selectors as they appear on the wire, in declaration order.
    static constexpr std::string_view insertSelector = "insert:targetPID:smartSpacing:autoCapitalize:reply:";
    static constexpr std::string_view statusSelector = "statusWithReply:";
    static constexpr std::string_view browserURLSelector = "browserURLWithTargetPID:bundleID:reply:";
    static constexpr std::string_view browserWindowURLsSelector = "browserWindowURLsWithTargetPID:bundleID:reply:";

    virtual ~AXInsertServicing() = default;

    // targetPID 0 means no target process.
    virtual void insert(const std::string& text, std::int32_t targetPID, bool smartSpacing, bool autoCapitalize,
                        InsertReply reply) = 0;
    virtual void statusWithReply(StatusReply reply) = 0;
    virtual void browserURLWithTargetPID(std::int32_t pid, const std::string& bundleID, BrowserURLReply reply) = 0;
    virtual void browserWindowURLsWithTargetPID(std::int32_t pid, const std::string& bundleID,
                                                BrowserWindowURLsReply reply) = 0;
};

// The exported interface.
class HelperServicing : public AXInsertServicing {};

}  // namespace TextDropHelper
