// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/ToolInfo.h"

#include <nlohmann/json.hpp>

namespace ArgumentParser {

namespace {

using nlohmann::json;

json name(const char* kind, const std::string& text) { return json{{"kind", kind}, {"name", text}}; }

// The preferred name is the last of `names`, e.g. "--help" for {-h, --help}, so `names` must not
// be empty.
json builtinFlag(json names, const std::string& valueName, const char* abstract) {
    json preferred = names.back();
    return json{{"kind", "flag"},         {"shouldDisplay", true},     {"isOptional", true},
                {"isRepeating", false},   {"names", std::move(names)}, {"preferredName", std::move(preferred)},
                {"valueName", valueName}, {"abstract", abstract}};
}

// flag and flagPair are both reported as "flag"; isRepeating is written as false for every
// argument.
json argumentInfo(const Argument& argument) {
    json info;
    switch (argument.kind) {
        case ArgumentKind::positional: info["kind"] = "positional"; break;
        case ArgumentKind::option: info["kind"] = "option"; break;
        case ArgumentKind::flag:
        case ArgumentKind::flagPair: info["kind"] = "flag"; break;
    }
    info["shouldDisplay"] = !argument.isHidden;
    info["isOptional"] = !argument.isRequired;
    info["isRepeating"] = false;
    info["valueName"] = argument.resolvedValueName();
    // Names are listed short, long, then the inverted long name of a pair, while preferredName is
    // always the long name.
    if (argument.isNamed()) {
        json names = json::array();
        if (argument.shortName != 0) names.push_back(name("short", std::string(1, argument.shortName)));
        names.push_back(name("long", argument.resolvedLongName()));
        if (argument.kind == ArgumentKind::flagPair) names.push_back(name("long", argument.invertedLongName()));
        info["names"] = names;
        info["preferredName"] = name("long", argument.resolvedLongName());
    }
    if (argument.kind == ArgumentKind::flagPair) {
        // A pair's default is given as the spelling that matches flagDefault: the long name when
        // it is true, the inverted name otherwise.
        info["defaultValue"] =
            "--" + (argument.flagDefault ? argument.resolvedLongName() : argument.invertedLongName());
    } else if (argument.defaultValue) {
        info["defaultValue"] = *argument.defaultValue;
    }
    if (!argument.allowedValues.empty()) info["allValues"] = argument.allowedValues;
    if (!argument.help.empty()) info["abstract"] = argument.help;
    return info;
}

json commandInfo(const CommandStack& stack) {
    const auto& command = *stack.back();
    json info;
    info["commandName"] = command.name;
    info["shouldDisplay"] = command.shouldDisplay;
    if (!command.abstract.empty()) info["abstract"] = command.abstract;
    if (!command.discussion.empty()) info["discussion"] = command.discussion;
    // superCommands lists the names from the root down to the parent; the root alone gets no such
    // key.
    if (stack.size() > 1) {
        json superCommands = json::array();
        for (std::size_t i = 0; i + 1 < stack.size(); ++i) superCommands.push_back(stack[i]->name);
        info["superCommands"] = superCommands;
    }
    if (!command.defaultSubcommand.empty()) info["defaultSubcommand"] = command.defaultSubcommand;

    json arguments = json::array();
    for (const auto& argument : command.arguments) arguments.push_back(argumentInfo(argument));
    // The version flag appears only where versionFor finds a version, and help is appended after
    // the declared arguments of every command.
    if (!versionFor(stack).empty()) {
        arguments.push_back(builtinFlag(json::array({name("long", "version")}), "version", versionAbstract));
    }
    arguments.push_back(builtinFlag(json::array({name("short", "h"), name("long", "help")}), "help", helpAbstract));
    info["arguments"] = arguments;

    if (command.hasSubcommands()) {
        json subcommands = json::array();
        for (const auto* subcommand : command.subcommands()) {
            // Each subcommand is described with a copy of the stack that has it appended, so its
            // ancestors end up in its superCommands.
            auto childStack = stack;
            childStack.push_back(subcommand);
            subcommands.push_back(commandInfo(childStack));
        }
        info["subcommands"] = subcommands;
    }
    return info;
}

}  // namespace

std::string toolInfoJSON(const CommandStack& stack) {
    const json document{{"serializationVersion", 0}, {"command", commandInfo(stack)}};
    // Indented by two spaces, with non-ASCII text left as it is; invalid UTF-8 is replaced rather
    // than making dump() throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace ArgumentParser
