// SPDX-License-Identifier: Apache-2.0
#pragma once
// One message on a service connection: a 4-byte big-endian length, then that many bytes of JSON.
//   request: {"id": n, "selector": "<method selector>", "arguments": [...]}
//   reply:   {"id": n, "reply": [...]}   (the reply block's arguments, in order)

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace TextDropHelper::Framing {

// Larger frames end the connection instead of being buffered.
inline constexpr std::uint32_t maximumLength = 16 * 1024 * 1024;

std::string encode(const nlohmann::json& message);

// How many values (objects, arrays, member names, strings, numbers and literals) a message
// holds at most, how deeply its objects and arrays nest and how many characters its longest number
// has: far above any call or reply (a 64-bit number needs fewer than 30), far below what a message
// of the largest length could hold, whose document built whole would take over twenty times its
// length, or a number the parser would build whole, and copy into its error, before judging it.
struct DocumentLimits {
    std::size_t values = 65536;
    std::size_t depth = 64;
    std::size_t numberLength = 64;
};

std::uint32_t decodeLength(const std::array<unsigned char, 4>& header);

// Parses a message body; a discarded value when it is not JSON or passes the limits, which are
// checked before any of the document is built. A \u escape of a lone UTF-16 surrogate is legal
// JSON that names no character: it reads as U+FFFD, the way the text layer reads any ill-formed
// text, so that such a text is served like any other.
// Within the limits, decoding holds besides the body at most about three times its length: the
// parser's two copies of its longest string and the document, whose values beyond their text take
// a few megabytes at most.
nlohmann::json decode(std::string body, DocumentLimits limits = {});

}  // namespace TextDropHelper::Framing
