// SPDX-License-Identifier: Apache-2.0
// Control characters made visible for a terminal, and everything else left alone.

#include "PalavoxAPIClient/TerminalText.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using PalavoxAPI::visibleCellControls;
using PalavoxAPI::visibleControls;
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
    ::testing::Values(TextCase{"Empty", "", ""},
                      TextCase{"PlainASCII", "Weekly sync: 10 items ~ ok!", "Weekly sync: 10 items ~ ok!"},
                      TextCase{"LineFeedAndTabStay", "a\tb\nc\n", "a\tb\nc\n"},
                      TextCase{"ClipboardWrite", "x\x1b]52;c;aGVsbG8=\x07y", "x^[]52;c;aGVsbG8=^Gy"},
                      TextCase{"ClearScreen", "\x1b[2Jgone", "^[[2Jgone"},
                      TextCase{"Nul", std::string("a\0b", 3), "a^@b"},
                      TextCase{"EveryOtherC0", "\x01\x08\x0b\x0c\x0e\x1a\x1c\x1f", "^A^H^K^L^N^Z^\\^_"},
                      TextCase{"Delete", "a\x7f", "a^?"}, TextCase{"LoneCarriageReturn", "safe\rEVIL", "safe^MEVIL"},
                      TextCase{"CarriageReturnAtTheEnd", "line\r", "line^M"},
                      TextCase{"CarriageReturnLineFeedStays", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
                      TextCase{"TwoCarriageReturnsBeforeALineFeed", "a\r\r\n", "a^M\r\n"},
                      TextCase{"C1ControlSequenceIntroducer", "\u009b2J", "M-^[2J"},
                      TextCase{"C1FirstAndLast", "\u0080\u009f", "M-^@M-^_"},
                      TextCase{"NonBreakingSpaceStays", "a\u00a0b", "a\u00a0b"},
                      TextCase{"LettersStay", "Caf\u00e9 \u00fc\u00df \u65e5\u672c \U0001F600",
                               "Caf\u00e9 \u00fc\u00df \u65e5\u672c \U0001F600"},
                      TextCase{"BoxDrawingStays", "\u250c\u2500\u2510", "\u250c\u2500\u2510"},
                      TextCase{"LoneC1Byte",
                               "a\x9b"
                               "2J",
                               "aM-^[2J"},
                      TextCase{"LoneHighByteStays", "a\xff\xa0z", "a\xff\xa0z"},
                      TextCase{"TruncatedSequenceThenC1Byte",
                               "\xe2\x80"
                               "A\x85",
                               "\xe2M-^@AM-^E"},
                      TextCase{"OverlongFormIsNoLetter", "\xe0\x82\x9b", "\xe0M-^BM-^["},
                      TextCase{"SurrogateIsNoLetter", "\xed\xa0\x80", "\xed\xa0M-^@"}));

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
                                           TextCase{"LettersStay", "Caf\u00e9\t\u65e5", "Caf\u00e9^I\u65e5"}));

}  // namespace
