// SPDX-License-Identifier: Apache-2.0
#include "Service/TerminalText.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace TextDropHelper::TerminalText {

namespace {

// Maps code + 0x40 onto '@'..'_', so 0x00 gives "^@", 0x1B gives "^[" and 0x0D gives "^M"; DEL
// 0x7F gives "^?". C1 codes arrive minus 0x80, so 0x9B becomes "M-^[".
void appendCaret(std::string& out, unsigned code) {
    out += '^';
    out += static_cast<char>(code == 0x7F ? '?' : code + 0x40);
}

}  // namespace

std::string visibleControls(std::string_view text) {
    std::string out;
    // Every input byte yields at least one output byte, so the input size is a lower bound on the
    // output size.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(at)]);
        if (byte < 0x80) {
            // A carriage return is kept only when the very next byte is a line feed; a carriage
            // return at the end of the text becomes "^M".
            const bool kept =
                byte >= 0x20 ? byte != 0x7F
                             : byte == '\n' || byte == '\t' ||
                                   (byte == '\r' && at + 1 < length && text[static_cast<std::size_t>(at) + 1] == '\n');
            if (kept)
                out += static_cast<char>(byte);
            else
                appendCaret(out, byte);
            ++at;
            continue;
        }
        std::int32_t next = at;
        UChar32 character = 0;
        // For a well-formed sequence, U8_NEXT moves next past it; for an ill-formed one, it sets
        // character negative.
        U8_NEXT(bytes, next, length, character);
        // A byte outside any valid sequence is taken alone: only the C1 range can still act on a
        // terminal.
        const auto code = character < 0 ? unsigned{byte} : static_cast<unsigned>(character);
        // Only the single bad byte is consumed, so the bytes after it are examined afresh on the
        // next pass.
        if (character < 0) next = at + 1;
        // Here code is at least 0x80. Up to 0x9F it is C1, whether encoded as C2 80..C2 9F or a
        // lone byte; above that, the original bytes are copied unchanged.
        if (code <= 0x9F) {
            out += "M-";
            appendCaret(out, code - 0x80);
        } else {
            out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(next - at)));
        }
        at = next;
    }
    return out;
}

}  // namespace TextDropHelper::TerminalText
