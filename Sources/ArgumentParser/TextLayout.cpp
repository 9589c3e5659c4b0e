// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/TextLayout.h"

#include <algorithm>
#include <numeric>

namespace ArgumentParser {

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so a character encoded in two
// bytes counts once; every character counts as one column.
std::size_t displayWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // skip UTF-8 continuation bytes
    }));
}

// An empty list gives "", and a single part is returned without any separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += separator;
        result += parts[i];
    }
    return result;
}

namespace {

// Always yields at least one part: "" gives {""}, "a  b" split at ' ' gives {"a", "", "b"}, and a
// trailing separator gives a trailing empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::string wrap(std::string_view text, std::size_t width, std::string_view firstPrefix, std::string_view restPrefix) {
    std::string result;
    bool firstLine = true;
    auto startLine = [&]() -> std::size_t {
        if (!firstLine) result += '\n';
        const auto prefix = firstLine ? firstPrefix : restPrefix;
        firstLine = false;
        result += prefix;
        return displayWidth(prefix);
    };
    // Each input line starts a new output line; an empty one still produces a line holding just
    // the prefix, which the trimming below empties.
    for (auto paragraph : split(text, '\n')) {
        std::size_t lineWidth = startLine();
        bool lineHasWord = false;
        for (auto word : split(paragraph, ' ')) {
            // Empty words come from runs of spaces, so several spaces collapse to one.
            if (word.empty()) continue;
            const auto wordWidth = displayWidth(word);
            // A break happens only after a word is already on the line, so an overlong word sits
            // alone; e.g. width 10, line "ab cd" (5) and word "efgh": 5+1+4=10 still fits.
            if (lineHasWord && lineWidth + 1 + wordWidth > width) {
                lineWidth = startLine();
                lineHasWord = false;
            }
            if (lineHasWord) {
                result += ' ';
                ++lineWidth;
            }
            result += word;
            lineWidth += wordWidth;
            lineHasWord = true;
        }
    }
    // Blank lines of a discussion must not keep the indentation as trailing spaces.
    std::string trimmed;
    bool first = true;
    for (auto line : split(result, '\n')) {
        if (!first) trimmed += '\n';
        first = false;
        // A line made only of spaces, such as a prefix-only blank line, becomes empty.
        const auto end = line.find_last_not_of(' ');
        if (end != std::string_view::npos) trimmed += line.substr(0, end + 1);
    }
    return trimmed;
}

std::string wrapTokens(const std::vector<std::string>& tokens, std::size_t width, std::string_view firstPrefix,
                       std::string_view restPrefix) {
    // Non-breaking stand-in for the spaces inside a token, swapped back after wrapping.
    constexpr char glue = '\x1f';
    std::string text;
    for (const auto& token : tokens) {
        if (!text.empty()) text += ' ';
        // Spaces inside a token become glue, so wrap() sees the whole token as one word; every
        // glue byte in the result is turned back into a space.
        for (char c : token) text += c == ' ' ? glue : c;
    }
    auto wrapped = wrap(text, width, firstPrefix, restPrefix);
    for (auto& c : wrapped) {
        if (c == glue) c = ' ';
    }
    return wrapped;
}

// Two-row dynamic programming: after row i, previous[j] is the distance between the first i bytes
// of a and the first j bytes of b.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // After the swap, previous holds the finished row; when a is empty, row 0 (0..b.size())
        // already gives b.size().
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::optional<std::string> closestMatch(std::string_view word, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    for (const auto& candidate : candidates) {
        const auto distance = editDistance(word, candidate);
        // At most two edits, and never more than half the candidate: "--x" is no typo of "--id".
        if (distance > 2 || distance * 2 > candidate.size()) continue;
        // The strict comparison keeps the earliest candidate among equal distances.
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace ArgumentParser
