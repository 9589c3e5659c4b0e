// SPDX-License-Identifier: Apache-2.0
#pragma once

// Parsing a command line against a command tree. The parser does no I/O: it returns either the
// selected command with its values, or the text to print and the exit status.

#include "ArgumentParser/Declarations.h"
#include "ArgumentParser/HelpGenerator.h"
#include "ArgumentParser/ParsedValues.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace ArgumentParser {

inline constexpr int usageErrorExitCode = 64;  // EX_USAGE of sysexits.h

// The command the words selected and its parsed values. The stack points into the root Command
// given to parse(), which must outlive the invocation.
struct Invocation {
    CommandStack commandStack;
    ParsedValues values;

    [[nodiscard]] const Command& command() const { return *commandStack.back(); }
    // Names below the root: {"stt", "list"}; empty for the root itself.
    [[nodiscard]] std::vector<std::string> path() const;
    // The same names joined by spaces: "stt list".
    [[nodiscard]] std::string pathString() const;
};

// Something to print instead of running a command: help, a version, a completion script, an error.
struct Outcome {
    std::string standardOutput;
    std::string standardError;
    int exitCode = 0;
};

struct ParseSettings {
    std::size_t columns = 80;  // width help text is wrapped to
};

using ParseResult = std::variant<Invocation, Outcome>;

// Parses the words after the program name.
ParseResult parse(const Command& root, const std::vector<std::string>& arguments, const ParseSettings& settings = {});

// Thrown from a run step to end the program with this status, printing nothing.
class ExitCode : public std::exception {
  public:
    explicit ExitCode(int code) : code_(code) {}
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] const char* what() const noexcept override { return "exit code"; }

  private:
    int code_;
};

// Thrown from a validate or run step: a usage error with this message (exit status 64).
class ValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What to print and which status to exit with when a command's step failed with `failure`:
// ExitCode ends silently, ValidationError is a usage error, anything else is "Error: " and its
// description with status 1.
Outcome outcomeForFailure(const CommandStack& stack, std::exception_ptr failure);

// "Error: <message>", the usage line and a hint to "--help", with status 64.
Outcome usageErrorOutcome(const CommandStack& stack, const std::string& message, const Argument* helpFor = nullptr);

}  // namespace ArgumentParser
