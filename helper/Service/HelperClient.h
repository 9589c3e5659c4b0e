// SPDX-License-Identifier: Apache-2.0
#pragma once
// Calls the four methods of a running TextDropHelper.

#include "Service/AXInsertServicing.h"
#include "Transport/ServiceClient.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace TextDropHelper {

class HelperClient {
  public:
    struct InsertReply {
        std::int64_t outcome;
        std::string log;
    };
    struct StatusReply {
        bool trusted;
        std::string message;
    };
    struct BrowserURLReply {
        std::int64_t outcome;
        std::string url;
        std::string log;
    };
    struct BrowserWindowURLsReply {
        std::vector<std::string> urls;
        std::string log;
    };

    // Throws ServiceClientError, as do the calls (also for a reply of the wrong shape).
    explicit HelperClient(const std::filesystem::path& socketPath,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

    InsertReply insert(const std::string& text, std::int32_t targetPID, bool smartSpacing, bool autoCapitalize);
    StatusReply status();
    BrowserURLReply browserURL(std::int32_t pid, const std::string& bundleID);
    BrowserWindowURLsReply browserWindowURLs(std::int32_t pid, const std::string& bundleID);

  private:
    ServiceClient client_;
};

}  // namespace TextDropHelper
