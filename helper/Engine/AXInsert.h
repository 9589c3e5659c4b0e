// SPDX-License-Identifier: Apache-2.0
#pragma once
// Inserts text into the focused text element of another application through the accessibility
// service, adjusting it to the text before the caret and checking afterwards that the element
// shows the change.

#include "Accessibility/Accessibility.h"
#include "Engine/LogSink.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace TextDropHelper {

namespace AXInsert {

enum class Outcome : std::int64_t {
    inserted = 0,
    notEditable = 1,
    noFocus = 2,
    axError = 3,
    webContent = 4,
    readOnlyText = 5,
};

std::optional<Outcome> outcomeFromRawValue(std::int64_t rawValue);
std::int64_t rawValue(Outcome outcome);
std::string_view caseName(Outcome outcome);

struct FocusFacts {
    std::optional<std::u16string> role;
    std::optional<std::u16string> subrole;
    bool insideWebContent = false;
    bool selectedTextSettable = false;
};

struct Options {
    bool smartSpacing = false;
    bool autoCapitalize = false;
};

// Text roles that would take text if their selected text were settable.
const std::unordered_set<std::u16string>& editableTextRoles();

Outcome insertText(AXPlatform& platform, const std::string& text, std::optional<std::int32_t> targetPID,
                   bool smartSpacing, bool autoCapitalize, const LogSink& log);

AXElement readFocusedElement(AXPlatform& platform, const AXElement& element, std::string_view label,
                             const LogSink& log);

std::string describeAXError(AXError code);

bool isInsideWebArea(AXPlatform& platform, const AXElement& element, std::int64_t limit);

std::optional<Outcome> routeFocusedElement(const FocusFacts& facts);

// `maximum` and the selection count UTF-16 code units.
std::optional<std::u16string> precedingText(AXPlatform& platform, const AXElement& element,
                                            std::optional<AXRange> selection, std::int64_t maximum);

std::u16string adjustTextForContext(std::u16string_view text, std::u16string_view preceding, bool atStart,
                                    Options options);

Outcome writeAndVerify(AXPlatform& platform, const std::u16string& text, const AXElement& element,
                       std::optional<std::int64_t> countBefore, std::optional<AXRange> selectionBefore,
                       const LogSink& log);

}  // namespace AXInsert
}  // namespace TextDropHelper
