// SPDX-License-Identifier: Apache-2.0
#pragma once
// Reads the address of the page shown by a known web browser from its accessibility tree.

#include "Accessibility/Accessibility.h"
#include "Engine/LogSink.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TextDropHelper::BrowserURL {

enum class Engine { webKit, chromium, gecko };

enum class Outcome : std::int64_t {
    ok = 0,
    notABrowser = 1,
    noWindow = 2,
    noURL = 3,
};

std::optional<Outcome> outcomeFromRawValue(std::int64_t rawValue);
std::int64_t rawValue(Outcome outcome);
std::string_view caseName(Outcome outcome);
std::string_view caseName(Engine engine);

struct Browser {
    std::string_view bundleIdentifier;
    std::string_view displayName;
    Engine engine;
};

extern const std::array<Browser, 13> browserTable;

struct Lookup {
    Outcome outcome;
    std::optional<std::string> url;
};

Lookup lookupBrowserURL(AXPlatform& platform, std::int32_t pid, const std::string& bundleIdentifier,
                        const LogSink& log);

std::vector<std::string> lookupWindowURLs(AXPlatform& platform, std::int32_t pid, const std::string& bundleIdentifier,
                                          const LogSink& log);

std::optional<std::string> urlFromWindows(AXPlatform& platform, const std::vector<AXElement>& windows, Engine engine,
                                          const LogSink& log);

std::vector<AXElement> candidateWindows(AXPlatform& platform, const AXElement& application);

// Null when nothing within reach has the role.
AXElement findDescendantWithRole(AXPlatform& platform, const AXElement& element, std::u16string_view role,
                                 std::int64_t depth);

std::optional<std::string> plausibleURL(std::string_view text);

std::optional<std::string> copyURLAttribute(AXPlatform& platform, const AXElement& element);

}  // namespace TextDropHelper::BrowserURL
