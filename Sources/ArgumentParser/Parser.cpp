// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/Parser.h"

#include "ArgumentParser/CompletionScripts.h"
#include "ArgumentParser/TextLayout.h"
#include "ArgumentParser/ToolInfo.h"

#include <algorithm>
#include <cctype>
#include <span>

namespace ArgumentParser {

namespace {

// ArgumentReader returns this instead of throwing; parse turns it into usageErrorOutcome with the
// message and, when set, the argument's help line.
struct UsageFailure {
    std::string message;
    const Argument* helpFor = nullptr;  // adds a "Help:" line naming the argument
};

// A word that names an option. "-5" and "-" are values, so negative numbers need no "=".
bool looksLikeOption(std::string_view word) {
    // Examples: "-x" and "--x" name options, "--" counts too so read() can treat it as the
    // separator, while "-5" and "-" do not.
    if (word.size() < 2 || word[0] != '-') return false;
    return word[1] == '-' || std::isalpha(static_cast<unsigned char>(word[1])) != 0;
}

bool isHelpFlag(std::string_view word) { return word == "-h" || word == "--help"; }

// Each value in single quotes, separated by ", ": "'a', 'b'".
std::string quotedList(const std::vector<std::string>& values) {
    std::string result;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) result += ", ";
        result += "'" + values[i] + "'";
    }
    return result;
}

std::string withSuggestion(std::string message, const std::optional<std::string>& suggestion) {
    if (suggestion) message += ". Did you mean '" + *suggestion + "'?";
    return message;
}

std::string invalidValueMessage(const std::string& word, const std::string& name, const Argument& argument) {
    std::string message = "The value '" + word + "' is invalid for '" + name + "'";
    if (!argument.allowedValues.empty())
        message += ". Please provide one of " + quotedList(argument.allowedValues) + ".";
    return message;
}

// The next word is taken as the value unless it looks like an option, so "--offset -5" works but
// "--name --json" reports a missing value; this does not advance i, callers do.
std::optional<std::string> optionValue(std::span<const std::string> words, std::size_t i) {
    if (i + 1 < words.size() && !looksLikeOption(words[i + 1])) return words[i + 1];
    return std::nullopt;
}

// Printed output with no error text and status 0.
Outcome printed(std::string text) { return Outcome{std::move(text), {}, 0}; }

// Built-in flags win over everything else on the command line, errors included.
std::optional<Outcome> builtinRequest(const CommandStack& stack, std::span<const std::string> words,
                                      const ParseSettings& settings) {
    // Every word is scanned before any request is acted on, so priority does not depend on
    // position: help, then the help dump, then the completion script, then version.
    bool help = false;
    bool dump = false;
    bool version = false;
    std::optional<std::optional<std::string>> completionShell;  // outer: asked for; inner: the value
    // Without a version anywhere up the stack, "--version" is not built in and reaches the reader
    // as an unknown option.
    const bool hasVersion = !versionFor(stack).empty();
    const std::string completionFlag = std::string("--") + completionOptionName;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& word = words[i];
        // Words after "--" are values, so a "--help" there is never taken as a request.
        if (word == "--") break;
        if (isHelpFlag(word)) {
            help = true;
        } else if (word == std::string("--") + dumpHelpOptionName) {
            dump = true;
        } else if (word == "--version" && hasVersion) {
            version = true;
        } else if (word == completionFlag) {
            // A later completion request replaces an earlier one; as the last word it leaves the
            // inner optional empty, which becomes the missing-value error below.
            completionShell = optionValue(words, i);
        } else if (word.starts_with(completionFlag + "=")) {
            completionShell = word.substr(completionFlag.size() + 1);
        }
    }
    if (help) return printed(helpText(stack, settings.columns) + "\n");
    if (dump) return printed(toolInfoJSON(stack) + "\n");
    if (completionShell) {
        const std::string name = completionFlag + " <shell>";
        if (!*completionShell) return usageErrorOutcome(stack, "Missing value for '" + name + "'");
        const auto shell = shellNamed(**completionShell);
        if (!shell) {
            return usageErrorOutcome(stack, "The value '" + **completionShell + "' is invalid for '" + name +
                                                "'. Please provide one of " + quotedList(completionShellNames()) + ".");
        }
        // The script always covers the whole tree from the root, whichever command was selected.
        return printed(completionScript(*stack.front(), *shell));
    }
    if (version) return printed(versionFor(stack) + "\n");
    return std::nullopt;
}

