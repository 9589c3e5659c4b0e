// SPDX-License-Identifier: Apache-2.0
#pragma once
// UTF-8 repair, shared by the transport (reply lines) and the wire records (the JSON writer, error
// bodies), and the decoder under it, which terminal output uses too: one place decides what counts
// as ill-formed.

#include <cstddef>
#include <string>
#include <string_view>

namespace PalavoxAPI {

// The UTF-8 sequence that begins at some byte: `length` is how long its lead byte says it is (0 for
// a byte that cannot begin one), `valid` how many of its bytes are well-formed (at least 1). It is
// well-formed (no overlong form, surrogate or scalar beyond U+10FFFF) when the two are equal.
struct UTF8Sequence {
    std::size_t length = 0;
    std::size_t valid = 1;

    bool isWellFormed() const { return valid == length; }
};

// The sequence at `at`, which must be inside `bytes`.
UTF8Sequence utf8SequenceAt(std::string_view bytes, std::size_t at);

// Bytes read as UTF-8 text: every ill-formed sequence (each maximal invalid subpart) becomes
// U+FFFD; never fails. FF FE gives two U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace PalavoxAPI
