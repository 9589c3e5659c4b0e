// SPDX-License-Identifier: Apache-2.0
// Fuzzes the command-line parser over the real palavox command tree (the command line's own
// declarations and validation steps). The first input byte is the terminal width for help text
// (0: 80 columns); the rest are the words after the program name, separated by NUL bytes.
// parse() must not throw; a selected command must be one with a run step, and every declared
// argument must read back; printed outcomes must be help/version/completion text (status 0, on
// standard output) or a usage error (status 64, "Error: " on standard error).

#include "FuzzSupport.h"

#include "ArgumentParser/ArgumentParser.h"
#include "Palavox.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzzsupport::require;

struct Tree {
    ArgumentParser::Command root;

    Tree() : root(Palavox::rootCommand()) {
        for (const auto& path : ArgumentParser::commandsWithoutRunStep(root)) {
            require(false, "a command that runs has no run step: " + path);
        }
    }
};

void checkInvocation(const Tree& tree, const ArgumentParser::Invocation& invocation) {
    const auto& command = invocation.command();
    require(command.runs(), "a command without a run step was selected: " + invocation.pathString());
    require(static_cast<bool>(command.run), "the selected command has no run step: " + invocation.pathString());
    for (const auto& argument : command.arguments) {
        const auto& values = invocation.values;
        (void)values.isGiven(argument.key);
        switch (argument.kind) {
            case ArgumentParser::ArgumentKind::flag:
            case ArgumentParser::ArgumentKind::flagPair: (void)values.flag(argument.key); break;
            case ArgumentParser::ArgumentKind::positional:
            case ArgumentParser::ArgumentKind::option: {
                const auto text = values.text(argument.key);
                if (argument.valueKind == ArgumentParser::ValueKind::integer) {
                    const auto number = values.integer(argument.key);
                    require(number.has_value() == text.has_value(),
                            "integer argument " + argument.key + " read back inconsistently");
                }
                if (text && !argument.allowedValues.empty()) {
                    bool allowed = false;
                    for (const auto& value : argument.allowedValues) allowed = allowed || value == *text;
                    require(allowed, "argument " + argument.key + " took a value outside its list: " + *text);
                }
                if (argument.isRequired && !argument.defaultValue) {
                    require(text.has_value(), "required argument " + argument.key + " missing from a parse");
                }
                break;
            }
        }
    }
}

void checkOutcome(const ArgumentParser::Outcome& outcome) {
    if (outcome.exitCode == 0) {
        require(!outcome.standardOutput.empty() && outcome.standardError.empty(),
                "a printed outcome with status 0 is not standard output alone");
        return;
    }
    require(outcome.exitCode == ArgumentParser::usageErrorExitCode,
            "unexpected exit status " + std::to_string(outcome.exitCode) + ": " + outcome.standardError);
    require(outcome.standardOutput.empty() && outcome.standardError.starts_with("Error: "),
            "a usage error is not an \"Error: \" message on standard error: " + outcome.standardError);
}

// A fresh tree declares its commands only as the words need them; the outcome must be the one the
// fully declared tree gives.
void checkSameOnDemand(const ArgumentParser::ParseResult& expected, const std::vector<std::string>& words,
                       const ArgumentParser::ParseSettings& settings) {
    const auto root = Palavox::rootCommand();
    const auto result = ArgumentParser::parse(root, words, settings);
    require(result.index() == expected.index(), "a tree declared on demand selects differently");
    if (const auto* outcome = std::get_if<ArgumentParser::Outcome>(&expected)) {
        const auto& actual = std::get<ArgumentParser::Outcome>(result);
        require(actual.standardOutput == outcome->standardOutput && actual.standardError == outcome->standardError &&
                    actual.exitCode == outcome->exitCode,
                "a tree declared on demand prints differently");
    } else {
        require(std::get<ArgumentParser::Invocation>(result).pathString() ==
                    std::get<ArgumentParser::Invocation>(expected).pathString(),
                "a tree declared on demand selects another command");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Tree tree;
    if (size == 0) return 0;

    ArgumentParser::ParseSettings settings;
    settings.columns = data[0] == 0 ? 80 : data[0];
    std::vector<std::string> words;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t start = 0;
    while (start <= rest.size() && !rest.empty()) {
        const std::size_t end = rest.find('\0', start);
        words.emplace_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    const auto result = ArgumentParser::parse(tree.root, words, settings);
    if (const auto* invocation = std::get_if<ArgumentParser::Invocation>(&result)) {
        checkInvocation(tree, *invocation);
    } else {
        checkOutcome(std::get<ArgumentParser::Outcome>(result));
    }
    checkSameOnDemand(result, words, settings);
    return 0;
}