// Reads the words of the selected command into `values`.
class ArgumentReader {
  public:
    // Declaring every argument before any word is read puts defaults in place and lets the setters
    // find each key; positionals are queued in declaration order.
    ArgumentReader(const Command& command, const CommandStack& stack, ParsedValues& values)
        : command_(command), stack_(stack), values_(values) {
        for (const auto& argument : command.arguments) {
            values.declare(argument);
            if (argument.kind == ArgumentKind::positional) positionals_.push_back(&argument);
        }
    }

    // The first failing word ends reading. Surplus positionals are reported together only after
    // all words were read, so an unknown option anywhere wins over them; the required check runs
    // last and reports the first missing argument in declaration order.
    std::optional<UsageFailure> read(std::span<const std::string> words) {
        bool onlyValues = false;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto& word = words[i];
            std::optional<UsageFailure> failure;
            // After "--" every word, even another "--", is a positional; so are words like "-5" or
            // "-" that do not look like options.
            if (onlyValues || !looksLikeOption(word)) {
                failure = takePositional(word);
            } else if (word == "--") {
                onlyValues = true;
            } else if (word.starts_with("--")) {
                failure = takeLongOption(words, i);
            } else {
                failure = takeShortOptions(words, i);
            }
            if (failure) return failure;
        }
        if (!unexpected_.empty()) {
            return UsageFailure{(unexpected_.size() == 1 ? "Unexpected argument " : "Unexpected arguments ") +
                                quotedList(unexpected_)};
        }
        for (const auto& argument : command_.arguments) {
            if (argument.isRequired && !values_.isGiven(argument.key)) {
                return UsageFailure{"Missing expected argument '" + synopsis(argument) + "'", &argument};
            }
        }
        return std::nullopt;
    }

  private:
    // Allowed values are checked before integer parsing, so for an integer argument a listed word
    // must also parse; empty allowedValues accepts any word.
    std::optional<UsageFailure> storeValue(const Argument& argument, const std::string& name, const std::string& word) {
        if (!argument.allowedValues.empty() && std::find(argument.allowedValues.begin(), argument.allowedValues.end(),
                                                         word) == argument.allowedValues.end()) {
            return UsageFailure{invalidValueMessage(word, name, argument), &argument};
        }
        if (argument.valueKind == ValueKind::integer) {
            const auto number = parseInteger(word);
            if (!number) return UsageFailure{invalidValueMessage(word, name, argument), &argument};
            values_.setInteger(argument.key, word, *number);
        } else {
            values_.setText(argument.key, word);
        }
        return std::nullopt;
    }

    // A surplus word is only recorded here, so reading goes on and all surplus words are reported
    // at once.
    std::optional<UsageFailure> takePositional(const std::string& word) {
        if (nextPositional_ >= positionals_.size()) {
            unexpected_.push_back(word);
            return std::nullopt;
        }
        const auto& argument = *positionals_[nextPositional_++];
        return storeValue(argument, synopsis(argument), word);
    }

    std::optional<UsageFailure> takeLongOption(std::span<const std::string> words, std::size_t& i) {
        const std::string_view word = words[i];
        const auto equals = word.find('=');
        // The name runs up to the first "="; "--id=a=b" gives name "id" and value "a=b", and
        // "--id=" gives an empty value that still counts as given.
        const std::string name(word.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2));
        std::optional<std::string> inlineValue;
        if (equals != std::string_view::npos) inlineValue = std::string(word.substr(equals + 1));

        // The first argument in declaration order whose name matches is used.
        for (const auto& argument : command_.arguments) {
            if (!argument.isNamed()) continue;
            const bool positive = argument.resolvedLongName() == name;
            const bool negative = argument.kind == ArgumentKind::flagPair && argument.invertedLongName() == name;
            if (!positive && !negative) continue;
            // A flag or flag pair is set to true by its positive name and false by "--no-" form;
            // any inline value, even empty, is an error.
            if (argument.kind != ArgumentKind::option) {
                if (inlineValue) return UsageFailure{"The flag '--" + name + "' does not take a value"};
                values_.setFlag(argument.key, positive);
                return std::nullopt;
            }
            const auto label = "--" + name + " <" + argument.resolvedValueName() + ">";
            if (!inlineValue) {
                inlineValue = optionValue(words, i);
                if (!inlineValue) return UsageFailure{"Missing value for '" + label + "'", &argument};
                // The value word is consumed so the loop in read() skips it.
                ++i;
            }
            return storeValue(argument, label, *inlineValue);
        }
        return UsageFailure{withSuggestion("Unknown option '--" + name + "'", suggestLongName(name))};
    }

    // "-o value", or several short flags in one word ("-ab"); only the last may take a value,
    // and never from the same word.
    std::optional<UsageFailure> takeShortOptions(std::span<const std::string> words, std::size_t& i) {
        const std::string word = words[i];
        const auto letters = std::string_view(word).substr(1);
        const auto unknown = UsageFailure{"Unknown option '" + word + "'"};
        // Example with flags a and b and option o: "-abo out" sets a and b, then stores "out" for
        // o; "-oab" and "-ax" fail as unknown, naming the whole word.
        for (std::size_t k = 0; k < letters.size(); ++k) {
            const Argument* found = nullptr;
            // The loop does not stop at a match, so when two arguments share a letter the last
            // declared one is used.
            for (const auto& argument : command_.arguments) {
                if (argument.isNamed() && argument.shortName != 0 && argument.shortName == letters[k])
                    found = &argument;
            }
            if (!found) return unknown;
            if (found->kind != ArgumentKind::option) {
                values_.setFlag(found->key, true);
                continue;
            }
            if (k + 1 != letters.size()) return unknown;
            const auto label = std::string("-") + letters[k] + " <" + found->resolvedValueName() + ">";
            const auto value = optionValue(words, i);
            if (!value) return UsageFailure{"Missing value for '" + label + "'", found};
            ++i;
            return storeValue(*found, label, *value);
        }
        return std::nullopt;
    }

    // Hidden arguments are left out of the candidates; "help" is always one and "version" only
    // when the stack has a version. The match comes back with its dashes.
    std::optional<std::string> suggestLongName(const std::string& name) const {
        std::vector<std::string> candidates;
        for (const auto& argument : command_.arguments) {
            if (!argument.isNamed() || argument.isHidden) continue;
            candidates.push_back(argument.resolvedLongName());
            if (argument.kind == ArgumentKind::flagPair) candidates.push_back(argument.invertedLongName());
        }
        candidates.emplace_back("help");
        if (!versionFor(stack_).empty()) candidates.emplace_back("version");
        auto match = closestMatch(name, candidates);
        if (match) *match = "--" + *match;
        return match;
    }

    const Command& command_;
    const CommandStack& stack_;
    ParsedValues& values_;
    std::vector<const Argument*> positionals_;
    std::size_t nextPositional_ = 0;
    std::vector<std::string> unexpected_;
};

