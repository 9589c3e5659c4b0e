// SPDX-License-Identifier: Apache-2.0
#include "support/NamedCase.h"

#include "Service/TerminalText.h"

#include <gtest/gtest.h>

namespace TextDropHelper::testing {
namespace {

using testsupport::TextCase;

class TerminalTextTest : public ::testing::TestWithParam<TextCase> {};

// Each case is checked twice. The first check maps its text to the expected display. The second
// feeds the expected display back in and requires it to come out unchanged, so the mapping is
// idempotent.
TEST_P(TerminalTextTest, ShowsControlCharactersTheWayCatDoes) {
    EXPECT_EQ(TerminalText::visibleControls(GetParam().text), GetParam().expected);
    // What is shown is shown again as it is.
    EXPECT_EQ(TerminalText::visibleControls(GetParam().expected), GetParam().expected);
}

// The cases cover C0 controls and DEL, shown with a caret. Tab, line feed and a carriage return
// directly before a line feed stay as they are, but a lone carriage return is shown. C1 controls
// are shown with an M- prefix, whether they arrive as two-byte UTF-8 characters or as lone bytes.
// Other malformed bytes pass through untouched. A sequence cut short after its lead byte keeps the
// lead but shows a following C1-range byte.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalTextTest,
                         ::testing::Values(TextCase{"plain", "/tmp/palavox-0 ü €", "/tmp/palavox-0 ü €"},
                                           TextCase{"escapeSequence", "a\x1b[2Jb", "a^[[2Jb"},
                                           TextCase{"nulAndBell", std::string("\0\a", 2), "^@^G"},
                                           TextCase{"delete", "\x7f", "^?"},
                                           TextCase{"lineFeedAndTabStay", "a\tb\nc", "a\tb\nc"},
                                           TextCase{"carriageReturnBeforeLineFeedStays", "a\r\n", "a\r\n"},
                                           TextCase{"loneCarriageReturn", "a\rb\r", "a^Mb^M"},
                                           TextCase{"c1Characters",
                                                    "\xc2\x9b"
                                                    "2J\xc2\x80\xc2\x9f",
                                                    "M-^[2JM-^@M-^_"},
                                           TextCase{"loneC1Bytes", "\x9b\x80", "M-^[M-^@"},
                                           TextCase{"otherMalformedBytesStay", "\xff\xc3(\xe2(", "\xff\xc3(\xe2("},
                                           TextCase{"cutSequenceEndingInAC1Byte", "\xe2\x82", "\xe2M-^B"},
                                           TextCase{"firstCharacterPastC1", "\xc2\xa0", "\xc2\xa0"}),
                         testsupport::caseName);

}  // namespace
}  // namespace TextDropHelper::testing
