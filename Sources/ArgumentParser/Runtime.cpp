// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/Runtime.h"

#include "PosixIO/PosixIO.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace ArgumentParser {

namespace {

// Writes nothing for empty text, and flushes so that a message reaches the stream before the
// process exits; write and flush results are ignored.
void writeAll(std::FILE* stream, const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The errno value is kept as the error's code, and what() carries this message together with the
// generic category's text for that code.
std::system_error outputError(int errorNumber) {
    return std::system_error(errorNumber, std::generic_category(), "Cannot write to standard output");
}

// The program's last word when its output could not be written.
int outputFailure(const std::system_error& error) {
    // Always returns status 1, so a program whose output was lost never reports success.
    writeAll(stderr, std::string("Error: ") + error.what() + "\n");
    return 1;
}

}  // namespace

void writeStandardOutput(const std::string& text) {
    // Whatever stdio holds goes first, to keep the order. A reader that closed its end of the
    // pipe wants no more: that is no error.
    if (std::fflush(stdout) != 0 && errno != EPIPE) throw outputError(errno);
    // errno is read straight after each failing call, before anything else can change it.
    if (!PalavoxAPI::writeAll(STDOUT_FILENO, text) && errno != EPIPE) throw outputError(errno);
}

// For example, COLUMNS="120" gives 120; "0", "abc" or "+40" fall through to the terminal width;
// with no usable terminal width either, the result is 80.
std::size_t columnsFrom(const std::optional<std::string>& columnsVariable, std::optional<std::size_t> terminalWidth) {
    if (columnsVariable) {
        const auto number = parseInteger(*columnsVariable);
        if (number && *number > 0 && (*columnsVariable)[0] != '+') return static_cast<std::size_t>(*number);
    }
    if (terminalWidth && *terminalWidth > 0) return *terminalWidth;
    return 80;
}

std::size_t terminalColumns() {
    std::optional<std::string> variable;
    if (const char* value = std::getenv("COLUMNS")) variable = value;
    std::optional<std::size_t> terminalWidth;
    winsize size{};
    // The ioctl fails when standard output is a pipe or a file, so the width is then left to
    // COLUMNS or the default.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) terminalWidth = size.ws_col;
    return columnsFrom(variable, terminalWidth);
}

ParseSettings processParseSettings() { return ParseSettings{terminalColumns()}; }

std::vector<std::string> argumentsFrom(int argc, const char* const* argv) {
    std::vector<std::string> words;
    // Starts at 1 to skip argv[0], the program name.
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    return words;
}

// When standard output fails, the outcome's error text is dropped and only the one error line is
// written, with status 1.
int emit(const Outcome& outcome, const TerminalText& terminalText) {
    try {
        writeStandardOutput(outcome.standardOutput);
    } catch (const std::system_error& error) {
        return outputFailure(error);
    }
    // terminalText is used only when there is error text and standard error is a terminal.
    if (terminalText && !outcome.standardError.empty() && ::isatty(STDERR_FILENO) == 1) {
        writeAll(stderr, terminalText(outcome.standardError));
    } else {
        writeAll(stderr, outcome.standardError);
    }
    return outcome.exitCode;
}

int runMain(const Command& root, int argc, const char* const* argv, const std::function<void(const Invocation&)>& run,
            const TerminalText& terminalText) {
    auto result = parse(root, argumentsFrom(argc, argv), processParseSettings());
    if (auto* outcome = std::get_if<Outcome>(&result)) return emit(*outcome, terminalText);
    const auto& invocation = std::get<Invocation>(result);
    try {
        run(invocation);
    } catch (...) {
        // Any exception from the run step, ExitCode and ValidationError included, is turned into
        // text and a status by outcomeForFailure.
        return emit(outcomeForFailure(invocation.commandStack, std::current_exception()), terminalText);
    }
    // Output the run step left in stdio's buffer is written here, so a write failure at this point
    // still turns a successful run into status 1.
    if (std::fflush(stdout) != 0 && errno != EPIPE) {
        return outputFailure(outputError(errno));
    }
    return 0;
}

int runMain(const Command& root, int argc, const char* const* argv, const TerminalText& terminalText) {
    return runMain(
        root, argc, argv,
        [](const Invocation& invocation) {
            const RunStep& step = invocation.command().run;
            // Thrown inside the run callback, so the catch in the other runMain reports it as an
            // ordinary failure with status 1.
            if (!step) throw std::logic_error("No run step for \"" + invocation.pathString() + "\".");
            step(invocation.values);
        },
        terminalText);
}

namespace {

// Depth-first, each command before its subcommands; the root's path is "", so its children's paths
// are just their names with no leading space.
void collectWithoutRunStep(const Command& command, const std::string& path, std::vector<std::string>& paths) {
    if (command.runs() && !command.run) paths.push_back(path);
    for (const auto* subcommand : command.subcommands()) {
        collectWithoutRunStep(*subcommand, path.empty() ? subcommand->name : path + " " + subcommand->name, paths);
    }
}

}  // namespace

std::vector<std::string> commandsWithoutRunStep(const Command& root) {
    std::vector<std::string> paths;
    collectWithoutRunStep(root, "", paths);
    return paths;
}

}  // namespace ArgumentParser
