// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a reader of untrusted JSON checks before it builds a document:
//  - its shape: a small text can describe a large document (a million empty arrays in a few
//    megabytes take tens of times that once built), so values and nesting are counted first,
//    member names among the values, as each costs a string and a slot of its own;
//  - lone surrogate escapes: "\ud800" without its pair is legal JSON grammar that names no
//    character, and the parser refuses it; such an escape reads as U+FFFD, the way ill-formed
//    UTF-8 does.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace JSONGuard {

struct ShapeLimits {
    std::size_t values;  // objects, arrays, member names, strings, numbers and literals
    std::size_t depth;   // nesting of objects and arrays; the top level is 1
};

// A SAX reader that builds nothing: it counts values and depth and stops the parse at the first
// value past the limits.
class ShapeCounter {
  public:
    using json = nlohmann::json;

    explicit ShapeCounter(ShapeLimits limits) : limits_(limits) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool key(json::string_t&) { return value(); }
    bool start_object(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    bool value() { return ++values_ <= limits_.values; }
    bool enter() { return value() && ++depth_ <= limits_.depth; }
    bool leave() {
        --depth_;
        return true;
    }

    ShapeLimits limits_;
    std::size_t values_ = 0;
    std::size_t depth_ = 0;
};

// Whether `text` is one valid JSON text within the limits; nothing of it is built.
inline bool withinShape(std::string_view text, ShapeLimits limits) {
    ShapeCounter counter(limits);
    return nlohmann::json::sax_parse(text, &counter);
}

namespace detail {

// The code unit of the escape "\uXXXX" at `at`, if one is there.
inline std::optional<unsigned> escapedUnitAt(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        unit = unit * 16 + digit;
    }
    return unit;
}

inline bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace detail

// Where the first escape of a lone surrogate (a high one not followed by the escape of a low one,
// or a low one without a high one before it) lies at or after `from`, or npos. Backslashes stand
// only inside strings and every escape is stepped over whole, so an escaped backslash followed by
// "ud800" is no escape; `from` must not lie inside an escape.
inline std::size_t loneSurrogateEscapeAt(std::string_view text, std::size_t from = 0) {
    for (std::size_t at = text.find('\\', from); at != std::string_view::npos; at = text.find('\\', at)) {
        const auto unit = detail::escapedUnitAt(text, at);
        if (!unit) {
            at += 2;  // another escape: the escaped character is no escape itself
            continue;
        }
        if (detail::isHighSurrogate(*unit)) {
            const auto next = detail::escapedUnitAt(text, at + 6);
            if (next && detail::isLowSurrogate(*next)) {
                at += 12;
                continue;
            }
            return at;
        }
        if (detail::isLowSurrogate(*unit)) return at;
        at += 6;
    }
    return std::string_view::npos;
}

// Makes each escape of a lone surrogate the escape of U+FFFD, in place and of the same length.
// Escapes that are not well formed are left for the parser to refuse.
inline void replaceLoneSurrogateEscapes(std::string& text) {
    for (std::size_t at = loneSurrogateEscapeAt(text); at != std::string::npos;
         at = loneSurrogateEscapeAt(text, at + 6)) {
        text.replace(at + 2, 4, "fffd");
    }
}

}  // namespace JSONGuard
