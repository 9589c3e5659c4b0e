// SPDX-License-Identifier: Apache-2.0
#pragma once
// The UTF-8 decoder under every reading of bytes as text: one place decides what counts as
// ill-formed.

#include <cstddef>
#include <string_view>

namespace TextRules {

// The UTF-8 sequence that begins at some byte: `length` is how long its lead byte says it is (0 for
// a byte that cannot begin one), `valid` how many of its bytes are well-formed (at least 1). It is
// well-formed (no overlong form, surrogate or scalar beyond U+10FFFF) when the two are equal.
struct UTF8Sequence {
    std::size_t length = 0;
    std::size_t valid = 1;

    bool isWellFormed() const { return valid == length; }
};

// The sequence at `at`, which must be inside `bytes`.
inline UTF8Sequence utf8SequenceAt(std::string_view bytes, std::size_t at) {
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

}  // namespace TextRules
