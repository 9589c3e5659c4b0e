#include "PalavoxAPIClient/UTF8Text.h"

namespace PalavoxAPI {

namespace {

// Appends `bytes` as valid UTF-8: each maximal ill-formed subpart becomes U+FFFD.
void appendRepairedUTF8(std::string& out, std::string_view bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byteAt = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = byteAt(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && i + valid < n) {
            unsigned char c = byteAt(i + valid);
            unsigned char lo = valid == 1 ? low : 0x80;
            unsigned char hi = valid == 1 ? high : 0xBF;
            if (c < lo || c > hi) break;
            ++valid;
        }
        if (valid == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += replacement;
        }
        i += valid;
    }
}

}  // namespace

std::string repairedUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendRepairedUTF8(out, bytes);
    return out;
}

}  // namespace PalavoxAPI
