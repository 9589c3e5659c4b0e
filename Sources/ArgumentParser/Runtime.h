// SPDX-License-Identifier: Apache-2.0
#pragma once

// The thin layer between the parser and the process: terminal width, printing outcomes, and a
// ready-made main for synchronous run steps.

#include "ArgumentParser/Parser.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArgumentParser {

// Width for help text: COLUMNS when it holds a positive number, else the terminal's width,
// else 80.
std::size_t columnsFrom(const std::optional<std::string>& columnsVariable, std::optional<std::size_t> terminalWidth);
// The same, from this process's environment and standard output.
std::size_t terminalColumns();

// Settings for parse() taken from the process (the terminal width).
ParseSettings processParseSettings();

// The words after the program name.
std::vector<std::string> argumentsFrom(int argc, const char* const* argv);

// Writes the whole text to standard output, after anything stdio still holds for it. A failed
// write throws std::system_error ("Cannot write to standard output: <cause>"); a closed pipe
// (EPIPE) is no error: the reader has gone.
void writeStandardOutput(const std::string& text);

// How the program shows a text on a terminal. Messages echo the words they were given (an
// unexpected argument, a value out of range), and a word can hold control characters (a file
// name with ESC in it) that a terminal would act on; the program passes the rule its other
// output follows. Empty: text is written as it is.
using TerminalText = std::function<std::string(std::string_view)>;

// Writes the outcome's texts to standard output and standard error; returns its exit status, or 1
// after one error line when standard output cannot be written. Standard error, when it is a
// terminal, gets the error text through `terminalText`; a pipe or a file gets every byte.
int emit(const Outcome& outcome, const TerminalText& terminalText = {});

// Parses argv, then calls `run` for the selected command and maps its failures (ExitCode,
// ValidationError, other exceptions) to output and status. Returns the process exit status.
int runMain(const Command& root, int argc, const char* const* argv, const std::function<void(const Invocation&)>& run,
            const TerminalText& terminalText = {});

// The same, calling the selected command's own run step (Command::run). A selected command that
// runs but has none is a fault of the tree and fails like a run step would, with status 1:
// "Error: No run step for \"<path>\"."
int runMain(const Command& root, int argc, const char* const* argv, const TerminalText& terminalText = {});

// The paths ("stt list"; "" for the root) of the commands that run (Command::runs()) but have no
// run step, in declaration order. Empty for a tree that runMain can run whatever the words.
std::vector<std::string> commandsWithoutRunStep(const Command& root);

}  // namespace ArgumentParser
