// SPDX-License-Identifier: Apache-2.0
#pragma once

// Text measuring, joining and wrapping for help output and completion scripts, and the
// closest-name search behind "Did you mean".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArgumentParser {

// Width of UTF-8 text in Unicode scalars.
std::size_t displayWidth(std::string_view text);

// The parts with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// Wraps each line of text at spaces so that no line is wider than `width` (a single word wider
// than the room stays whole). The first output line starts with firstPrefix, later ones with
// restPrefix; both count towards the width.
std::string wrap(std::string_view text, std::size_t width, std::string_view firstPrefix, std::string_view restPrefix);

// Lays out unbreakable tokens separated by single spaces, under the same rules as wrap().
std::string wrapTokens(const std::vector<std::string>& tokens, std::size_t width, std::string_view firstPrefix,
                       std::string_view restPrefix);

// Levenshtein distance over bytes (names are ASCII).
std::size_t editDistance(std::string_view a, std::string_view b);

// The candidate closest to a mistyped word, when it is close enough to be a plausible typo.
std::optional<std::string> closestMatch(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace ArgumentParser
