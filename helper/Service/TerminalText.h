// SPDX-License-Identifier: Apache-2.0
#pragma once
// The helper's messages made safe to show on a terminal: they carry text it was given, such as an
// argument or the socket folder's path.

#include <string>
#include <string_view>

namespace TextDropHelper::TerminalText {

// The text with its control characters shown the way `cat -v` writes them, so that it cannot move
// the cursor, clear the screen or reach the clipboard: C0 characters as "^@" to "^_" (ESC is
// "^["), DEL as "^?", and C1 characters (U+0080 to U+009F, or a lone byte 0x80 to 0x9F outside a
// valid UTF-8 sequence) as "M-^@" to "M-^_". Line feed and tab stay, and so does a carriage return
// right before a line feed; any other carriage return becomes "^M". Everything else is kept byte
// for byte, malformed UTF-8 included.
std::string visibleControls(std::string_view text);

}  // namespace TextDropHelper::TerminalText
