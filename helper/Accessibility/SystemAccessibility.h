// SPDX-License-Identifier: Apache-2.0
#pragma once
// The platform's own accessibility service. This system has none that can drive other
// applications, so the service reports that it is not trusted and every element call fails with
// apiDisabled, as an untrusted process would see it.

#include "Accessibility/Accessibility.h"

namespace TextDropHelper {

class SystemAccessibility final : public Accessibility {
  public:
    bool isProcessTrusted() override;
    AXElement createApplication(std::int32_t pid) override;
    AXElement createSystemWide() override;
    AXError copyAttributeValue(const AXElement& element, std::string_view attribute,
                               std::optional<AXValue>& value) override;
    AXError isAttributeSettable(const AXElement& element, std::string_view attribute, bool& settable) override;
    AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) override;
    AXError copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                            const AXValue& parameter, std::optional<AXValue>& value) override;
    std::optional<AXValue> createRangeValue(AXRange range) override;
    AXError getProcessID(const AXElement& element, std::int32_t& pid) override;
    AXError setMessagingTimeout(const AXElement& element, float seconds) override;
    bool isEqual(const AXElement& a, const AXElement& b) override;
};

// No application here carries a bundle identifier.
class SystemRunningApplications final : public RunningApplications {
  public:
    std::optional<std::string> bundleIdentifier(std::int32_t pid) override;
};

// The process-wide platform of the service executable.
AXPlatform& systemPlatform();

}  // namespace TextDropHelper
