// SPDX-License-Identifier: Apache-2.0
#pragma once

// A manual page in the man(7) macro language written from a command tree: the abstracts, usage
// lines, arguments and options that help prints, for every command, so page and program agree.

#include "ArgumentParser/Declarations.h"

#include <string>
#include <string_view>
#include <vector>

namespace ArgumentParser {

// A section the tree knows nothing about (ENVIRONMENT, FILES, EXIT STATUS, ...); its body is
// man(7) markup, with its text passed through roffText().
struct ManualSection {
    std::string title;
    std::string body;
};

struct ManualPageInfo {
    std::string section = "1";
    std::string source;       // footer, e.g. "palavox 1.39"
    std::string manualTitle;  // header, e.g. "User Commands"
    // What the program is, first in DESCRIPTION; empty: the root's discussion alone.
    std::string description;
    std::vector<ManualSection> sections;  // after COMMANDS, in this order
};

// The whole page for the tree under `root`: NAME, SYNOPSIS, DESCRIPTION, OPTIONS (the root's and
// the built-in ones), COMMANDS (every displayed command below the root, depth first, in help
// order), then the extra sections. Commands hidden from help stay out, as they do in help.
std::string manualPage(const Command& root, const ManualPageInfo& info);

// Text that reads the same in man(7): backslashes, minus signs and a leading dot or quote escaped,
// characters beyond ASCII as named glyphs, so the page needs no input encoding.
std::string roffText(std::string_view text);

}  // namespace ArgumentParser
