// SPDX-License-Identifier: Apache-2.0
#include "Transport/Framing.h"

#include "JSONGuard.h"

#include <string_view>

namespace TextDropHelper::Framing {

namespace {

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
    JSONGuard::replaceLoneSurrogateEscapes(body);
    // A small message can describe a large document: millions of empty arrays in 16 MiB take
    // hundreds of megabytes once built.
    if (!JSONGuard::withinShape(body, {limits.values, limits.depth}))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(body, nullptr, false);
}

}  // namespace TextDropHelper::Framing
