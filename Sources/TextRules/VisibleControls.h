// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text made safe to show on a terminal: names, transcripts and messages carry text the program
// was given, which must not move the cursor, clear the screen or reach the clipboard.

#include "UTF8Sequence.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace TextRules {

namespace detail {

inline void appendCaret(std::string& out, unsigned char code) {
    out += '^';
    out += static_cast<char>(code == 0x7F ? '?' : code + 0x40);
}

enum class Tabs { kept, shown };

inline std::string shownControls(std::string_view text, Tabs tabs) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n' || (byte == '\t' && tabs == Tabs::kept) ||
            (byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
            out += static_cast<char>(byte);
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            appendCaret(out, byte);
            ++at;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++at;
        } else if (const UTF8Sequence sequence = utf8SequenceAt(text, at); sequence.isWellFormed()) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            if (byte == 0xC2 && second <= 0x9F) {
                out += "M-";
                appendCaret(out, second - 0x80);
            } else {
                out.append(text, at, sequence.length);
            }
            at += sequence.length;
        } else {
            // A byte outside any valid sequence: only the C1 range can still act on a terminal.
            if (byte <= 0x9F) {
                out += "M-";
                appendCaret(out, byte - 0x80);
            } else {
                out += static_cast<char>(byte);
            }
            ++at;
        }
    }
    return out;
}

}  // namespace detail

// The text with its control characters shown the way `cat -v` writes them: C0 characters as
// "^@" to "^_" (ESC is "^["), DEL as "^?", and C1 characters (U+0080 to U+009F, or a lone byte
// 0x80 to 0x9F outside a valid UTF-8 sequence) as "M-^@" to "M-^_". Line feed and tab stay, and
// so does a carriage return right before a line feed; a carriage return anywhere else, which
// would let later text overwrite the line, becomes "^M". Everything else is kept byte for byte,
// including malformed UTF-8. Applying it twice changes nothing more.
inline std::string visibleControls(std::string_view text) { return detail::shownControls(text, detail::Tabs::kept); }

// visibleControls for a cell of a box-drawing table, where a tab would jump past the column's
// rule: tab is shown as "^I" too, as `cat -T` writes it. Line feeds still stay.
inline std::string visibleCellControls(std::string_view text) {
    return detail::shownControls(text, detail::Tabs::shown);
}

}  // namespace TextRules
