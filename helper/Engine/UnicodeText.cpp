// SPDX-License-Identifier: Apache-2.0
#include "Engine/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace TextDropHelper::UnicodeText {

namespace {

icu::UnicodeString view(std::u16string_view text) {
    return icu::UnicodeString(text.data(), static_cast<int32_t>(text.size()));
}

std::u16string copy(const icu::UnicodeString& text) {
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

std::vector<std::u16string> splitClusters(std::u16string_view text, bool firstOnly);

}  // namespace

std::u16string toUTF16(std::string_view utf8) {
    return copy(icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size()))));
}

std::string toUTF8(std::u16string_view utf16) {
    std::string out;
    view(utf16).toUTF8String(out);
    return out;
}

std::vector<std::u16string> graphemeClusters(std::u16string_view text) { return splitClusters(text, false); }

std::u16string firstGraphemeCluster(std::u16string_view text) {
    auto first = splitClusters(text, true);
    return first.empty() ? std::u16string{} : first.front();
}

namespace {

std::vector<std::u16string> splitClusters(std::u16string_view text, bool firstOnly) {
    std::vector<std::u16string> clusters;
    if (text.empty()) return clusters;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break data fall back to code points rather than fail.
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t start = i;
            U16_FWD_1(text.data(), i, text.size());
            clusters.emplace_back(text.substr(start, i - start));
            if (firstOnly) break;
        }
        return clusters;
    }
    icu::UnicodeString source = view(text);
    breaks->setText(source);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        clusters.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        if (firstOnly) break;
    }
    return clusters;
}

}  // namespace

bool isWhitespace(std::u16string_view character) {
    if (character.empty()) return false;
    return u_isUWhiteSpace(view(character).char32At(0));
}

std::u16string uppercased(std::u16string_view text) {
    icu::UnicodeString mapped = view(text);
    mapped.toUpper(icu::Locale::getRoot());
    return copy(mapped);
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return false;
    icu::UnicodeString left = nfd->normalize(view(a), status);
    icu::UnicodeString right = nfd->normalize(view(b), status);
    return U_SUCCESS(status) && left == right;
}

bool isLowercase(std::u16string_view character) {
    icu::UnicodeString lower = view(character);
    lower.toLower(icu::Locale::getRoot());
    return !canonicallyEqual(uppercased(character), character) && canonicallyEqual(copy(lower), character);
}

std::string trimWhitespace(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    // Forward to the end of the last code point that is not white space (or not valid).
    int32_t end = start;
    for (int32_t next = start; next < length;) {
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) end = next;
    }
    return std::string(utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace TextDropHelper::UnicodeText
