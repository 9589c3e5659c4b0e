// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text conversions and character tests shared by the engine and the browser reader.

#include <string>
#include <string_view>
#include <vector>

namespace TextDropHelper::UnicodeText {

// Ill-formed input (lone surrogates, bad bytes) becomes U+FFFD.
std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);

// Extended grapheme clusters, in order.
std::vector<std::u16string> graphemeClusters(std::u16string_view text);
// The first cluster alone, without splitting the rest; empty for an empty text.
std::u16string firstGraphemeCluster(std::u16string_view text);

// Whether the character's first code point has the Unicode White_Space property.
bool isWhitespace(std::u16string_view character);

// Lowercase: upper-casing changes the character and lower-casing does not.
bool isLowercase(std::u16string_view character);

// Full, locale-independent uppercase mapping (may be longer than the input).
std::u16string uppercased(std::u16string_view text);

bool canonicallyEqual(std::u16string_view a, std::u16string_view b);

// Drops code points with the White_Space property from both ends.
std::string trimWhitespace(std::string_view utf8);

}  // namespace TextDropHelper::UnicodeText
