// SPDX-License-Identifier: Apache-2.0
#pragma once
// Typed attribute reads: each gives nothing on an error code, a missing value or a value of
// another type.

#include "Accessibility/Accessibility.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TextDropHelper::AttributeReaders {

std::optional<std::u16string> readText(Accessibility& ax, const AXElement& element, std::string_view attribute);

std::optional<std::int64_t> readInteger(Accessibility& ax, const AXElement& element, std::string_view attribute);

std::optional<AXRange> readRange(Accessibility& ax, const AXElement& element, std::string_view attribute);

// Null when absent.
AXElement readElement(Accessibility& ax, const AXElement& element, std::string_view attribute);

// Present only when the value is a list whose members are all elements.
std::optional<std::vector<AXElement>> readElementList(Accessibility& ax, const AXElement& element,
                                                      std::string_view attribute);

}  // namespace TextDropHelper::AttributeReaders
