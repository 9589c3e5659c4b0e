// SPDX-License-Identifier: Apache-2.0
#include "Accessibility/SystemAccessibility.h"

namespace TextDropHelper {

namespace {

// Remembers what the element was made for, so equal requests give equal elements.
struct SystemElement final : AXElementHandle {
    // A system-wide element has pid 0 and the flag set, so it never equals createApplication(0).
    explicit SystemElement(std::int32_t process, bool wide) : pid(process), systemWide(wide) {}
    std::int32_t pid;
    bool systemWide;
};

}  // namespace

// Reports untrusted, and every element call below answers apiDisabled, so nothing is read from or
// written to an application.
bool SystemAccessibility::isProcessTrusted() { return false; }

AXElement SystemAccessibility::createApplication(std::int32_t pid) {
    return std::make_shared<SystemElement>(pid, false);
}

AXElement SystemAccessibility::createSystemWide() { return std::make_shared<SystemElement>(0, true); }

AXError SystemAccessibility::copyAttributeValue(const AXElement&, std::string_view, std::optional<AXValue>& value) {
    value.reset();
    return AXErrorCode::apiDisabled;
}

AXError SystemAccessibility::isAttributeSettable(const AXElement&, std::string_view, bool& settable) {
    settable = false;
    return AXErrorCode::apiDisabled;
}

AXError SystemAccessibility::setAttributeValue(const AXElement&, std::string_view, const AXValue&) {
    return AXErrorCode::apiDisabled;
}

AXError SystemAccessibility::copyParameterizedAttributeValue(const AXElement&, std::string_view, const AXValue&,
                                                             std::optional<AXValue>& value) {
    value.reset();
    return AXErrorCode::apiDisabled;
}

std::optional<AXValue> SystemAccessibility::createRangeValue(AXRange range) {
    // Wrapping a range never fails here.
    return std::optional<AXValue>(std::in_place, range);
}

AXError SystemAccessibility::getProcessID(const AXElement&, std::int32_t& pid) {
    pid = 0;
    return AXErrorCode::apiDisabled;
}

AXError SystemAccessibility::setMessagingTimeout(const AXElement&, float) { return AXErrorCode::apiDisabled; }

bool SystemAccessibility::isEqual(const AXElement& a, const AXElement& b) {
    const auto* left = dynamic_cast<const SystemElement*>(a.get());
    const auto* right = dynamic_cast<const SystemElement*>(b.get());
    if (!left || !right) return a == b;
    // Handles are compared by what they were made for, not by pointer, so two createApplication
    // calls for one pid are equal.
    return left->systemWide == right->systemWide && left->pid == right->pid;
}

std::optional<std::string> SystemRunningApplications::bundleIdentifier(std::int32_t) { return std::nullopt; }

// Function-local statics build the platform on the first call, once even if several threads call
// at the same time, and later calls return that same object.
AXPlatform& systemPlatform() {
    static SystemAccessibility accessibility;
    static SystemRunningApplications applications;
    static AXPlatform platform{accessibility, applications, sleepForReal};
    return platform;
}

}  // namespace TextDropHelper
