// SPDX-License-Identifier: Apache-2.0
#pragma once
// The object exported on each connection: runs the insertion engine and the browser reader and
// returns their log lines joined by " | " inside the reply.

#include "Accessibility/Accessibility.h"
#include "Service/AXInsertServicing.h"

#include <string>
#include <vector>

namespace TextDropHelper {

class HelperService final : public HelperServicing {
  public:
    explicit HelperService(AXPlatform& platform);

    void insert(const std::string& text, std::int32_t targetPID, bool smartSpacing, bool autoCapitalize,
                InsertReply reply) override;
    void statusWithReply(StatusReply reply) override;
    void browserURLWithTargetPID(std::int32_t pid, const std::string& bundleID, BrowserURLReply reply) override;
    void browserWindowURLsWithTargetPID(std::int32_t pid, const std::string& bundleID,
                                        BrowserWindowURLsReply reply) override;

  private:
    AXPlatform& platform_;
};

std::string joinLog(const std::vector<std::string>& lines);

}  // namespace TextDropHelper
