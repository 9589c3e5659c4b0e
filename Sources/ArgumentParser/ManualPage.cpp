// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/ManualPage.h"

#include "ArgumentParser/CompletionScripts.h"
#include "ArgumentParser/HelpGenerator.h"
#include "ArgumentParser/TextLayout.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace ArgumentParser {

namespace {

// The code point of the UTF-8 sequence at `i`, advancing `i` past it; a malformed byte stands
// for itself, so the page shows what the text holds instead of dropping it.
std::uint32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    std::size_t length = 0;
    std::uint32_t value = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 3;
        value = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 2;
        value = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 1;
        value = lead & 0x1FU;
    }
    if (lead < 0xC0 || i + length > text.size()) return lead;
    for (std::size_t k = 0; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0U) != 0x80U) return lead;
        value = (value << 6U) | (next & 0x3FU);
    }
    i += length;
    return value;
}

std::string glyph(std::uint32_t codePoint) {
    char name[16];
    std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(codePoint));
    return name;
}

std::string bold(std::string_view text) { return "\\fB" + roffText(text) + "\\fR"; }

// A usage line, which starts with the command's path: the path in bold, the rest as it is.
std::string usageMarkup(std::string_view path, std::string_view usage) {
    std::string line = bold(path);
    if (usage.size() > path.size()) line += roffText(usage.substr(path.size()));
    return line;
}

// Text as one quoted argument of a request; roff takes a doubled quote as a quote inside it.
std::string quoted(std::string_view text) {
    std::string argument = "\"";
    for (char c : roffText(text)) argument += c == '"' ? std::string("\"\"") : std::string(1, c);
    return argument + "\"";
}

std::string request(std::string_view name, std::string_view text) {
    return "." + std::string(name) + " " + quoted(text) + "\n";
}

// Text of several lines: each line its own input line, blank lines as paragraph breaks.
std::string paragraphs(std::string_view text) {
    std::string page;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        page += line.find_first_not_of(' ') == std::string_view::npos ? ".PP\n" : roffText(line) + "\n";
        start = end + 1;
    }
    return page;
}

std::string entry(std::string_view label, std::string_view text) {
    std::string page = ".TP\n" + bold(label) + "\n";
    if (!text.empty()) page += roffText(text) + "\n";
    return page;
}

std::string rootOptions(const CommandStack& stack) {
    std::string page;
    for (const auto& argument : stack.front()->arguments) {
        if (!argument.isHidden) page += entry(helpLabel(argument), helpWithDetails(argument));
    }
    if (!versionFor(stack).empty()) page += entry("--version", versionAbstract);
    page += entry("-h, --help", std::string(helpAbstract) + " After a command, or as '" + stack.front()->name +
                                    " help <command>', that command's help.");
    page += entry(std::string("--") + completionOptionName + " <shell>",
                  "Write the completion script for the shell on standard output (values: " +
                      joined(completionShellNames(), ", ") + ").");
    return page;
}

// One command below the root: its path as a subsection, what it does, its usage line, then its
// arguments and options the way its help lists them.
std::string commandEntry(const CommandStack& stack) {
    const auto& command = *stack.back();
    const auto path = commandPath(stack);
    std::string page = request("SS", path);
    if (!command.abstract.empty()) page += roffText(command.abstract) + "\n";
    if (!command.discussion.empty()) page += ".PP\n" + paragraphs(command.discussion);

    page += ".PP\n" + usageMarkup(path, usageLine(stack)) + "\n";

    std::string argumentRows;
    std::string optionRows;
    for (const auto& argument : command.arguments) {
        if (argument.isHidden) continue;
        auto& rows = argument.kind == ArgumentKind::positional ? argumentRows : optionRows;
        rows += entry(helpLabel(argument), helpWithDetails(argument));
    }
    if (!argumentRows.empty()) page += ".PP\nArguments:\n.RS\n" + argumentRows + ".RE\n";
    if (!optionRows.empty()) page += ".PP\nOptions:\n.RS\n" + optionRows + ".RE\n";

    std::string subcommandRows;
    for (const auto* subcommand : command.subcommands()) {
        if (!subcommand->shouldDisplay) continue;
        auto label = subcommand->name;
        if (subcommand->name == command.defaultSubcommand) label += " (default)";
        subcommandRows += entry(label, subcommand->abstract);
    }
    if (!subcommandRows.empty()) page += ".PP\nSubcommands:\n.RS\n" + subcommandRows + ".RE\n";
    return page;
}

void addCommands(CommandStack& stack, std::string& page) {
    for (const auto* subcommand : stack.back()->subcommands()) {
        if (!subcommand->shouldDisplay) continue;
        stack.push_back(subcommand);
        page += commandEntry(stack);
        addCommands(stack, page);
        stack.pop_back();
    }
}

std::string upper(std::string_view text) {
    std::string result;
    for (char c : text) result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

}  // namespace

std::string roffText(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            result += glyph(nextCodePoint(text, i));
            continue;
        }
        ++i;
        if (c == '\\') {
            result += "\\e";
        } else if (c == '-') {
            result += "\\-";
        } else if (c == '\t' || c == '\n') {
            result += ' ';
        } else {
            // A dot or quote opening an input line would start a request.
            if ((c == '.' || c == '\'') && (result.empty() || result.back() == '\n')) result += "\\&";
            result += c;
        }
    }
    return result;
}

std::string manualPage(const Command& root, const ManualPageInfo& info) {
    CommandStack stack{&root};
    std::string page = ".TH " + quoted(upper(root.name)) + " " + info.section + " \"\" " + quoted(info.source) + " " +
                       quoted(info.manualTitle) + "\n";
    // Usage lines and option names read better unbroken than hyphenated at the margin.
    page += ".nh\n";
    page += ".SH NAME\n" + roffText(root.name) + " \\- " + roffText(root.abstract) + "\n";

    page += ".SH SYNOPSIS\n" + usageMarkup(root.name, usageLine(stack)) + "\n";

    page += ".SH DESCRIPTION\n";
    if (!info.description.empty()) page += paragraphs(info.description);
    if (!root.discussion.empty()) {
        if (!info.description.empty()) page += ".PP\n";
        page += paragraphs(root.discussion);
    }
    if (info.description.empty() && root.discussion.empty()) page += roffText(root.abstract) + "\n";

    page += ".SH OPTIONS\n" + rootOptions(stack);

    if (root.hasSubcommands()) {
        page += ".SH COMMANDS\n";
        addCommands(stack, page);
    }
    for (const auto& section : info.sections) page += request("SH", upper(section.title)) + section.body;
    return page;
}

}  // namespace ArgumentParser
