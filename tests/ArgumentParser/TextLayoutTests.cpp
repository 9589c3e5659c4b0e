// SPDX-License-Identifier: Apache-2.0
// Wrapping, widths, names in kebab case, typo suggestions, whole numbers, terminal width.

#include "ArgumentParser/ArgumentParser.h"
#include "ArgumentParser/TextLayout.h"

#include <gtest/gtest.h>

namespace {

using namespace ArgumentParser;

// displayWidth counts Unicode scalar values, not bytes and not visible letters. The arrow U+2192
// takes three UTF-8 bytes but counts once, so "Palavox → Settings" is 7 + 1 + 1 + 1 + 8 = 18,
// while "e" plus a combining accent shows as one letter but counts as two.
TEST(DisplayWidth, CountsUnicodeScalars) {
    EXPECT_EQ(displayWidth(""), 0u);
    EXPECT_EQ(displayWidth("abc"), 3u);
    EXPECT_EQ(displayWidth("Palavox \u2192 Settings"), 18u);
    EXPECT_EQ(displayWidth("e\u0301"), 2u);  // a combining accent counts on its own
}

// One wrap call and its expected output. The prefixes count toward width: at width 12, "> " plus
// "alpha beta" fills exactly 12 columns, so "gamma" moves to a new line that starts with
// restPrefix.
struct WrapCase {
    std::string text;
    std::size_t width;
    std::string firstPrefix;
    std::string restPrefix;
    std::string expected;
};

class Wrapping : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, BreaksAtSpaces) {
    const auto& c = GetParam();
    EXPECT_EQ(wrap(c.text, c.width, c.firstPrefix, c.restPrefix), c.expected);
}

// Lines fill greedily. In "one two three" at width 7, "one two" is exactly 7 and fits, but adding
// " three" would reach 13, so the break comes before "three". An empty text gives an empty string,
// without even the first prefix.
INSTANTIATE_TEST_SUITE_P(Cases, Wrapping,
                         testing::Values(WrapCase{"one two three", 80, "", "", "one two three"},
                                         WrapCase{"one two three", 7, "", "", "one two\nthree"},
                                         // A line may be exactly as wide as the limit.
                                         WrapCase{"aaaa bbbb", 9, "", "", "aaaa bbbb"},
                                         WrapCase{"aaaa bbbb", 8, "", "", "aaaa\nbbbb"},
                                         // A word wider than the room stays whole on its own line.
                                         WrapCase{"a extraordinarily b", 6, "", "", "a\nextraordinarily\nb"},
                                         WrapCase{"alpha beta gamma", 12, "> ", "  ", "> alpha beta\n  gamma"},
                                         // Line breaks in the text are kept; blank lines carry no indentation.
                                         WrapCase{"one\n\ntwo", 80, "  ", "  ", "  one\n\n  two"},
                                         // Runs of spaces collapse.
                                         WrapCase{"a   b", 80, "", "", "a b"},
                                         // Multi-byte characters count once.
                                         WrapCase{"\u2192\u2192 \u2192\u2192", 5, "", "", "\u2192\u2192 \u2192\u2192"},
                                         WrapCase{"", 10, "", "", ""}));

// wrapTokens never breaks inside a token, even one that holds spaces. At width 30, "USAGE: tool"
// plus a space and the 25-column second token would need 37, so that token starts a new line after
// "  ". Adding " [--json]" there would reach 36, so that token breaks to a line of its own as
// well.
TEST(WrapTokens, KeepsEachTokenWhole) {
    EXPECT_EQ(wrapTokens({"USAGE: tool", "[--body-file <body-file>]", "[--json]"}, 30, "", "  "),
              "USAGE: tool\n  [--body-file <body-file>]\n  [--json]");
}

struct KebabCase {
    std::string identifier;
    std::string expected;
};

class Kebab : public testing::TestWithParam<KebabCase> {};

