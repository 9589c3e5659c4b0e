// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/UTF8Text.h"

namespace PalavoxAPI {

std::string repairedUTF8(std::string_view bytes) {
    // U+FFFD encoded as UTF-8, three bytes.
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    // Enough for well-formed input, which is copied byte for byte; each replacement is three
    // bytes, so FF FE (two bytes) comes out as six.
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
