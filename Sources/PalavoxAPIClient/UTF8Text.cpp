// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/UTF8Text.h"

namespace PalavoxAPI {

UTF8Sequence utf8SequenceAt(std::string_view bytes, std::size_t at) {
    const auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
    const unsigned char lead = byteAt(0);
    if (lead < 0x80) return {.length = 1, .valid = 1};
    UTF8Sequence sequence;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        sequence.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        sequence.length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        sequence.length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return sequence;
    }
    while (sequence.valid < sequence.length && at + sequence.valid < bytes.size()) {
        const unsigned char c = byteAt(sequence.valid);
        if (c < (sequence.valid == 1 ? low : 0x80) || c > (sequence.valid == 1 ? high : 0xBF)) break;
        ++sequence.valid;
    }
    return sequence;
}

std::string repairedUTF8(std::string_view bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        // Each maximal ill-formed subpart becomes one U+FFFD.
        const UTF8Sequence sequence = utf8SequenceAt(bytes, i);
        if (sequence.isWellFormed()) {
            out.append(bytes.substr(i, sequence.length));
        } else {
            out += replacement;
        }
        i += sequence.valid;
    }
    return out;
}

}  // namespace PalavoxAPI
