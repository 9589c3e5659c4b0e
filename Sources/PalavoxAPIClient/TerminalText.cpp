// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/TerminalText.h"

#include "PalavoxAPIClient/UTF8Text.h"

namespace PalavoxAPI {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    // Zero tells the caller to treat the byte at `at` on its own rather than as the start of a
    // sequence.
    const UTF8Sequence sequence = utf8SequenceAt(text, at);
    return sequence.isWellFormed() ? sequence.length : 0;
}

void appendCaret(std::string& out, unsigned char code) {
    out += '^';
    // A control byte becomes ^ and the byte plus 0x40, so 0x01 gives ^A and 0x1B gives ^[; DEL
    // gives ^?.
    out += static_cast<char>(code == 0x7F ? '?' : code + 0x40);
}

enum class Tabs { kept, shown };

std::string shownControls(std::string_view text, Tabs tabs) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Line feeds always pass, tabs pass only with Tabs::kept, and a carriage return passes
        // only directly before a line feed; a lone one shows as ^M.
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
        } else if (const std::size_t length = sequenceLength(text, at); length > 0) {
            const auto second = static_cast<unsigned char>(text[at + 1]);
            // C2 80 to C2 9F encode the C1 controls U+0080 to U+009F, which are shown as M- and
            // the caret form of the matching C0 byte, so U+009B gives M-^[.
            if (byte == 0xC2 && second <= 0x9F) {
                out += "M-";
                appendCaret(out, second - 0x80);
            } else {
                out.append(text, at, length);
            }
            at += length;
        } else {
            // A byte outside any valid sequence: only the C1 range can still act on a terminal.
            if (byte <= 0x9F) {
                out += "M-";
                appendCaret(out, byte - 0x80);
            } else {
                // Stray bytes from 0xA0 up are copied unchanged.
                out += static_cast<char>(byte);
            }
            ++at;
        }
    }
    return out;
}

}  // namespace

std::string visibleControls(std::string_view text) { return shownControls(text, Tabs::kept); }

// Here a tab also becomes ^I.
std::string visibleCellControls(std::string_view text) { return shownControls(text, Tabs::shown); }

}  // namespace PalavoxAPI
