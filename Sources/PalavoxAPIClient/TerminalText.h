// SPDX-License-Identifier: Apache-2.0
#pragma once
// Text from the application made safe to show on a terminal.

#include <string>
#include <string_view>

namespace PalavoxAPI {

// The text with its control characters shown the way `cat -v` writes them, so that names and
// transcripts cannot move the cursor, clear the screen or reach the clipboard: C0 characters as
// "^@" to "^_" (ESC is "^["), DEL as "^?", and C1 characters (U+0080 to U+009F, or a lone byte
// 0x80 to 0x9F outside a valid UTF-8 sequence) as "M-^@" to "M-^_". Line feed and tab stay, and
// so does a carriage return right before a line feed; a carriage return anywhere else, which
// would let later text overwrite the line, becomes "^M". Everything else is kept byte for byte,
// including malformed UTF-8. Applying it twice changes nothing more.
std::string visibleControls(std::string_view text);

// visibleControls for a cell of a box-drawing table, where a tab would jump past the column's
// rule: tab is shown as "^I" too, as `cat -T` writes it. Line feeds still stay.
std::string visibleCellControls(std::string_view text);

}  // namespace PalavoxAPI
