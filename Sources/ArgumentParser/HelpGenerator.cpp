// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/HelpGenerator.h"

#include "ArgumentParser/TextLayout.h"

namespace ArgumentParser {

namespace {

// Every help row starts two spaces in; that indent counts toward the label column, so a label
// itself has 24 columns before its text is pushed down.
constexpr std::size_t indentWidth = 2;
// Text of a row starts after 26 columns; a padded label 26 or more columns wide sends the text to
// the next line, indented by this many spaces.
constexpr std::size_t labelColumnWidth = 26;

// Required positionals and options appear bare and optional ones in brackets, while flags and flag
// pairs are always bracketed whatever isRequired says; an optional option "format" gives
// "[--format <format>]".
std::string usageElement(const Argument& argument) {
    switch (argument.kind) {
        case ArgumentKind::positional: {
            const auto label = "<" + argument.resolvedValueName() + ">";
            return argument.isRequired ? label : "[" + label + "]";
        }
        case ArgumentKind::option: {
            const auto text = "--" + argument.resolvedLongName() + " <" + argument.resolvedValueName() + ">";
            return argument.isRequired ? text : "[" + text + "]";
        }
        case ArgumentKind::flag: return "[--" + argument.resolvedLongName() + "]";
        case ArgumentKind::flagPair:
            return "[--" + argument.resolvedLongName() + "|--" + argument.invertedLongName() + "]";
    }
    // Reached only for a kind outside the four enumerators.
    return {};
}

// One row of an ARGUMENTS, OPTIONS or SUBCOMMANDS section: the label, then the text starting at
// the label column, or on the next line when the label leaves no room.
std::string helpRow(const std::string& label, const std::string& text, std::size_t columns) {
    std::string paddedLabel = std::string(indentWidth, ' ') + label;
    const std::string columnIndent(labelColumnWidth, ' ');
    // A row without text is the indented label alone, with no trailing padding.
    if (text.empty()) return paddedLabel;
    // Example: "--json" indented to "  --json" is 8 columns wide, gets 18 spaces to reach 26, and
    // the text wraps with continuation lines starting at column 26.
    const auto labelWidth = displayWidth(paddedLabel);
    if (labelWidth < labelColumnWidth) {
        paddedLabel += std::string(labelColumnWidth - labelWidth, ' ');
        return wrap(text, columns, paddedLabel, columnIndent);
    }
    // The label stands on its own line and every line of text, the first included, starts at the
    // label column.
    return paddedLabel + "\n" + wrap(text, columns, columnIndent, columnIndent);
}

// No trailing newline: helpText separates sections with a blank line and adds the final newline
// itself.
std::string section(const std::string& title, const std::vector<std::string>& rows) {
    return title + ":\n" + joined(rows, "\n");
}

// "palavox help stt": the root's help subcommand followed by the path below the root.
std::string helpCommandPath(const CommandStack& stack) {
    // Needs a non-empty stack; for the stack "palavox", "stt" this gives "palavox help stt", the
    // form helpSubcommand in the parser accepts.
    std::string path = stack.front()->name + " help";
    for (std::size_t i = 1; i < stack.size(); ++i) path += " " + stack[i]->name;
    return path;
}

}  // namespace

// Every name on the stack, root included, joined by single spaces.
std::string commandPath(const CommandStack& stack) {
    std::vector<std::string> names;
    for (const auto* command : stack) names.push_back(command->name);
    return joined(names, " ");
}

namespace {

// The words are kept apart so helpText can wrap between them while usageLine joins them into one
// line; hidden arguments are left out.
std::vector<std::string> usageParts(const CommandStack& stack) {
    const auto& command = *stack.back();
    std::vector<std::string> parts{commandPath(stack)};
    for (const auto& argument : command.arguments) {
        if (!argument.isHidden) parts.push_back(usageElement(argument));
    }
    // Added whenever the command has any subcommand slot, even if every subcommand is hidden from
    // help.
    if (command.hasSubcommands()) parts.emplace_back("<subcommand>");
    return parts;
}

}  // namespace

std::string usageLine(const CommandStack& stack) { return joined(usageParts(stack), " "); }

// Searches from the selected command up to the root and returns the first non-empty version; an
// empty result means no "--version" row is shown or recognised.
std::string versionFor(const CommandStack& stack) {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (!(*it)->version.empty()) return (*it)->version;
    }
    return {};
}

