// SPDX-License-Identifier: Apache-2.0
#include "Engine/AXInsert.h"

#include "Accessibility/AttributeReaders.h"
#include "Engine/UnicodeText.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace TextDropHelper::AXInsert {

namespace {

using namespace AttributeReaders;
using UnicodeText::toUTF8;

constexpr std::int64_t webAreaSearchLimit = 60;
constexpr std::int64_t precedingLength = 3;
constexpr int readBackAttempts = 4;
constexpr std::chrono::microseconds readBackWait{40000};

constexpr std::array<std::u16string_view, 3> sentenceEnds{u".", u"!", u"?"};
constexpr std::array<std::u16string_view, 7> openingCharacters{u"(", u"[", u"{", u"\"", u"'", u"\u201C", u"\u2018"};
constexpr std::array<std::u16string_view, 9> closingCharacters{u",", u".", u";", u":", u"!", u"?", u")", u"]", u"}"};

template <std::size_t N>
bool isMember(std::u16string_view character, const std::array<std::u16string_view, N>& set) {
    return std::any_of(set.begin(), set.end(),
                       [&](std::u16string_view member) { return UnicodeText::canonicallyEqual(character, member); });
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<Outcome> outcomeFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<Outcome>(raw);
}

std::int64_t rawValue(Outcome outcome) { return static_cast<std::int64_t>(outcome); }

std::string_view caseName(Outcome outcome) {
    switch (outcome) {
        case Outcome::inserted: return "inserted";
        case Outcome::notEditable: return "notEditable";
        case Outcome::noFocus: return "noFocus";
        case Outcome::axError: return "axError";
        case Outcome::webContent: return "webContent";
        case Outcome::readOnlyText: return "readOnlyText";
    }
    return "unknown";
}

const std::unordered_set<std::u16string>& editableTextRoles() {
    // Built on first use; the initialisation of a local static is thread-safe.
    static const std::unordered_set<std::u16string> roles = [] {
        const std::array<std::u16string, 4> list{u"AXTextField", u"AXTextArea", u"AXComboBox", u"AXSearchField"};
        return std::unordered_set<std::u16string>(list.begin(), list.end());
    }();
    return roles;
}

Outcome insertText(AXPlatform& platform, const std::string& text, std::optional<std::int32_t> targetPID,
                   bool smartSpacing, bool autoCapitalize, const LogSink& log) {
    if (text.empty()) return Outcome::inserted;
    auto& ax = platform.accessibility;

    AXElement focused;
    if (targetPID) focused = readFocusedElement(platform, ax.createApplication(*targetPID), "app", log);
    if (!focused) {
        focused = readFocusedElement(platform, ax.createSystemWide(), "systemWide", log);
        if (!focused) return Outcome::noFocus;
    }

    std::int32_t pid = 0;
    if (ax.getProcessID(focused, pid) != AXErrorCode::success) pid = 0;
    const std::string bundle = platform.applications.bundleIdentifier(pid).value_or("?");
    FocusFacts facts;
    facts.role = readText(ax, focused, "AXRole");
    facts.subrole = readText(ax, focused, "AXSubrole");
    facts.insideWebContent = isInsideWebArea(platform, focused, webAreaSearchLimit);
    bool settable = false;
    facts.selectedTextSettable =
        ax.isAttributeSettable(focused, "AXSelectedText", settable) == AXErrorCode::success && settable;

    log("focused pid=" + std::to_string(pid) + " app=" + bundle + " role=" + (facts.role ? toUTF8(*facts.role) : "?") +
        " subrole=" + (facts.subrole ? toUTF8(*facts.subrole) : "-") + " web=" + flag(facts.insideWebContent) +
        " selSettable=" + flag(facts.selectedTextSettable));

    if (auto refusal = routeFocusedElement(facts)) {
        log("routed: " + std::string(caseName(*refusal)));
        return *refusal;
    }

    const auto selection = readRange(ax, focused, "AXSelectedTextRange");
    const auto count = readInteger(ax, focused, "AXNumberOfCharacters");
    const auto preceding = precedingText(platform, focused, selection, precedingLength);
    const bool atStart = selection && selection->location == 0;
    const auto adjusted = adjustTextForContext(UnicodeText::toUTF16(text), preceding.value_or(std::u16string{}),
                                               atStart, Options{smartSpacing, autoCapitalize});

    log("insert '" + toUTF8(adjusted) + "' preceding='" + (preceding ? toUTF8(*preceding) : std::string{}) + "' sel=" +
        (selection ? "(" + std::to_string(selection->location) + "," + std::to_string(selection->length) + ")"
                   : std::string("nil")));

    return writeAndVerify(platform, adjusted, focused, count, selection, log);
}

AXElement readFocusedElement(AXPlatform& platform, const AXElement& element, std::string_view label,
                             const LogSink& log) {
    std::optional<AXValue> value;
    const AXError result = platform.accessibility.copyAttributeValue(element, "AXFocusedUIElement", value);
    log("[" + std::string(label) + "] focused read: " + describeAXError(result));
    if (result != AXErrorCode::success || !value) return nullptr;
    const auto* focused = value->get_if<AXElement>();
    return focused ? *focused : nullptr;
}

std::string describeAXError(AXError code) {
    std::string_view name;
    switch (code) {
        case AXErrorCode::success: name = "success"; break;
        case AXErrorCode::failure: name = "failure"; break;
        case AXErrorCode::illegalArgument: name = "illegalArgument"; break;
        case AXErrorCode::invalidUIElement: name = "invalidUIElement"; break;
        case AXErrorCode::invalidUIElementObserver: name = "invalidUIElementObserver"; break;
        case AXErrorCode::cannotComplete: name = "cannotComplete"; break;
        case AXErrorCode::attributeUnsupported: name = "attributeUnsupported"; break;
        case AXErrorCode::actionUnsupported: name = "actionUnsupported"; break;
        case AXErrorCode::notificationUnsupported: name = "notificationUnsupported"; break;
        case AXErrorCode::notImplemented: name = "notImplemented"; break;
        case AXErrorCode::notificationAlreadyRegistered: name = "notificationAlreadyRegistered"; break;
        case AXErrorCode::notificationNotRegistered: name = "notificationNotRegistered"; break;
        case AXErrorCode::apiDisabled: name = "apiDisabled"; break;
        case AXErrorCode::noValue: name = "noValue"; break;
        case AXErrorCode::parameterizedAttributeUnsupported: name = "parameterizedAttributeUnsupported"; break;
        case AXErrorCode::notEnoughPrecision: name = "notEnoughPrecision"; break;
        default: name = "unknown"; break;
    }
    return std::string(name) + "(" + std::to_string(code) + ")";
}

bool isInsideWebArea(AXPlatform& platform, const AXElement& element, std::int64_t limit) {
    if (limit < 1) return false;
    auto& ax = platform.accessibility;
    AXElement current = element;
    for (std::int64_t remaining = limit;; --remaining) {
        if (readText(ax, current, "AXRole") == u"AXWebArea") return true;
        AXElement parent = readElement(ax, current, "AXParent");
        if (!parent || remaining == 1) return false;
        current = std::move(parent);
    }
}

std::optional<Outcome> routeFocusedElement(const FocusFacts& facts) {
    if (facts.role == u"AXSecureTextField") return Outcome::notEditable;
    if (facts.subrole == u"AXSecureTextField") return Outcome::notEditable;
    if (facts.insideWebContent) return Outcome::webContent;
    if (facts.selectedTextSettable) return std::nullopt;
    if (!facts.role) return Outcome::notEditable;
    if (editableTextRoles().contains(*facts.role)) return Outcome::readOnlyText;
    return Outcome::notEditable;
}

std::optional<std::u16string> precedingText(AXPlatform& platform, const AXElement& element,
                                            std::optional<AXRange> selection, std::int64_t maximum) {
    if (!selection || selection->location < 1) return std::nullopt;
    auto& ax = platform.accessibility;
    const std::int64_t location = selection->location;
    const std::int64_t span = std::max<std::int64_t>(maximum, 0);
    const std::int64_t start = location > span ? location - span : 0;
    const std::int64_t length = location - start;

    if (auto range = ax.createRangeValue(AXRange{start, length})) {
        std::optional<AXValue> value;
        if (ax.copyParameterizedAttributeValue(element, "AXStringForRange", *range, value) == AXErrorCode::success &&
            value) {
            if (const auto* text = value->get_if<std::u16string>()) return *text;
        }
    }

    auto value = readText(ax, element, "AXValue");
    if (!value) return std::nullopt;
    const auto n = static_cast<std::int64_t>(value->size());
    const std::int64_t s = std::min(n, start);
    const std::int64_t l = std::min(n - s, length);
    return value->substr(static_cast<std::size_t>(s), static_cast<std::size_t>(l));
}

std::u16string adjustTextForContext(std::u16string_view text, std::u16string_view preceding, bool atStart,
                                    Options options) {
    std::u16string result(text);

    if (options.autoCapitalize) {
        bool capitalise = atStart;
        if (!capitalise) {
            const auto characters = UnicodeText::graphemeClusters(preceding);
            auto last = std::find_if(characters.rbegin(), characters.rend(),
                                     [](const std::u16string& c) { return !UnicodeText::isWhitespace(c); });
            capitalise = last != characters.rend() && isMember(*last, sentenceEnds);
        }
        if (capitalise) {
            const auto first = UnicodeText::firstGraphemeCluster(result);
            if (!first.empty() && UnicodeText::isLowercase(first)) {
                result = UnicodeText::uppercased(first) + result.substr(first.size());
            }
        }
    }

    if (options.smartSpacing && !preceding.empty()) {
        const auto characters = UnicodeText::graphemeClusters(preceding);
        const std::u16string& prev = characters.back();
        const auto first = UnicodeText::firstGraphemeCluster(result);
        const bool keep = UnicodeText::isWhitespace(prev) || isMember(prev, openingCharacters) ||
                          (!first.empty() && (isMember(first, closingCharacters) || UnicodeText::isWhitespace(first)));
        if (!keep) result.insert(result.begin(), u' ');
    }
    return result;
}

Outcome writeAndVerify(AXPlatform& platform, const std::u16string& text, const AXElement& element,
                       std::optional<std::int64_t> countBefore, std::optional<AXRange> selectionBefore,
                       const LogSink& log) {
    auto& ax = platform.accessibility;
    const AXError result = ax.setAttributeValue(element, "AXSelectedText", AXValue(text));
    log("set AXSelectedText: " + describeAXError(result));
    if (result != AXErrorCode::success) return Outcome::axError;

    // Where the caret should stand after the write. An element may report a location so large
    // (the not-found marker) that the sum does not fit; then only the count can confirm.
    std::optional<std::int64_t> expected;
    if (selectionBefore) {
        std::int64_t sum = 0;
        if (!__builtin_add_overflow(selectionBefore->location, static_cast<std::int64_t>(text.size()), &sum)) {
            expected = sum;
        }
    }

    for (int attempt = 0; attempt < readBackAttempts; ++attempt) {
        if (attempt > 0) platform.sleep(readBackWait);
        const auto countNow = readInteger(ax, element, "AXNumberOfCharacters");
        const auto rangeNow = readRange(ax, element, "AXSelectedTextRange");
        if (!countNow && !rangeNow) return Outcome::inserted;
        if (countBefore && countNow && *countBefore != *countNow) return Outcome::inserted;
        if (expected && rangeNow && rangeNow->location == *expected && rangeNow->length == 0) {
            return Outcome::inserted;
        }
    }
    log("read-back: text unchanged after the write");
    return Outcome::axError;
}

}  // namespace TextDropHelper::AXInsert
