// SPDX-License-Identifier: Apache-2.0
#include "Transport/Framing.h"

#include <optional>
#include <string_view>

namespace TextDropHelper::Framing {

namespace {

// The code unit of the four hex digits at `at`, or none when they are not there.
std::optional<std::uint16_t> hexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint16_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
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
        unit = static_cast<std::uint16_t>(unit * 16 + digit);
    }
    return unit;
}

bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(std::uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The parser refuses lone surrogate escapes, so each becomes \ufffd in place (the same length)
// before it sees them. Backslashes stand only in strings, and every escape is stepped over whole,
// so an escaped backslash followed by "ud800" is left alone. Escapes that are not well formed are
// left for the parser to refuse.
void replaceLoneSurrogateEscapes(std::string& body) {
    std::size_t i = 0;
    while (i < body.size()) {
        if (body[i] != '\\') {
            ++i;
            continue;
        }
        if (i + 1 >= body.size() || body[i + 1] != 'u') {
            i += 2;
            continue;
        }
        const auto unit = hexUnit(body, i + 2);
        if (!unit) {
            i += 2;
            continue;
        }
        if (isHighSurrogate(*unit) && i + 7 < body.size() && body[i + 6] == '\\' && body[i + 7] == 'u') {
            if (const auto next = hexUnit(body, i + 8); next && isLowSurrogate(*next)) {
                i += 12;
                continue;
            }
        }
        if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) body.replace(i + 2, 4, "fffd");
        i += 6;
    }
}

// Whether every number outside the strings is at most `longest` characters long. Outside strings,
// a run of the characters of numbers in a document is one number (or the last letter of a literal).
bool numbersFit(std::string_view body, std::size_t longest) {
    bool inString = false;
    std::size_t run = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        const bool ofNumber = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        run = ofNumber ? run + 1 : 0;
        if (run > longest) return false;
        inString = c == '"';
    }
    return true;
}

// Counts the values and the depth of a document as it is read, building nothing, and stops the
// reading at the first value past the limits.
class ShapeCounter {
  public:
    using json = nlohmann::json;

    explicit ShapeCounter(DocumentLimits limits) : limits_(limits) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return value() && ++depth_ <= limits_.depth; }
    bool key(json::string_t&) { return true; }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return value() && ++depth_ <= limits_.depth; }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

  private:
    bool value() { return ++values_ <= limits_.values; }
    bool leave() {
        --depth_;
        return true;
    }

    DocumentLimits limits_;
    std::size_t values_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

std::string encode(const nlohmann::json& message) {
    std::string body = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(4 + body.size());
    frame.push_back(static_cast<char>((length >> 24) & 0xFF));
    frame.push_back(static_cast<char>((length >> 16) & 0xFF));
    frame.push_back(static_cast<char>((length >> 8) & 0xFF));
    frame.push_back(static_cast<char>(length & 0xFF));
    frame += body;
    return frame;
}

std::uint32_t decodeLength(const std::array<unsigned char, 4>& header) {
    return (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
           std::uint32_t{header[3]};
}

nlohmann::json decode(std::string body, DocumentLimits limits) {
    if (!numbersFit(body, limits.numberLength)) return nlohmann::json(nlohmann::json::value_t::discarded);
    replaceLoneSurrogateEscapes(body);
    // A small message can describe a large document: millions of empty arrays in 16 MiB take
    // hundreds of megabytes once built.
    ShapeCounter counter(limits);
    if (!nlohmann::json::sax_parse(body, &counter)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(body, nullptr, false);
}

}  // namespace TextDropHelper::Framing
