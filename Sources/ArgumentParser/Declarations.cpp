// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/Declarations.h"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>

namespace ArgumentParser {

namespace {

// Every member other than the three set here keeps its default initializer.
Argument makeArgument(ArgumentKind kind, std::string key, std::string help) {
    Argument argument;
    argument.kind = kind;
    argument.key = std::move(key);
    argument.help = std::move(help);
    return argument;
}

// A copy of `argument` with one member changed: the body of most modifiers.
template <typename Value>
Argument changed(Argument argument, Value Argument::*member, Value value) {
    // The argument arrives by value, so the caller's object is never touched. Value is deduced
    // from both the member pointer and the value, so the two must agree in type.
    argument.*member = std::move(value);
    return argument;
}

// Passes unsigned char because the ctype functions are undefined for negative char values.
bool isUpper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }
bool isLowerOrDigit(char c) {
    return std::islower(static_cast<unsigned char>(c)) != 0 || std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

Argument positional(std::string key, std::string help) {
    auto argument = makeArgument(ArgumentKind::positional, std::move(key), std::move(help));
    // Positionals start required, while options, flags and flag pairs start optional.
    argument.isRequired = true;
    return argument;
}

Argument option(std::string key, std::string help) {
    return makeArgument(ArgumentKind::option, std::move(key), std::move(help));
}

Argument flag(std::string key, std::string help) {
    return makeArgument(ArgumentKind::flag, std::move(key), std::move(help));
}

Argument flagPair(std::string key, bool defaultValue, std::string help) {
    auto argument = makeArgument(ArgumentKind::flagPair, std::move(key), std::move(help));
    // A flag pair's default is kept in flagDefault, apart from the string defaultValue.
    argument.flagDefault = defaultValue;
    return argument;
}

Argument Argument::required() const {
    auto copy = *this;
    copy.isRequired = true;
    // The default is dropped so a required argument never carries one too, mirroring withDefault,
    // which clears isRequired.
    copy.defaultValue.reset();
    return copy;
}

// Unlike required(), this keeps any default that was set.
Argument Argument::optional() const { return changed(*this, &Argument::isRequired, false); }

Argument Argument::withDefault(std::string value) const {
    auto copy = *this;
    copy.defaultValue = std::move(value);
    copy.isRequired = false;  // a value with a default can always be left out
    return copy;
}

Argument Argument::withAllowedValues(std::vector<std::string> values) const {
    return changed(*this, &Argument::allowedValues, std::move(values));
}

Argument Argument::withLongName(std::string name) const { return changed(*this, &Argument::longName, std::move(name)); }

Argument Argument::withShortName(char name) const { return changed(*this, &Argument::shortName, name); }

Argument Argument::withValueName(std::string name) const {
    return changed(*this, &Argument::valueName, std::move(name));
}

Argument Argument::integer() const { return changed(*this, &Argument::valueKind, ValueKind::integer); }

Argument Argument::hidden() const { return changed(*this, &Argument::isHidden, true); }

// An explicit long name wins. Otherwise the key is converted: key "outputPath" gives
// "output-path".
std::string Argument::resolvedLongName() const { return longName.empty() ? kebabCase(key) : longName; }

// Built on the resolved name, so a custom long name "fmt" is negated as "no-fmt".
std::string Argument::invertedLongName() const { return "no-" + resolvedLongName(); }

std::string Argument::resolvedValueName() const {
    if (!valueName.empty()) return valueName;
    // Positionals use the kebab-cased key, and named arguments use their long name.
    return kind == ArgumentKind::positional ? kebabCase(key) : resolvedLongName();
}

// Rvalue-qualified, like every builder here: a chain on a temporary moves the command through each
// call, and a named command needs std::move first.
Command Command::withAbstract(std::string text) && {
    abstract = std::move(text);
    return std::move(*this);
}

Command Command::withDiscussion(std::string text) && {
    discussion = std::move(text);
    return std::move(*this);
}

Command Command::withVersion(std::string text) && {
    version = std::move(text);
    return std::move(*this);
}

Command Command::withArguments(std::vector<Argument> declared) && {
    arguments = std::move(declared);
    return std::move(*this);
}

Command Command::withSubcommands(std::vector<Command> children) && {
    subcommandSlots_.clear();
    for (auto& child : children) {
        // The name is copied out before child is moved into the shared pointer. The slot then
        // holds a command that is already built, with no declare function or abstract.
        auto childName = child.name;
        subcommandSlots_.push_back({std::move(childName), {}, {}, std::make_shared<const Command>(std::move(child))});
    }
    return std::move(*this);
}

Command Command::withSubcommands(std::vector<DeclaredSubcommand> children) && {
    subcommandSlots_.clear();
    for (auto& child : children) {
        // Lazy slots start with no built command. declaredIn builds it on first use.
        subcommandSlots_.push_back(
            {std::move(child.name), std::move(child.declare), std::move(child.abstract), nullptr});
    }
    return std::move(*this);
}

Command Command::withDefaultSubcommand(std::string subcommandName) && {
    defaultSubcommand = std::move(subcommandName);
    return std::move(*this);
}

Command Command::withRunStep(bool runs) && {
    // Sets hasRun without giving a step, whereas withRun sets both.
    hasRun = runs;
    return std::move(*this);
}

Command Command::withRun(RunStep step) && {
    run = std::move(step);
    hasRun = true;
    return std::move(*this);
}

Command Command::hiddenFromHelp() && {
    shouldDisplay = false;
    return std::move(*this);
}

Command Command::withValidation(std::function<void(const ParsedValues&)> check) && {
    validate = std::move(check);
    return std::move(*this);
}

const Command& Command::declaredIn(const SubcommandSlot& slot) const {
    // The first call builds and caches the child, and later calls return the cache. If a check
    // throws, nothing is cached, so the next call declares the child again.
    if (!slot.declared) {
        auto command = slot.declare();
        // The name the parent lists is the one the parser matches; a different declared name is a
        // mistake in the tree.
        if (command.name != slot.name) {
            throw std::logic_error("Subcommand \"" + slot.name + "\" of \"" + name + "\" declares itself as \"" +
                                   command.name + "\".");
        }
        // Help listed the command from the parent's text: the declaration must say the same.
        if (!slot.abstract.empty() && (command.abstract != slot.abstract || !command.shouldDisplay)) {
            throw std::logic_error("Subcommand \"" + slot.name + "\" of \"" + name +
                                   "\" is listed with another abstract than it declares, or is hidden from help.");
        }
        slot.declared = std::make_shared<const Command>(std::move(command));
    }
    return *slot.declared;
}

std::vector<const Command*> Command::subcommands() const {
    std::vector<const Command*> children;
    children.reserve(subcommandSlots_.size());
    // Builds every lazy child, so any declaration error surfaces here.
    for (const auto& slot : subcommandSlots_) children.push_back(&declaredIn(slot));
    return children;
}

std::vector<SubcommandListing> Command::subcommandListings() const {
    std::vector<SubcommandListing> listings;
    listings.reserve(subcommandSlots_.size());
    for (const auto& slot : subcommandSlots_) {
        // A slot with an abstract that is not yet built is listed from the parent's text, without
        // building it. All other slots are built to read their name, abstract and visibility.
        if (!slot.abstract.empty() && !slot.declared) {
            listings.push_back({slot.name, slot.abstract, true});
        } else {
            const Command& child = declaredIn(slot);
            listings.push_back({child.name, child.abstract, child.shouldDisplay});
        }
    }
    return listings;
}

const Command* Command::subcommand(std::string_view subcommandName) const {
    for (const auto& slot : subcommandSlots_) {
        // Builds only the matching slot. It returns null when no listed name matches.
        if (slot.name == subcommandName) return &declaredIn(slot);
    }
    return nullptr;
}

std::string kebabCase(std::string_view identifier) {
    std::string result;
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        const char c = identifier[i];
        // Traced examples: "outputPath" gives "output-path", "URLPath" gives "url-path",
        // "snake_case" gives "snake-case". A leading "_" is dropped ("_x" gives "x"), and a
        // trailing one stays ("a_" gives "a-").
        if (isUpper(c) && i > 0) {
            const bool afterLower = isLowerOrDigit(identifier[i - 1]);
            // The last capital of an acronym starts the next word: "URLPath" -> "url-path".
            const bool endsAcronym = isUpper(identifier[i - 1]) && i + 1 < identifier.size() &&
                                     std::islower(static_cast<unsigned char>(identifier[i + 1])) != 0;
            // The check on result.back() keeps a capital after an underscore from adding a second
            // dash: "a_B" gives "a-b".
            if ((afterLower || endsAcronym) && result.back() != '-') result += '-';
        }
        if (c == '_') {
            // Underscores become dashes, but never at the start and never twice in a row: "a__b"
            // gives "a-b".
            if (!result.empty() && result.back() != '-') result += '-';
            continue;
        }
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace ArgumentParser
