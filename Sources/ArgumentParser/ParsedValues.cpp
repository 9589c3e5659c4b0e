// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/ParsedValues.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace ArgumentParser {

// Replaces any earlier entry for the key, resetting given; a flag pair starts at its default and a
// plain flag at false. An integer default is parsed here, so a default that is not a whole number
// leaves number empty while text still holds it.
void ParsedValues::declare(const Argument& argument) {
    Entry entry;
    entry.kind = argument.kind;
    entry.valueKind = argument.valueKind;
    entry.flag = argument.kind == ArgumentKind::flagPair && argument.flagDefault;
    if (argument.defaultValue) {
        entry.text = argument.defaultValue;
        if (argument.valueKind == ValueKind::integer) entry.number = parseInteger(*argument.defaultValue);
    }
    entries_[argument.key] = std::move(entry);
}

// Every setter needs the key declared first; an undeclared key throws logic_error from
// mutableEntry. A later call for the same key overwrites the earlier value.
void ParsedValues::setText(const std::string& key, std::string value) {
    auto& entry = mutableEntry(key);
    entry.given = true;
    entry.text = std::move(value);
}

// The raw word is kept as text as well, so text() returns what was typed: "+07" is stored as text
// "+07" and number 7.
void ParsedValues::setInteger(const std::string& key, std::string raw, std::int64_t value) {
    auto& entry = mutableEntry(key);
    entry.given = true;
    entry.text = std::move(raw);
    entry.number = value;
}

void ParsedValues::setFlag(const std::string& key, bool value) {
    auto& entry = mutableEntry(key);
    entry.given = true;
    entry.flag = value;
}

bool ParsedValues::isGiven(std::string_view key) const { return entry(key).given; }

// The check is on the declared kind, so asking a positional or option for a flag throws rather
// than returning false.
bool ParsedValues::flag(std::string_view key) const {
    const auto& found = entry(key);
    if (found.kind != ArgumentKind::flag && found.kind != ArgumentKind::flagPair) {
        throw std::logic_error("argument '" + std::string(key) + "' is not a flag");
    }
    return found.flag;
}

std::optional<std::string> ParsedValues::text(std::string_view key) const {
    const auto& found = entry(key);
    if (found.kind == ArgumentKind::flag || found.kind == ArgumentKind::flagPair) {
        throw std::logic_error("argument '" + std::string(key) + "' is a flag");
    }
    return found.text;
}

// Throws logic_error when the argument was neither given nor has a default.
std::string ParsedValues::value(std::string_view key) const {
    auto found = text(key);
    if (!found) throw std::logic_error("argument '" + std::string(key) + "' has no value");
    return *found;
}

// The check is on valueKind; the result is empty when the argument was neither given nor has a
// default that parses as a number.
std::optional<std::int64_t> ParsedValues::integer(std::string_view key) const {
    const auto& found = entry(key);
    if (found.valueKind != ValueKind::integer) {
        throw std::logic_error("argument '" + std::string(key) + "' is not an integer");
    }
    return found.number;
}

// entries_ uses std::less<>, so the lookup takes the string_view without building a std::string.
const ParsedValues::Entry& ParsedValues::entry(std::string_view key) const {
    auto found = entries_.find(key);
    if (found == entries_.end()) throw std::logic_error("no argument named '" + std::string(key) + "'");
    return found->second;
}

ParsedValues::Entry& ParsedValues::mutableEntry(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) throw std::logic_error("no argument named '" + key + "'");
    return found->second;
}

// Accepts one leading sign and decimal digits only; an empty word, a sign alone, spaces or a
// second sign give nullopt. Leading zeros are fine: "007" gives 7.
std::optional<std::int64_t> parseInteger(std::string_view word) {
    std::string_view digits = word;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read the magnitude as unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // More digits than a 64-bit unsigned value holds makes from_chars report out of range, which
    // ends up as nullopt here.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        // Example: "-9223372036854775808" gives magnitude 2^63, which is maxPositive + 1 and maps
        // straight to INT64_MIN, since negating 2^63 as a signed value would overflow;
        // "9223372036854775808" without a minus is rejected below.
        if (magnitude > maxPositive + 1) return std::nullopt;
        return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace ArgumentParser
