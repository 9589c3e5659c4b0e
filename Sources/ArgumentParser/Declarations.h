// SPDX-License-Identifier: Apache-2.0
#pragma once

// A command tree declared as plain data: commands with their arguments, options and flags.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArgumentParser {

class ParsedValues;

enum class ArgumentKind {
    positional,  // one word taken by position
    option,      // a named argument taking the next word (or the text after "=") as its value
    flag,        // a named Boolean, true when given
    flagPair,    // "--name" / "--no-name": the last one given wins
};

enum class ValueKind {
    text,
    integer,  // signed 64-bit whole number
};

// One declared argument. Build it with positional(), option(), flag() or flagPair() and refine it
// with the modifiers; each modifier returns a changed copy so declarations read as one expression.
struct Argument {
    ArgumentKind kind = ArgumentKind::option;
    std::string key;        // field name used to read the value back, e.g. "customPrompt"
    std::string help;       // one-line help text, shown unchanged
    std::string longName;   // without dashes; empty: the key in kebab case
    char shortName = 0;     // without the dash; 0 for none
    std::string valueName;  // placeholder in usage and help; empty: the long name (or kebab key)
    ValueKind valueKind = ValueKind::text;
    std::vector<std::string> allowedValues;   // when not empty, the only accepted words, in help order
    std::optional<std::string> defaultValue;  // options and positionals: value when not given
    bool flagDefault = false;                 // flag pairs: value when neither form is given
    bool isRequired = false;
    bool isHidden = false;

    [[nodiscard]] Argument required() const;
    [[nodiscard]] Argument optional() const;
    [[nodiscard]] Argument withDefault(std::string value) const;
    [[nodiscard]] Argument withAllowedValues(std::vector<std::string> values) const;
    [[nodiscard]] Argument withLongName(std::string name) const;
    [[nodiscard]] Argument withShortName(char name) const;
    [[nodiscard]] Argument withValueName(std::string name) const;
    [[nodiscard]] Argument integer() const;
    [[nodiscard]] Argument hidden() const;

    // Long name without dashes (flag pairs: the positive form).
    [[nodiscard]] std::string resolvedLongName() const;
    // "--no-" form of a flag pair, without dashes.
    [[nodiscard]] std::string invertedLongName() const;
    [[nodiscard]] std::string resolvedValueName() const;
    [[nodiscard]] bool isNamed() const { return kind != ArgumentKind::positional; }
};

// A required positional argument.
Argument positional(std::string key, std::string help);
// An option that is absent when not given (see required(), withDefault()).
Argument option(std::string key, std::string help);
// A Boolean flag, false unless given.
Argument flag(std::string key, std::string help);
// An on/off pair "--key" / "--no-key" with the value used when neither is given.
Argument flagPair(std::string key, bool defaultValue, std::string help);

// What a command does when the words select it; what it throws is mapped to output and status by
// runMain.
using RunStep = std::function<void(const ParsedValues&)>;

struct Command;

// A subcommand declared by name and the function that declares it, which runs the first time the
// subcommand is needed: when the words select it, or when the whole tree is (help, completion
// scripts, tool information, "Did you mean"). A program then declares only the commands it runs.
struct DeclaredSubcommand {
    std::string name;
    std::function<Command()> declare;
    // The abstract the command declares, when given here: the parent's help then lists the command
    // without declaring it. A declaration with another abstract, or hidden from help, is a mistake
    // in the tree.
    std::string abstract = {};
};

// A subcommand as its parent's help lists it.
struct SubcommandListing {
    std::string name;
    std::string abstract;
    bool shouldDisplay = true;
};

// One command of the tree, declared with the with...() modifiers:
//   Command("send").withAbstract("Send a recording.").withArguments({positional("id", "Transcription id.")})
// Each modifier returns the changed command, so a whole tree reads as one expression.
struct Command {
    std::string name;
    std::string abstract;
    std::string discussion;
    std::string version;              // "--version" prints the nearest version up the command stack
    std::vector<Argument> arguments;  // in help order
    std::string defaultSubcommand;    // name of the subcommand that takes words no subcommand claims
    // Whether the command has a run step of its own. Unset: leaves run, groups print their help.
    std::optional<bool> hasRun;
    // The step runMain calls when the command is selected (see withRun()).
    RunStep run;
    bool shouldDisplay = true;
    // Checks the parsed values before the run step; throwing ValidationError makes a usage error.
    std::function<void(const ParsedValues&)> validate;

    Command() = default;
    explicit Command(std::string commandName) : name(std::move(commandName)) {}

    [[nodiscard]] Command withAbstract(std::string text) &&;
    [[nodiscard]] Command withDiscussion(std::string text) &&;
    [[nodiscard]] Command withVersion(std::string text) &&;
    [[nodiscard]] Command withArguments(std::vector<Argument> declared) &&;
    [[nodiscard]] Command withSubcommands(std::vector<Command> children) &&;
    [[nodiscard]] Command withSubcommands(std::vector<DeclaredSubcommand> children) &&;
    [[nodiscard]] Command withDefaultSubcommand(std::string subcommandName) &&;
    // Gives a command with subcommands a run step of its own (for when no subcommand is named).
    [[nodiscard]] Command withRunStep(bool runs = true) &&;
    // Gives the command the step it runs; a command with subcommands then runs as well when no
    // subcommand is named.
    [[nodiscard]] Command withRun(RunStep step) &&;
    [[nodiscard]] Command hiddenFromHelp() &&;
    [[nodiscard]] Command withValidation(std::function<void(const ParsedValues&)> check) &&;

    [[nodiscard]] bool runs() const { return hasRun.value_or(!hasSubcommands()); }
    [[nodiscard]] bool hasSubcommands() const { return !subcommandSlots_.empty(); }
    // Every subcommand in help order, each declared if it was not yet.
    [[nodiscard]] std::vector<const Command*> subcommands() const;
    // The subcommand of that name, declaring only that one; nullptr when there is none.
    [[nodiscard]] const Command* subcommand(std::string_view subcommandName) const;
    // Every subcommand in help order as help lists it, declaring only those whose abstract the
    // parent does not give.
    [[nodiscard]] std::vector<SubcommandListing> subcommandListings() const;

  private:
    struct SubcommandSlot {
        std::string name;
        std::function<Command()> declare;
        std::string abstract;  // as DeclaredSubcommand gives it; empty when not given
        // Declared once and then shared by copies of the command; the parser keeps pointers to it.
        mutable std::shared_ptr<const Command> declared;
    };
    const Command& declaredIn(const SubcommandSlot& slot) const;

    std::vector<SubcommandSlot> subcommandSlots_;
};

// "CaseSensitive" -> "case-sensitive", "customPrompt" -> "custom-prompt", "URLPath" -> "url-path".
std::string kebabCase(std::string_view identifier);

}  // namespace ArgumentParser
