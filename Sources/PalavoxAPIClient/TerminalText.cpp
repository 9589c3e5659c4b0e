#include "PalavoxAPIClient/TerminalText.h"

namespace PalavoxAPI {

namespace {

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Length of the well-formed UTF-8 sequence at `at` (no overlong forms, surrogates or scalars
// beyond U+10FFFF), or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(byte(i))) return 0;
    return length;
}

void appendCaret(std::string& out, unsigned char code) {
    out += '^';
    out += static_cast<char>(code == 0x7F ? '?' : code + 0x40);
}

}  // namespace

std::string visibleControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n' || byte == '\t' || (byte == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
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
                out += static_cast<char>(byte);
            }
            ++at;
        }
    }
    return out;
}

}  // namespace PalavoxAPI
