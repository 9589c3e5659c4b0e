// SPDX-License-Identifier: Apache-2.0
#include "Accessibility/AttributeReaders.h"

namespace TextDropHelper::AttributeReaders {

namespace {

// Folds every error code into an empty result, so callers cannot tell a failed read from a missing
// attribute; a success with no value also comes back empty.
std::optional<AXValue> readValue(Accessibility& ax, const AXElement& element, std::string_view attribute) {
    std::optional<AXValue> value;
    if (ax.copyAttributeValue(element, attribute, value) != AXErrorCode::success) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::u16string> readText(Accessibility& ax, const AXElement& element, std::string_view attribute) {
    auto value = readValue(ax, element, attribute);
    if (!value) return std::nullopt;
    // A value of another type, such as a number where text was expected, yields nothing rather
    // than being converted.
    if (const auto* text = value->get_if<std::u16string>()) return *text;
    return std::nullopt;
}

std::optional<std::int64_t> readInteger(Accessibility& ax, const AXElement& element, std::string_view attribute) {
    auto value = readValue(ax, element, attribute);
    if (!value) return std::nullopt;
    if (const auto* number = value->get_if<AXNumber>()) return number->integerValue();
    return std::nullopt;
}

std::optional<AXRange> readRange(Accessibility& ax, const AXElement& element, std::string_view attribute) {
    auto value = readValue(ax, element, attribute);
    if (!value) return std::nullopt;
    if (const auto* range = value->get_if<AXRange>()) return *range;
    return std::nullopt;
}

// Gives a null handle instead of an optional, so callers test the handle itself for absence.
AXElement readElement(Accessibility& ax, const AXElement& element, std::string_view attribute) {
    auto value = readValue(ax, element, attribute);
    if (!value) return nullptr;
    if (const auto* found = value->get_if<AXElement>()) return *found;
    return nullptr;
}

std::optional<std::vector<AXElement>> readElementList(Accessibility& ax, const AXElement& element,
                                                      std::string_view attribute) {
    auto value = readValue(ax, element, attribute);
    if (!value) return std::nullopt;
    const auto* items = value->get_if<AXValue::Array>();
    if (!items) return std::nullopt;
    std::vector<AXElement> elements;
    // Reserving up front is enough because the result can never hold more elements than the array
    // has items.
    elements.reserve(items->size());
    for (const auto& item : *items) {
        const auto* member = item.get_if<AXElement>();
        // One member that is not an element, or is a null handle, discards the whole list, not
        // just that member; an empty array gives an empty vector, not nothing.
        if (!member || !*member) return std::nullopt;
        elements.push_back(*member);
    }
    return elements;
}

}  // namespace TextDropHelper::AttributeReaders