// Only displayed subcommands are offered; names come from the listings, which declare only
// subcommands whose abstract the parent does not give.
std::optional<std::string> suggestSubcommand(const Command& command, const std::string& word) {
    std::vector<std::string> names;
    for (const auto& subcommand : command.subcommandListings()) {
        if (subcommand.shouldDisplay) names.push_back(subcommand.name);
    }
    return closestMatch(word, names);
}

Outcome unknownSubcommand(const CommandStack& stack, const std::string& word) {
    return usageErrorOutcome(
        stack, withSuggestion("Unknown subcommand '" + word + "'", suggestSubcommand(*stack.back(), word)));
}

// "help [subcommand ...]": the help of the named command below the one reached so far.
Outcome helpSubcommand(CommandStack stack, std::span<const std::string> words, const ParseSettings& settings) {
    // The stack is a copy, so the caller's is unchanged; help flags among the words are skipped
    // and every other word, options included, must name a subcommand of the last one: "palavox
    // help stt list" pushes stt, then list.
    for (const auto& word : words) {
        if (isHelpFlag(word)) continue;
        const auto* subcommand = stack.back()->subcommand(word);
        if (!subcommand) return unknownSubcommand(stack, word);
        stack.push_back(subcommand);
    }
    return printed(helpText(stack, settings.columns) + "\n");
}

}  // namespace

// The names below the root: for "palavox stt list" this gives "stt" and "list".
std::vector<std::string> Invocation::path() const {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < commandStack.size(); ++i) names.push_back(commandStack[i]->name);
    return names;
}

std::string Invocation::pathString() const {
    std::string result;
    for (const auto& name : path()) {
        if (!result.empty()) result += ' ';
        result += name;
    }
    return result;
}

