// SPDX-License-Identifier: Apache-2.0
#pragma once
// The accessibility calls the helper makes, behind an interface so that the engine can run against
// the system's accessibility service or an in-memory tree.

#include "Accessibility/AXValue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace TextDropHelper {

class Accessibility {
  public:
    virtual ~Accessibility() = default;

    // Whether this process may use the accessibility service.
    virtual bool isProcessTrusted() = 0;

    virtual AXElement createApplication(std::int32_t pid) = 0;
    virtual AXElement createSystemWide() = 0;

    // On success `value` may still come back empty (the element has the attribute but no value).
    virtual AXError copyAttributeValue(const AXElement& element, std::string_view attribute,
                                       std::optional<AXValue>& value) = 0;
    virtual AXError isAttributeSettable(const AXElement& element, std::string_view attribute, bool& settable) = 0;
    virtual AXError setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) = 0;
    virtual AXError copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                    const AXValue& parameter, std::optional<AXValue>& value) = 0;

    // Wraps a range as a value for parameterized attributes; none when the wrapping fails.
    virtual std::optional<AXValue> createRangeValue(AXRange range) = 0;

    virtual AXError getProcessID(const AXElement& element, std::int32_t& pid) = 0;
    virtual AXError setMessagingTimeout(const AXElement& element, float seconds) = 0;

    // Whether two handles denote the same element.
    virtual bool isEqual(const AXElement& a, const AXElement& b) = 0;
};

// The desktop's list of running applications.
class RunningApplications {
  public:
    virtual ~RunningApplications() = default;

    // Bundle identifier of the running application with this process id; none when there is no
    // such application or it has no bundle identifier.
    virtual std::optional<std::string> bundleIdentifier(std::int32_t pid) = 0;
};

// Blocks the calling thread; replaceable so that tests need not wait for real.
using Sleeper = std::function<void(std::chrono::microseconds)>;

void sleepForReal(std::chrono::microseconds duration);

// Everything the engine and the browser reader need from the platform.
struct AXPlatform {
    Accessibility& accessibility;
    RunningApplications& applications;
    Sleeper sleep = sleepForReal;
};

}  // namespace TextDropHelper
