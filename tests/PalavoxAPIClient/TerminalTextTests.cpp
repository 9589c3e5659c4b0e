// SPDX-License-Identifier: Apache-2.0
// Control characters made visible for a terminal, and everything else left alone: the one rule
// palavox, its stand-in and TextDropHelper show text by.

#include "VisibleControls.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using TextRules::visibleCellControls;
using TextRules::visibleControls;
using testsupport::operator<<;
using testsupport::TextCase;

class VisibleControls : public ::testing::TestWithParam<TextCase> {};

TEST_P(VisibleControls, ShowsWhatATerminalWouldObey) {
    const auto& c = GetParam();
    EXPECT_EQ(visibleControls(c.text), c.expected);
    // A second pass finds nothing left to change.
    EXPECT_EQ(visibleControls(c.expected), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleControls,
    ::testing::Values(
        // What stays as it is.
        TextCase{"Empty", "", ""}, TextCase{"PlainASCII", "Weekly sync: 10 items ~ ok!", "Weekly sync: 10 items ~ ok!"},
        TextCase{"LineFeedAndTabStay", "a\tb\nc\n", "a\tb\nc\n"},
        TextCase{"LineFeedAndTabWithoutAFinalLineFeed", "a\tb\nc", "a\tb\nc"},
        TextCase{"PathWithLetters", "/tmp/palavox-0 ü €", "/tmp/palavox-0 ü €"},
        TextCase{"NonBreakingSpaceStays", "a\u00a0b", "a\u00a0b"},
        TextCase{"FirstCharacterPastC1", "\xc2\xa0", "\xc2\xa0"},
        TextCase{"LettersStay", "Caf\u00e9 \u00fc\u00df \u65e5\u672c \U0001F600",
                 "Caf\u00e9 \u00fc\u00df \u65e5\u672c \U0001F600"},
        TextCase{"BoxDrawingStays", "\u250c\u2500\u2510", "\u250c\u2500\u2510"},
        // C0 characters and DEL.
        TextCase{"ClipboardWrite", "x\x1b]52;c;aGVsbG8=\x07y", "x^[]52;c;aGVsbG8=^Gy"},
        TextCase{"ClearScreen", "\x1b[2Jgone", "^[[2Jgone"}, TextCase{"EscapeSequenceMidText", "a\x1b[2Jb", "a^[[2Jb"},
        TextCase{"Nul", std::string("a\0b", 3), "a^@b"}, TextCase{"NulAndBell", std::string("\0\a", 2), "^@^G"},
        TextCase{"EveryOtherC0", "\x01\x08\x0b\x0c\x0e\x1a\x1c\x1f", "^A^H^K^L^N^Z^\\^_"},
        TextCase{"Delete", "a\x7f", "a^?"}, TextCase{"DeleteAlone", "\x7f", "^?"},
        // Carriage returns: only one right before a line feed stays.
        TextCase{"LoneCarriageReturn", "safe\rEVIL", "safe^MEVIL"},
        TextCase{"CarriageReturnAtTheEnd", "line\r", "line^M"},
        TextCase{"CarriageReturnsInsideAndAtTheEnd", "a\rb\r", "a^Mb^M"},
        TextCase{"CarriageReturnLineFeedStays", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        TextCase{"CarriageReturnLineFeedAtTheEnd", "a\r\n", "a\r\n"},
        TextCase{"TwoCarriageReturnsBeforeALineFeed", "a\r\r\n", "a^M\r\n"},
        // C1 characters, as characters and as lone bytes.
        TextCase{"C1ControlSequenceIntroducer", "\u009b2J", "M-^[2J"},
        TextCase{"C1FirstAndLast", "\u0080\u009f", "M-^@M-^_"},
        TextCase{"C1CharactersAmongText", "\u009b2J\u0080\u009f", "M-^[2JM-^@M-^_"},
        TextCase{"LoneC1Byte", std::string("a\x9b") + "2J", "aM-^[2J"}, TextCase{"LoneC1Bytes", "\x9b\x80", "M-^[M-^@"},
        // Malformed UTF-8: kept, but for the C1 bytes in it.
        TextCase{"LoneHighByteStays", "a\xff\xa0z", "a\xff\xa0z"},
        TextCase{"OtherMalformedBytesStay", "\xff\xc3(\xe2(", "\xff\xc3(\xe2("},
        TextCase{"TruncatedSequenceThenC1Byte", std::string("\xe2\x80") + "A\x85", "\xe2M-^@AM-^E"},
        TextCase{"CutSequenceEndingInAC1Byte", "\xe2\x82", "\xe2M-^B"},
        TextCase{"OverlongFormIsNoLetter", "\xe0\x82\x9b", "\xe0M-^BM-^["},
        TextCase{"SurrogateIsNoLetter", "\xed\xa0\x80", "\xed\xa0M-^@"}),
    testsupport::caseName);

// A table cell: a tab would jump past the column's rule, so it is shown too; the rest is as above.
class VisibleCellControls : public ::testing::TestWithParam<TextCase> {};

TEST_P(VisibleCellControls, ShowsTabsAsWell) {
    const auto& c = GetParam();
    EXPECT_EQ(visibleCellControls(c.text), c.expected);
    EXPECT_EQ(visibleCellControls(c.expected), c.expected);
    EXPECT_EQ(visibleControls(c.expected), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VisibleCellControls,
                         ::testing::Values(TextCase{"Empty", "", ""}, TextCase{"Tab", "a\tb", "a^Ib"},
                                           TextCase{"TabsOnly", "\t\t", "^I^I"},
                                           TextCase{"TabAmongOthers", "\x1b[2J\tx\x7f\u009b", "^[[2J^Ix^?M-^["},
                                           TextCase{"LineFeedStays", "a\nb\r\n", "a\nb\r\n"},
                                           TextCase{"LettersStay", "Caf\u00e9\t\u65e5", "Caf\u00e9^I\u65e5"}),
                         testsupport::caseName);

}  // namespace
