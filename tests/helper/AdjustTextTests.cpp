// SPDX-License-Identifier: Apache-2.0
#include "Engine/AXInsert.h"
#include "Engine/UnicodeText.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

namespace TextDropHelper::testing {
namespace {

// One table row: text is what gets inserted, preceding is the text before the insertion point, the
// three flags choose the context and options, and expected is the exact UTF-16 result; name labels
// the instantiated case.
struct AdjustCase {
    const char* name;
    std::u16string text;
    std::u16string preceding;
    // When set, capitalisation applies whatever preceding holds, as in atStartDespitePreceding,
    // where "abc" still gives "Hello".
    bool atStart;
    bool smartSpacing;
    bool autoCapitalize;
    std::u16string expected;
};

class AdjustTextForContextTest : public ::testing::TestWithParam<AdjustCase> {};

// Each row makes one call to adjustTextForContext, with the two option flags packed in the same
// order as the row, smartSpacing then autoCapitalize.
TEST_P(AdjustTextForContextTest, Adjusts) {
    const auto& c = GetParam();
    const auto adjusted = AXInsert::adjustTextForContext(c.text, c.preceding, c.atStart,
                                                         AXInsert::Options{c.smartSpacing, c.autoCapitalize});
    // The UTF-8 comparison reports a mismatch as readable text; the UTF-16 comparison that follows
    // also catches differences the conversion hides, since an unpaired surrogate becomes U+FFFD in
    // UTF-8.
    EXPECT_EQ(UnicodeText::toUTF8(adjusted), UnicodeText::toUTF8(c.expected));
    EXPECT_EQ(adjusted, c.expected);
}

// Named values for the bool fields keep each positional row readable and stop two flags from being
// swapped unnoticed.
constexpr bool start = true, notStart = false, spacing = true, noSpacing = false, capitals = true, noCapitals = false;

// Capitalisation rows expect a capital only at the start or after a sentence end (., ! or ?) plus
// optional white space such as a newline, a no-break space or an ideographic space. A comma, bare
// spaces or empty text give no capital. Only the first cluster changes and it takes the full
// uppercase mapping, so "ßtraße" becomes "SStraße" and the fi ligature becomes "FI". Titlecase ǅ,
// digits, uncased scripts and emoji stay as they are. A full stop carrying a combining mark, or an
// ideographic full stop, ends no sentence.
INSTANTIATE_TEST_SUITE_P(
    Capitalisation, AdjustTextForContextTest,
    ::testing::Values(
        AdjustCase{"atStart", u"hello", u"", start, noSpacing, capitals, u"Hello"},
        AdjustCase{"atStartDespitePreceding", u"hello", u"abc", start, noSpacing, capitals, u"Hello"},
        AdjustCase{"afterFullStopAndSpace", u"hello", u"ok. ", notStart, noSpacing, capitals, u"Hello"},
        AdjustCase{"afterDotSpace", u"hello", u". ", notStart, noSpacing, capitals, u"Hello"},
        AdjustCase{"afterExclamation", u"hello", u"x!", notStart, noSpacing, capitals, u"Hello"},
        AdjustCase{"afterQuestionAndLineBreak", u"hello", u"?\n", notStart, noSpacing, capitals, u"Hello"},
        AdjustCase{"afterQuestionAndNoBreakSpace", u"hello", u"?\u00A0", notStart, noSpacing, capitals, u"Hello"},
        AdjustCase{"afterComma", u"hello", u"ok, ", notStart, noSpacing, capitals, u"hello"},
        AdjustCase{"afterOnlySpaces", u"hello", u"   ", notStart, noSpacing, capitals, u"hello"},
        AdjustCase{"afterNothing", u"hello", u"", notStart, noSpacing, capitals, u"hello"},
        AdjustCase{"optionOff", u"hello", u"", start, noSpacing, noCapitals, u"hello"},
        AdjustCase{"digitFirst", u"1st", u"", start, noSpacing, capitals, u"1st"},
        AdjustCase{"alreadyUpper", u"Hello", u"", start, noSpacing, capitals, u"Hello"},
        AdjustCase{"sharpS", u"\u00DF", u"", start, noSpacing, capitals, u"SS"},
        AdjustCase{"sharpSWord", u"\u00DFtra\u00DFe", u"", start, noSpacing, capitals, u"SStra\u00DFe"},
        AdjustCase{"ligature", u"\uFB01ne", u"", start, noSpacing, capitals, u"FIne"},
        AdjustCase{"apostropheN", u"\u0149", u"", start, noSpacing, capitals, u"\u02BCN"},
        AdjustCase{"precomposedAccent", u"\u00E9cole", u"", start, noSpacing, capitals, u"\u00C9cole"},
        AdjustCase{"combiningAccentStaysWithItsLetter", u"e\u0301cole", u"", start, noSpacing, capitals,
                   u"E\u0301cole"},
        AdjustCase{"greek", u"\u03C9\u03C1\u03B1", u"", start, noSpacing, capitals, u"\u03A9\u03C1\u03B1"},
        AdjustCase{"titlecaseDigraphIsNotLowercase", u"\u01C5emal", u"", start, noSpacing, capitals, u"\u01C5emal"},
        AdjustCase{"uncasedScript", u"\u65E5\u672C", u"", start, noSpacing, capitals, u"\u65E5\u672C"},
        AdjustCase{"emoji", u"\U0001F600 hi", u"", start, noSpacing, capitals, u"\U0001F600 hi"},
        AdjustCase{"emptyText", u"", u"", start, noSpacing, capitals, u""},
        AdjustCase{"fullStopWithCombiningMarkIsNoSentenceEnd", u"hello", u".\u0301", notStart, noSpacing, capitals,
                   u"hello"},
        AdjustCase{"ideographicFullStopIsNoSentenceEnd", u"hello", u"\u3002", notStart, noSpacing, capitals, u"hello"},
        AdjustCase{"sentenceEndBeforeIdeographicSpace", u"hello", u"!\u3000", notStart, noSpacing, capitals, u"Hello"}),
    testsupport::caseName);

// Smart-spacing rows add one space only when preceding ends in a non-space cluster that is not an
// opener (( [ { " ' and the left curly quotes), and text does not begin with white space or
// closing punctuation (, . ; : ! ? ) ] } and U+037E). Whole clusters are judged, so a comma with a
// combining mark still gets a space, while a space with a combining mark counts as a space. An
// emoji or a ZWJ sequence counts as one word character.
INSTANTIATE_TEST_SUITE_P(
    SmartSpacing, AdjustTextForContextTest,
    ::testing::Values(
        AdjustCase{"afterWord", u"next", u"word", notStart, spacing, noCapitals, u" next"},
        AdjustCase{"afterSpace", u"next", u"word ", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterNothing", u"next", u"", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"optionOff", u"next", u"word", notStart, noSpacing, noCapitals, u"next"},
        AdjustCase{"afterLineBreak", u"next", u"a\n", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterCarriageReturnLineFeed", u"next", u"a\r\n", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterNoBreakSpace", u"next", u"a\u00A0", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterParenthesis", u"next", u"(", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterBracket", u"next", u"a[", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterBrace", u"next", u"a{", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterQuote", u"next", u"a\"", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterApostrophe", u"next", u"a'", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterLeftDoubleQuote", u"next", u"a\u201C", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterLeftSingleQuote", u"next", u"a\u2018", notStart, spacing, noCapitals, u"next"},
        AdjustCase{"afterRightDoubleQuote", u"next", u"a\u201D", notStart, spacing, noCapitals, u" next"},
        AdjustCase{"afterClosingParenthesis", u"next", u"a)", notStart, spacing, noCapitals, u" next"},
        AdjustCase{"beforeComma", u", and", u"word", notStart, spacing, noCapitals, u", and"},
        AdjustCase{"beforeFullStop", u".", u"word", notStart, spacing, noCapitals, u"."},
        AdjustCase{"beforeSemicolon", u";", u"word", notStart, spacing, noCapitals, u";"},
        AdjustCase{"beforeGreekQuestionMarkWhichIsASemicolon", u"\u037E", u"word", notStart, spacing, noCapitals,
                   u"\u037E"},
        AdjustCase{"beforeColon", u": x", u"word", notStart, spacing, noCapitals, u": x"},
        AdjustCase{"beforeExclamation", u"!", u"word", notStart, spacing, noCapitals, u"!"},
        AdjustCase{"beforeQuestion", u"?", u"word", notStart, spacing, noCapitals, u"?"},
        AdjustCase{"beforeClosingParenthesis", u")", u"word", notStart, spacing, noCapitals, u")"},
        AdjustCase{"beforeClosingBracket", u"]", u"word", notStart, spacing, noCapitals, u"]"},
        AdjustCase{"beforeClosingBrace", u"}", u"word", notStart, spacing, noCapitals, u"}"},
        AdjustCase{"beforeOpeningParenthesis", u"(x)", u"word", notStart, spacing, noCapitals, u" (x)"},
        AdjustCase{"beforeCommaWithCombiningMark", u",\u0301", u"word", notStart, spacing, noCapitals, u" ,\u0301"},
        AdjustCase{"beforeSpace", u" next", u"word", notStart, spacing, noCapitals, u" next"},
        AdjustCase{"beforeTab", u"\tnext", u"word", notStart, spacing, noCapitals, u"\tnext"},
        AdjustCase{"afterEmoji", u"next", u"\U0001F600", notStart, spacing, noCapitals, u" next"},
        AdjustCase{"afterFamilyEmoji", u"next", u"\U0001F468\u200D\U0001F469", notStart, spacing, noCapitals, u" next"},
        AdjustCase{"afterCombinedLetter", u"next", u"e\u0301", notStart, spacing, noCapitals, u" next"},
        AdjustCase{"afterSpaceWithCombiningMarkCountsAsSpace", u"next", u"a \u0301", notStart, spacing, noCapitals,
                   u"next"}),
    testsupport::caseName);

// With both options on, "end." gives " Next": the sentence end triggers the capital and the
// missing space triggers the space. Before ", ok" neither applies, because the first cluster is no
// letter and a comma takes no space.
INSTANTIATE_TEST_SUITE_P(
    Both, AdjustTextForContextTest,
    ::testing::Values(AdjustCase{"afterSentenceEnd", u"next", u"end.", notStart, spacing, capitals, u" Next"},
                      AdjustCase{"afterSentenceEndAndSpace", u"next", u"d. ", notStart, spacing, capitals, u"Next"},
                      AdjustCase{"afterWord", u"next", u"end", notStart, spacing, capitals, u" next"},
                      AdjustCase{"atStartAfterNothing", u"\u00DF", u"", start, spacing, capitals, u"SS"},
                      AdjustCase{"afterQuestionBeforeComma", u", ok", u"?", notStart, spacing, capitals, u", ok"}),
    testsupport::caseName);

// --- Unicode helpers --------------------------------------------------------------------------

TEST(UnicodeTextTest, GraphemeClusters) {
    EXPECT_EQ(UnicodeText::graphemeClusters(u"ae\u0301\U0001F600\r\n"),
              (std::vector<std::u16string>{u"a", u"e\u0301", u"\U0001F600", u"\r\n"}));
    // Empty input yields no clusters rather than one empty cluster, while firstGraphemeCluster of
    // empty input returns an empty string.
    EXPECT_TRUE(UnicodeText::graphemeClusters(u"").empty());
    EXPECT_EQ(UnicodeText::firstGraphemeCluster(u"e\u0301x"), u"e\u0301");
    EXPECT_EQ(UnicodeText::firstGraphemeCluster(u""), u"");
}

TEST(UnicodeTextTest, ConversionsReplaceIllFormedInput) {
    // Well-formed UTF-8 decodes as usual; the stray 0xFF byte becomes one U+FFFD, so no input is
    // dropped or rejected.
    EXPECT_EQ(UnicodeText::toUTF16("a\xC3\xA9"), u"a\u00E9");
    EXPECT_EQ(UnicodeText::toUTF16("a\xFF"), u"a\uFFFD");
    // A lone high surrogate cannot be encoded, so it comes out as the three-byte UTF-8 form of
    // U+FFFD.
    EXPECT_EQ(UnicodeText::toUTF8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(UnicodeTextTest, TrimsWhiteSpaceOnly) {
    // Both ends are trimmed by Unicode White_Space, which includes the no-break space and the line
    // separator U+2028, while the space inside "x y" stays.
    EXPECT_EQ(UnicodeText::trimWhitespace(" \t\n\u00A0x y\u2028\r"), "x y");
    EXPECT_EQ(UnicodeText::trimWhitespace("\u200Bx"), "\u200Bx");  // a zero-width space is no White_Space
    // Text made only of white space trims to an empty string.
    EXPECT_EQ(UnicodeText::trimWhitespace("   "), "");
}

}  // namespace
}  // namespace TextDropHelper::testing
