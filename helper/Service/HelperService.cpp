// SPDX-License-Identifier: Apache-2.0
#include "Service/HelperService.h"

#include "Engine/AXInsert.h"
#include "Engine/BrowserURL.h"

#include <optional>

#include <unistd.h>

namespace TextDropHelper {

namespace {

// The lines of one call, collected in the order they are produced.
struct CallLog {
    std::vector<std::string> lines;
    LogSink sink() {
        // The sink captures this, so it must not outlive its CallLog. Each service method uses it
        // only within the call that owns the log.
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

}  // namespace

// Puts " | " only between lines: {"a", "b"} gives "a | b", one line is returned as it is, and an
// empty list gives an empty string.
std::string joinLog(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += " | ";
        joined += lines[i];
    }
    return joined;
}

HelperService::HelperService(AXPlatform& platform) : platform_(platform) {}

void HelperService::insert(const std::string& text, std::int32_t targetPID, bool smartSpacing, bool autoCapitalize,
                           InsertReply reply) {
    CallLog log;
    // The wire's 0 becomes no target; any other pid, negative ones included, is passed on as the
    // target.
    const std::optional<std::int32_t> target = targetPID == 0 ? std::nullopt : std::optional(targetPID);
    const auto outcome = AXInsert::insertText(platform_, text, target, smartSpacing, autoCapitalize, log.sink());
    // Appended after the engine's own lines, so the outcome always ends the joined log.
    log.lines.push_back("outcome=" + std::string(AXInsert::caseName(outcome)));
    reply(AXInsert::rawValue(outcome), joinLog(log.lines));
}

void HelperService::statusWithReply(StatusReply reply) {
    const bool trusted = platform_.accessibility.isProcessTrusted();
    // With a trusted process of pid 812 the message reads "helper status: trusted=true pid=812".
    reply(trusted,
          std::string("helper status: trusted=") + (trusted ? "true" : "false") + " pid=" + std::to_string(::getpid()));
}

void HelperService::browserURLWithTargetPID(std::int32_t pid, const std::string& bundleID, BrowserURLReply reply) {
    CallLog log;
    const auto found = BrowserURL::lookupBrowserURL(platform_, pid, bundleID, log.sink());
    // A missing URL shows as "-" in the log but is sent as an empty string in the reply.
    log.lines.push_back("outcome=" + std::string(BrowserURL::caseName(found.outcome)) +
                        " url=" + found.url.value_or("-"));
    reply(BrowserURL::rawValue(found.outcome), found.url.value_or(""), joinLog(log.lines));
}

void HelperService::browserWindowURLsWithTargetPID(std::int32_t pid, const std::string& bundleID,
                                                   BrowserWindowURLsReply reply) {
    CallLog log;
    // Unlike the other calls, no outcome line is added; the reply carries the list and only the
    // reader's own lines.
    const auto urls = BrowserURL::lookupWindowURLs(platform_, pid, bundleID, log.sink());
    reply(urls, joinLog(log.lines));
}

}  // namespace TextDropHelper
