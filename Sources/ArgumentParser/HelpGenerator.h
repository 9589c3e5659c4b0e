// SPDX-License-Identifier: Apache-2.0
#pragma once

// Help text, usage lines and the labels that help and error messages share.

#include "ArgumentParser/Declarations.h"

#include <string>
#include <vector>

namespace ArgumentParser {

// Root first, selected command last.
using CommandStack = std::vector<const Command*>;

// "palavox stt list"
std::string commandPath(const CommandStack& stack);

// "palavox transcribe [<file>] [--id <id>] ..." (no "USAGE: " prefix, not wrapped).
std::string usageLine(const CommandStack& stack);

// The full help of the last command of the stack, lines wrapped to `columns`, ending in a newline.
std::string helpText(const CommandStack& stack, std::size_t columns);

// The version "--version" prints for this stack: the nearest one up from the selected command.
std::string versionFor(const CommandStack& stack);

// Names an argument in messages: "<id>", "--format <format>", "--json".
std::string synopsis(const Argument& argument);
// The left column of the argument's help row: "-o, --output <output>", "--persist/--no-persist".
std::string helpLabel(const Argument& argument);
// Help text with allowed values and default appended: "... (values: a, b; default: a)".
std::string helpWithDetails(const Argument& argument);

// Built-in names every command understands.
inline constexpr const char* helpAbstract = "Show help information.";
inline constexpr const char* versionAbstract = "Show the version.";
inline constexpr const char* completionOptionName = "generate-completion-script";
inline constexpr const char* dumpHelpOptionName = "experimental-dump-help";

}  // namespace ArgumentParser