// Never uses the short name, and a flag pair is named by its positive form only; an option
// "format" gives "--format <format>".
std::string synopsis(const Argument& argument) {
    const auto value = " <" + argument.resolvedValueName() + ">";
    switch (argument.kind) {
        case ArgumentKind::positional: return "<" + argument.resolvedValueName() + ">";
        case ArgumentKind::option: return "--" + argument.resolvedLongName() + value;
        case ArgumentKind::flag:
        case ArgumentKind::flagPair: return "--" + argument.resolvedLongName();
    }
    return {};
}

// Short name first for options and flags, e.g. "-o, --output <output>"; flag pairs show both forms
// and no short name.
std::string helpLabel(const Argument& argument) {
    switch (argument.kind) {
        case ArgumentKind::positional: return synopsis(argument);
        case ArgumentKind::option:
        case ArgumentKind::flag: {
            std::string label;
            if (argument.shortName != 0) label += std::string("-") + argument.shortName + ", ";
            label += "--" + argument.resolvedLongName();
            if (argument.kind == ArgumentKind::option) label += " <" + argument.resolvedValueName() + ">";
            return label;
        }
        case ArgumentKind::flagPair: return "--" + argument.resolvedLongName() + "/--" + argument.invertedLongName();
    }
    return {};
}

// Example: help "Output format.", allowed values json and text, default "text" gives "Output
// format. (values: json, text; default: text)"; a flag pair always gets a default naming the form
// that applies, and its defaultValue is not shown.
std::string helpWithDetails(const Argument& argument) {
    std::vector<std::string> details;
    if (!argument.allowedValues.empty()) details.push_back("values: " + joined(argument.allowedValues, ", "));
    if (argument.kind == ArgumentKind::flagPair) {
        details.push_back("default: --" +
                          (argument.flagDefault ? argument.resolvedLongName() : argument.invertedLongName()));
    } else if (argument.defaultValue) {
        details.push_back("default: " + *argument.defaultValue);
    }
    if (details.empty()) return argument.help;
    const auto suffix = "(" + joined(details, "; ") + ")";
    // With empty help the row text is the parenthesis alone.
    return argument.help.empty() ? suffix : argument.help + " " + suffix;
}

// Sections in order: overview, usage, arguments, options, subcommands, separated by blank lines.
std::string helpText(const CommandStack& stack, std::size_t columns) {
    const auto& command = *stack.back();
    std::vector<std::string> sections;

    std::string overview;
    if (!command.abstract.empty()) overview = wrap("OVERVIEW: " + command.abstract, columns, "", "");
    if (!command.discussion.empty()) {
        if (!overview.empty()) overview += "\n\n";
        overview += wrap(command.discussion, columns, "", "");
    }
    if (!overview.empty()) sections.push_back(overview);

    // Continuation lines of a long usage line up under the command path.
    auto usage = usageParts(stack);
    // The prefix joins the first token so wrapping counts its width; the continuation indent of
    // seven spaces matches the length of "USAGE: ".
    usage.front() = "USAGE: " + usage.front();
    sections.push_back(wrapTokens(usage, columns, "", "       "));

    std::vector<std::string> argumentRows;
    std::vector<std::string> optionRows;
    for (const auto& argument : command.arguments) {
        if (argument.isHidden) continue;
        // Positionals go under ARGUMENTS and every named kind under OPTIONS.
        auto& rows = argument.kind == ArgumentKind::positional ? argumentRows : optionRows;
        rows.push_back(helpRow(helpLabel(argument), helpWithDetails(argument), columns));
    }
    if (!versionFor(stack).empty()) optionRows.push_back(helpRow("--version", versionAbstract, columns));
    // The OPTIONS section is never empty, because the built-in help row is always added after the
    // declared options.
    optionRows.push_back(helpRow("-h, --help", helpAbstract, columns));
    if (!argumentRows.empty()) sections.push_back(section("ARGUMENTS", argumentRows));
    sections.push_back(section("OPTIONS", optionRows));

    std::vector<std::string> subcommandRows;
    // subcommandListings declares only children whose abstract the parent does not give, so
    // printing a group's help need not declare all of them.
    for (const auto& subcommand : command.subcommandListings()) {
        if (!subcommand.shouldDisplay) continue;
        auto label = subcommand.name;
        if (subcommand.name == command.defaultSubcommand) label += " (default)";
        subcommandRows.push_back(helpRow(label, subcommand.abstract, columns));
    }
    if (!subcommandRows.empty()) {
        // The footer points at the "help" subcommand form rather than "--help".
        sections.push_back(
            section("SUBCOMMANDS", subcommandRows) + "\n\n" +
            wrap("See '" + helpCommandPath(stack) + " <subcommand>' for detailed help.", columns, "  ", "  "));
    }
    return joined(sections, "\n\n") + "\n";
}

}  // namespace ArgumentParser
