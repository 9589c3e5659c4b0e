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

struct VisibleCase {
    std::string name;
    std::string text;
    std::string shown;
};

class VisibleControls : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleControls, ShowsWhatATerminalWouldObey) {
    const auto& c = GetParam();
    EXPECT_EQ(visibleControls(c.text), c.shown);
    // A second pass finds nothing left to change.
    EXPECT_EQ(visibleControls(c.shown), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleControls,
    ::testing::Values(VisibleCase{"Empty", "", ""},
                      VisibleCase{"PlainASCII", "Weekly sync: 10 items ~ ok!", "Weekly sync: 10 items ~ ok!"},
                      VisibleCase{"LineFeedAndTabStay", "a\tb\nc\n", "a\tb\nc\n"},
                      VisibleCase{"ClipboardWrite", "x\x1b]52;c;aGVsbG8=\x07y", "x^[]52;c;aGVsbG8=^Gy"},
                      VisibleCase{"ClearScreen", "\x1b[2Jgone", "^[[2Jgone"},
                      VisibleCase{"Nul", std::string("a\0b", 3), "a^@b"},
                      VisibleCase{"EveryOtherC0", "\x01\x08\x0b\x0c\x0e\x1a\x1c\x1f", "^A^H^K^L^N^Z^\\^_"},
                      VisibleCase{"Delete", "a\x7f", "a^?"},
                      VisibleCase{"LoneCarriageReturn", "safe\rEVIL", "safe^MEVIL"},
                      VisibleCase{"CarriageReturnAtTheEnd", "line\r", "line^M"},
                      VisibleCase{"CarriageReturnLineFeedStays", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
                      VisibleCase{"TwoCarriageReturnsBeforeALineFeed", "a\r\r\n", "a^M\r\n"},
                      VisibleCase{"C1ControlSequenceIntroducer", "\u009b2J", "M-^[2J"},
                      VisibleCase{"C1FirstAndLast", "\u0080\u009f", "M-^@M-^_"},
                      VisibleCase{"NonBreakingSpaceStays", "a\u00a0b", "a\u00a0b"},
                      VisibleCase{"LettersStay", "Caf\u00e9 \u00fc\u00df \u65e5\u672c \U0001F600",
                                  "Caf\u00e9 \u00fc\u00df \u65e5\u672c \U0001F600"},
                      VisibleCase{"BoxDrawingStays", "\u250c\u2500\u2510", "\u250c\u2500\u2510"},
                      VisibleCase{"LoneC1Byte",
                                  "a\x9b"
                                  "2J",
                                  "aM-^[2J"},
                      VisibleCase{"LoneHighByteStays", "a\xff\xa0z", "a\xff\xa0z"},
                      VisibleCase{"TruncatedSequenceThenC1Byte",
                                  "\xe2\x80"
                                  "A\x85",
                                  "\xe2M-^@AM-^E"},
                      VisibleCase{"OverlongFormIsNoLetter", "\xe0\x82\x9b", "\xe0M-^BM-^["},
                      VisibleCase{"SurrogateIsNoLetter", "\xed\xa0\x80", "\xed\xa0M-^@"}));

// A table cell: a tab would jump past the column's rule, so it is shown too; the rest is as above.
class VisibleCellControls : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleCellControls, ShowsTabsAsWell) {
    const auto& c = GetParam();
    EXPECT_EQ(visibleCellControls(c.text), c.shown);
    EXPECT_EQ(visibleCellControls(c.shown), c.shown);
    EXPECT_EQ(visibleControls(c.shown), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, VisibleCellControls,
                         ::testing::Values(VisibleCase{"Empty", "", ""}, VisibleCase{"Tab", "a\tb", "a^Ib"},
                                           VisibleCase{"TabsOnly", "\t\t", "^I^I"},
                                           VisibleCase{"TabAmongOthers", "\x1b[2J\tx\x7f\u009b", "^[[2J^Ix^?M-^["},
                                           VisibleCase{"LineFeedStays", "a\nb\r\n", "a\nb\r\n"},
                                           VisibleCase{"LettersStay", "Caf\u00e9\t\u65e5", "Caf\u00e9^I\u65e5"}));

}  // namespace
