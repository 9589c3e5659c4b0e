// SPDX-License-Identifier: Apache-2.0
#pragma once
// Values that flow through the accessibility layer: element handles, attribute values and error codes.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace TextDropHelper {

// Result code of every accessibility call; 0 is success.
using AXError = std::int32_t;

namespace AXErrorCode {
inline constexpr AXError success = 0;
inline constexpr AXError failure = -25200;
inline constexpr AXError illegalArgument = -25201;
inline constexpr AXError invalidUIElement = -25202;
inline constexpr AXError invalidUIElementObserver = -25203;
inline constexpr AXError cannotComplete = -25204;
inline constexpr AXError attributeUnsupported = -25205;
inline constexpr AXError actionUnsupported = -25206;
inline constexpr AXError notificationUnsupported = -25207;
inline constexpr AXError notImplemented = -25208;
inline constexpr AXError notificationAlreadyRegistered = -25209;
inline constexpr AXError notificationNotRegistered = -25210;
inline constexpr AXError apiDisabled = -25211;
inline constexpr AXError noValue = -25212;
inline constexpr AXError parameterizedAttributeUnsupported = -25213;
inline constexpr AXError notEnoughPrecision = -25214;
}  // namespace AXErrorCode

// A UI element of some process. Each backend derives its own handle; two handles may denote the
// same element, which only the backend can tell (Accessibility::isEqual).
class AXElementHandle {
  public:
    virtual ~AXElementHandle() = default;
};
using AXElement = std::shared_ptr<const AXElementHandle>;

// A text range in UTF-16 code units.
struct AXRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const AXRange&, const AXRange&) = default;
};

struct AXNumber {
    std::variant<std::int64_t, double> value;

    // The integer value, truncated toward zero and saturated for reals out of range.
    std::int64_t integerValue() const;
};

struct AXURL {
    std::u16string absoluteString;
};

// A value of a kind the helper never interprets (a point, a date, raw data ...).
struct AXOpaque {
    std::string kind;
};

class AXValue {
  public:
    using Array = std::vector<AXValue>;
    using Storage = std::variant<std::u16string, AXNumber, bool, AXRange, AXElement, AXURL, Array, AXOpaque>;

    AXValue(std::u16string text) : storage_(std::move(text)) {}
    AXValue(const char16_t* text) : storage_(std::u16string(text)) {}
    AXValue(AXNumber number) : storage_(number) {}
    // Only a real bool: a pointer or a number must not silently become a flag.
    template <typename B, std::enable_if_t<std::is_same_v<B, bool>, int> = 0>
    AXValue(B flag) : storage_(flag) {}
    AXValue(AXRange range) : storage_(range) {}
    AXValue(AXElement element) : storage_(std::move(element)) {}
    AXValue(AXURL url) : storage_(std::move(url)) {}
    AXValue(Array items) : storage_(std::move(items)) {}
    AXValue(AXOpaque other) : storage_(std::move(other)) {}

    static AXValue integer(std::int64_t n) { return AXValue(AXNumber{n}); }

    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&storage_);
    }

    const Storage& storage() const { return storage_; }

  private:
    Storage storage_;
};

}  // namespace TextDropHelper