// These cases pin kebabCase down. A capital starts a new lowercased word, but a leading capital
// adds no hyphen. A run of capitals stays one word up to the capital before a lowercase letter, so
// "URLPath" gives "url-path". Digits stay with the letters before them, and underscores become
// hyphens.
TEST_P(Kebab, Converts) { EXPECT_EQ(kebabCase(GetParam().identifier), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Names, Kebab,
                         testing::Values(KebabCase{"json", "json"}, KebabCase{"customPrompt", "custom-prompt"},
                                         KebabCase{"bodyFile", "body-file"}, KebabCase{"summaryId", "summary-id"},
                                         KebabCase{"CaseSensitive", "case-sensitive"}, KebabCase{"Status", "status"},
                                         KebabCase{"URLPath", "url-path"}, KebabCase{"fileURL", "file-url"},
                                         KebabCase{"mp3Path", "mp3-path"}, KebabCase{"body_file", "body-file"}));

// Each insertion, deletion or substitution costs one edit. "kitten" becomes "sitting" in three: k
// to s, e to i, then an added g.
TEST(EditDistance, Levenshtein) {
    EXPECT_EQ(editDistance("", ""), 0u);
    EXPECT_EQ(editDistance("json", "json"), 0u);
    EXPECT_EQ(editDistance("jsn", "json"), 1u);
    EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(editDistance("", "abc"), 3u);
}

// How far a suggestion may be depends on the length of the name. "fromat" is two edits from
// "format" and is suggested, but "x" is also two edits from "id" and is not. An empty list of
// names never gives a suggestion.
TEST(ClosestMatch, SuggestsOnlyPlausibleTypos) {
    const std::vector<std::string> names{"json", "all", "id", "format", "force"};
    EXPECT_EQ(closestMatch("jsno", names), "json");
    EXPECT_EQ(closestMatch("fromat", names), "format");
    EXPECT_EQ(closestMatch("forc", names), "force");
    EXPECT_EQ(closestMatch("al", names), "all");
    EXPECT_EQ(closestMatch("x", names), std::nullopt);  // two edits from "id" is too far for a short name
    EXPECT_EQ(closestMatch("verbose", names), std::nullopt);
    EXPECT_EQ(closestMatch("anything", {}), std::nullopt);
}

// parseInteger accepts the whole signed 64-bit range with an optional leading sign. One past
// either end, or a much longer run of digits, gives nullopt instead of wrapping around.
TEST(ParseInteger, SignedMachineWord) {
    EXPECT_EQ(parseInteger("0"), 0);
    EXPECT_EQ(parseInteger("42"), 42);
    EXPECT_EQ(parseInteger("-5"), -5);
    EXPECT_EQ(parseInteger("+7"), 7);
    EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseInteger("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseInteger("-9223372036854775809"), std::nullopt);
    EXPECT_EQ(parseInteger("99999999999999999999999"), std::nullopt);
    // Whitespace, a lone or doubled sign, decimals, hexadecimal and exponents are all refused.
    // Streaming bad into the message names the input that failed.
    for (const char* bad : {"", "-", "+", "ten", "1.5", " 1", "1 ", "0x10", "1e3", "--1"}) {
        EXPECT_EQ(parseInteger(bad), std::nullopt) << bad;
    }
}

// columnsFrom takes the COLUMNS value and then the measured terminal width, both optional, and
// falls back to 80.
TEST(Columns, ColumnsVariableThenTerminalThenEighty) {
    EXPECT_EQ(columnsFrom(std::string("120"), 100), 120u);
    EXPECT_EQ(columnsFrom(std::string("120"), std::nullopt), 120u);
    EXPECT_EQ(columnsFrom(std::nullopt, 100), 100u);
    EXPECT_EQ(columnsFrom(std::nullopt, std::nullopt), 80u);
    // A COLUMNS value that is not a positive number is ignored.
    for (const char* bad : {"", "0", "-3", "wide", "+90", "80x"}) {
        EXPECT_EQ(columnsFrom(std::string(bad), 100), 100u) << bad;
        EXPECT_EQ(columnsFrom(std::string(bad), std::nullopt), 80u) << bad;
    }
    // A measured width of zero counts as unknown.
    EXPECT_EQ(columnsFrom(std::nullopt, 0), 80u);
}

}  // namespace