// The text goes to the error output with usageErrorExitCode: the message, a "Help:" line only when
// the argument has help text, the usage line and a pointer to "--help".
Outcome usageErrorOutcome(const CommandStack& stack, const std::string& message, const Argument* helpFor) {
    std::string text = "Error: " + message + "\n";
    if (helpFor && !helpFor->help.empty()) text += "Help:  " + synopsis(*helpFor) + "  " + helpFor->help + "\n";
    text += "Usage: " + usageLine(stack) + "\n";
    text += "  See '" + commandPath(stack) + " --help' for more information.\n";
    return Outcome{{}, std::move(text), usageErrorExitCode};
}

// Handlers are tried in order, so ExitCode and ValidationError are handled before the general
// std::exception case; ExitCode yields only its status, with no text.
Outcome outcomeForFailure(const CommandStack& stack, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ExitCode& exit) {
        return Outcome{{}, {}, exit.code()};
    } catch (const ValidationError& error) {
        return usageErrorOutcome(stack, error.what());
    } catch (const std::exception& error) {
        return Outcome{{}, std::string("Error: ") + error.what() + "\n", 1};
    } catch (...) {
        return Outcome{{}, "Error: unknown error\n", 1};
    }
}

// Descends the tree along the words, answers built-in requests, reads the rest into the selected
// command's values and validates them; what comes back is either printed output or the invocation
// to run.
ParseResult parse(const Command& root, const std::vector<std::string>& arguments, const ParseSettings& settings) {
    const std::span<const std::string> words(arguments);
    CommandStack stack{&root};
    std::size_t next = 0;

    // Walk down the tree while words name subcommands.
    while (stack.back()->hasSubcommands()) {
        const auto& command = *stack.back();
        const Command* defaultSubcommand =
            command.defaultSubcommand.empty() ? nullptr : command.subcommand(command.defaultSubcommand);
        // With no words left the walk enters the default subcommand if there is one, else stops at
        // this group.
        if (next == words.size()) {
            if (!defaultSubcommand) break;
            stack.push_back(defaultSubcommand);
            continue;
        }
        const auto& word = words[next];
        // An exact subcommand name is checked first, so a subcommand named "help" would take that
        // word.
        if (const auto* subcommand = command.subcommand(word)) {
            stack.push_back(subcommand);
            ++next;
            continue;
        }
        // "help" acts as a subcommand only while the walk is still descending; below that it is an
        // ordinary word.
        if (word == "help") return helpSubcommand(stack, words.subspan(next + 1), settings);
        // Stopping here leaves the help flag to builtinRequest, which prints this command's help.
        if (isHelpFlag(word)) break;
        // The word is not consumed: with default "transcribe", "palavox file.wav" selects
        // transcribe and reads "file.wav" there, and the loop may continue through that command's
        // own default.
        if (defaultSubcommand) {
            // The words belong to the default subcommand; they are not consumed here.
            stack.push_back(defaultSubcommand);
            continue;
        }
        const bool takesPositionals = std::any_of(command.arguments.begin(), command.arguments.end(),
                                                  [](const Argument& a) { return a.kind == ArgumentKind::positional; });
        // A word that looks like an option, or a group that takes positionals, ends the walk and
        // leaves the word to the reader; otherwise the word is an unknown subcommand.
        if (looksLikeOption(word) || takesPositionals) break;
        return unknownSubcommand(stack, word);
    }

    const auto rest = words.subspan(next);
    // Built-in requests see only the words after the command path.
    if (auto builtin = builtinRequest(stack, rest, settings)) return std::move(*builtin);

    Invocation invocation;
    invocation.commandStack = stack;
    const auto& command = *stack.back();
    ArgumentReader reader(command, stack, invocation.values);
    if (auto failure = reader.read(rest)) return usageErrorOutcome(stack, failure->message, failure->helpFor);

    if (command.validate) {
        // Anything the check throws goes through outcomeForFailure, so a ValidationError becomes a
        // usage error and any other exception an error with status 1.
        try {
            command.validate(invocation.values);
        } catch (...) {
            return outcomeForFailure(stack, std::current_exception());
        }
    }
    // A group without a run step of its own shows its help.
    if (!command.runs()) return printed(helpText(stack, settings.columns) + "\n");
    return invocation;
}

}  // namespace ArgumentParser
