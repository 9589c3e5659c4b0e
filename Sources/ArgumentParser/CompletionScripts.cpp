// SPDX-License-Identifier: Apache-2.0
#include "ArgumentParser/CompletionScripts.h"

#include "ArgumentParser/HelpGenerator.h"
#include "ArgumentParser/TextLayout.h"

#include <cctype>

namespace ArgumentParser {

namespace {

// POSIX single quoting, for bash and zsh.
std::string shellQuoted(std::string_view text) {
    // Inside single quotes only the quote itself is special, so each embedded quote closes the
    // quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string result = "'";
    for (char c : text) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

// Backslash before everything but plain word characters, so a word survives one more round of
// shell expansion (bash's compgen -W, zsh's value lists, fish's -a lists).
std::string backslashEscaped(std::string_view word) {
    std::string result;
    for (char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte) == 0 &&
            std::string_view("._/:=+,@%-").find(c) == std::string_view::npos) {
            result += '\\';
        }
        result += c;
    }
    return result;
}

// Fish single quotes treat only backslash and the quote as special, so each gets a backslash: a'b
// becomes 'a\'b'.
std::string fishQuoted(std::string_view text) {
    std::string result = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') result += '\\';
        result += c;
    }
    return result + "'";
}

// Every byte that is not alphanumeric becomes an underscore, so a command name can sit inside a
// shell function name: "stt-list" becomes "stt_list".
std::string identifier(std::string_view name) {
    std::string result;
    for (char c : name) result += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
    return result;
}

// Per-command function name: "__palavox_stt_list".
std::string functionName(const CommandStack& stack) {
    // Starts from one underscore and adds "_" plus each name, so even the root function begins
    // with two underscores. That keeps it apart from the single-underscore entry and file helpers
    // that bashScript and zshScript name.
    std::string name = "_";
    for (const auto* command : stack) name += "_" + identifier(command->name);
    return name;
}

// Hidden arguments are left out of every script. The pointers point into command.arguments, so
// they are valid only while that command lives unchanged.
std::vector<const Argument*> visibleArguments(const Command& command) {
    std::vector<const Argument*> arguments;
    for (const auto& argument : command.arguments) {
        if (!argument.isHidden) arguments.push_back(&argument);
    }
    return arguments;
}

// Children with shouldDisplay false get no completion. Calling subcommands() builds any lazily
// declared child as a side effect.
std::vector<const Command*> visibleSubcommands(const Command& command) {
    std::vector<const Command*> subcommands;
    for (const auto* subcommand : command.subcommands()) {
        if (subcommand->shouldDisplay) subcommands.push_back(subcommand);
    }
    return subcommands;
}

// Null when no default is named, and also when the named default is not among the subcommands,
// because subcommand() returns null then.
const Command* defaultSubcommandOf(const Command& command) {
    return command.defaultSubcommand.empty() ? nullptr : command.subcommand(command.defaultSubcommand);
}

// Copies the path, so each recursive call extends its own stack and the parent's stays intact for
// the siblings that follow.
CommandStack childStack(const CommandStack& stack, const Command* child) {
    auto result = stack;
    result.push_back(child);
    return result;
}

std::vector<std::string> escapedWords(const std::vector<std::string>& words) {
    std::vector<std::string> escaped;
    for (const auto& word : words) escaped.push_back(backslashEscaped(word));
    return escaped;
}

// Every option word of a command, builtins included, in help order.
std::vector<std::string> optionWords(const CommandStack& stack) {
    // For each named argument the short form comes first, then the long form, then the negated
    // form of a flag pair. Arguments that are not named are skipped. "--version" is added only
    // when versionFor finds a version for this stack, while -h and --help are always added last.
    std::vector<std::string> words;
    for (const auto* argument : visibleArguments(*stack.back())) {
        if (!argument->isNamed()) continue;
        if (argument->shortName != 0) words.push_back(std::string("-") + argument->shortName);
        words.push_back("--" + argument->resolvedLongName());
        if (argument->kind == ArgumentKind::flagPair) words.push_back("--" + argument->invertedLongName());
    }
    if (!versionFor(stack).empty()) words.emplace_back("--version");
    words.emplace_back("-h");
    words.emplace_back("--help");
    return words;
}

// Values offered for positional arguments: the allowed values when every positional has a fixed
// list, else file names (nullopt).
std::optional<std::vector<std::string>> positionalValues(const Command& command) {
    // Traced outcomes: with no positionals the result is an empty vector, not nullopt. Two
    // positionals listing {a,b} and {c} give {a,b,c}. Any positional without a list gives nullopt,
    // meaning free text, which is completed as file names.
    std::vector<std::string> values;
    bool any = false;
    for (const auto* argument : visibleArguments(command)) {
        if (argument->kind != ArgumentKind::positional) continue;
        any = true;
        if (argument->allowedValues.empty()) return std::nullopt;
        values.insert(values.end(), argument->allowedValues.begin(), argument->allowedValues.end());
    }
    return any ? std::optional(values) : std::optional(std::vector<std::string>{});
}

// Lets fish tell a command with no positionals apart from one whose positionals take free text,
// since positionalValues returns nullopt only for the latter.
bool hasPositionals(const Command& command) {
    for (const auto* argument : visibleArguments(command)) {
        if (argument->kind == ArgumentKind::positional) return true;
    }
    return false;
}

// ---------------------------------------------------------------- bash

// The helper that completes file names (see bashFileHelpers).
std::string bashFilesFunction(const CommandStack& stack) { return "_" + identifier(stack.front()->name) + "_files"; }

// Emits one bash function per command, which takes in $1 the index in COMP_WORDS of the first word
// after that command's name. A command with subcommands dispatches on the word at that index and
// recurses into its children. A leaf command completes option values, then option names, then
// positionals.
void bashFunction(const CommandStack& stack, std::string& out) {
    const auto& command = *stack.back();
    out += functionName(stack) + "() {\n";
    // Escaped like every other word list: compgen -W expands it once more.
    out += "    local opts=" + shellQuoted(joined(escapedWords(optionWords(stack)), " ")) + "\n";

    const auto subcommands = visibleSubcommands(command);
    if (!subcommands.empty()) {
        std::vector<std::string> names;
        for (const auto* subcommand : subcommands) names.push_back(subcommand->name);
        // Only once the cursor is past the subcommand slot does the word at $1 name the chosen
        // child; at the slot itself, the names are offered at the end of this function.
        out += "    if [[ $COMP_CWORD -gt $1 ]]; then\n";
        out += "        case \"${COMP_WORDS[$1]}\" in\n";
        for (const auto* subcommand : subcommands) {
            out += "            " + shellQuoted(subcommand->name) + ")\n";
            // The child's own words start one index later.
            out += "                " + functionName(childStack(stack, subcommand)) + " $(( $1 + 1 ))\n";
            out += "                return\n";
            out += "                ;;\n";
        }
        if (const auto* fallback = defaultSubcommandOf(command)) {
            // Words that name no subcommand belong to the default one.
            out += "            *)\n";
            // Same index, not $1 + 1: the word at $1 is already the default subcommand's first
            // argument, not a name to skip.
            out += "                " + functionName(childStack(stack, fallback)) + " \"$1\"\n";
            out += "                return\n";
            out += "                ;;\n";
        }
        out += "        esac\n";
        out += "    fi\n";
        // The names are single-quoted and $opts is double-quoted right after them. The shell joins
        // both into one compgen word list, and $opts expands when the script runs.
        out += "    COMPREPLY=( $(compgen -W " + shellQuoted(joined(escapedWords(names), " ")) +
               "\" $opts\" -- \"$cur\") )\n";
        out += "}\n\n";
        // A command with subcommands offers neither option values nor positionals of its own, so
        // it returns right after its children's functions are emitted.
        for (const auto* subcommand : subcommands) bashFunction(childStack(stack, subcommand), out);
        return;
    }

    // Every option with no allowed list shares one case that completes file names. An option with
    // a list gets its own case.
    std::vector<std::string> fileOptions;
    std::string valueCases;
    for (const auto* argument : visibleArguments(command)) {
        if (argument->kind != ArgumentKind::option) continue;
        std::vector<std::string> names{"--" + argument->resolvedLongName()};
        // The short name is put first, so the pattern reads '-f'|'--format'.
        if (argument->shortName != 0) names.insert(names.begin(), std::string("-") + argument->shortName);
        if (argument->allowedValues.empty()) {
            for (auto& name : names) fileOptions.push_back(shellQuoted(name));
            continue;
        }
        std::vector<std::string> quotedNames;
        for (const auto& name : names) quotedNames.push_back(shellQuoted(name));
        valueCases += "        " + joined(quotedNames, "|") + ")\n";
        valueCases += "            COMPREPLY=( $(compgen -W " +
                      shellQuoted(joined(escapedWords(argument->allowedValues), " ")) + " -- \"$cur\") )\n";
        valueCases += "            return\n";
        valueCases += "            ;;\n";
    }
    if (!fileOptions.empty()) {
        valueCases += "        " + joined(fileOptions, "|") + ")\n";
        valueCases += "            " + bashFilesFunction(stack) + "\n";
        valueCases += "            return\n";
        valueCases += "            ;;\n";
    }
    // Dispatches on the previous word: if it is an option that takes a value, its case returns
    // before option names are offered. Flags have no case, so a word after a flag falls through.
    if (!valueCases.empty()) out += "    case \"$prev\" in\n" + valueCases + "    esac\n";
    // After "--flag=" only an option's values fit.
    out += "    [[ -n $afterEquals ]] && return\n";

    // Option names when the word starts with a dash or nothing else fits, else positional values.
    const auto positional = positionalValues(command);
    // No positionals at all, so only option names are offered, whatever the word starts with.
    if (positional && positional->empty()) {
        out += "    COMPREPLY=( $(compgen -W \"$opts\" -- \"$cur\") )\n";
    } else {
        out += "    if [[ \"$cur\" == -* ]]; then\n";
        out += "        COMPREPLY=( $(compgen -W \"$opts\" -- \"$cur\") )\n";
        out += "        return\n";
        out += "    fi\n";
        // nullopt means some positional takes free text, so file names are completed.
        if (!positional) {
            out += "    " + bashFilesFunction(stack) + "\n";
        } else {
            out += "    COMPREPLY=( $(compgen -W " + shellQuoted(joined(escapedWords(*positional), " ")) +
                   " -- \"$cur\") )\n";
        }
    }
    out += "}\n\n";
}

// File names come from compgen one per line, as whole names, with readline quoting them and
// marking folders ("-o filenames", from bash 4 on). compgen takes the name without the quotes
// and backslashes the user typed, so the typed word is unquoted first.
std::string bashFileHelpers(const std::string& entry) {
    // The unquoted helper strips shell quoting by hand. Inside single quotes everything is
    // literal. Outside any quotes a backslash keeps the next character. Inside double quotes a
    // backslash is kept unless it precedes one of the four listed characters.
    std::string text = R"BASH(# The word as the shell reads it: quotes and backslashes taken out.
ENTRY_unquoted() {
    local word="$1" quote="" c next
    local -i i
    REPLY=""
    for (( i = 0; i < ${#word}; i++ )); do
        c="${word:i:1}"
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=""; else REPLY+="$c"; fi
        elif [[ $c == "\\" ]]; then
            next="${word:i+1:1}"
            # Inside double quotes a backslash escapes only $ ` " and itself.
            if [[ -z $quote || $next == [\$\`\"\\] ]]; then
                REPLY+="$next"
                i+=1
            else
                REPLY+="$c"
            fi
        elif [[ -n $quote && $c == "$quote" ]]; then
            quote=""
        elif [[ -z $quote && ( $c == "'" || $c == '"' ) ]]; then
            quote="$c"
        else
            REPLY+="$c"
        fi
    done
}

ENTRY_files() {
    local REPLY name
    ENTRY_unquoted "$cur"
    compopt -o filenames 2>/dev/null
    while IFS= read -r name; do
        COMPREPLY+=("$name")
    done < <(compgen -f -- "$REPLY")
}

)BASH";
    // The search resumes after the inserted text, so the entry name is never scanned again even if
    // it contains the placeholder.
    for (auto at = text.find("ENTRY"); at != std::string::npos; at = text.find("ENTRY", at)) {
        text.replace(at, 5, entry);
        at += entry.size();
    }
    return text;
}

std::string bashScript(const Command& root) {
    const CommandStack stack{&root};
    // The entry function, the file helpers and the complete registration all share this
    // single-underscore name.
    const auto entry = "_" + identifier(root.name);
    std::string out = "#!/bin/bash\n# bash completion for " + root.name + "\n\n";
    out += entry + "() {\n";
    out += "    local cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
    out += "    local prev=\"\"\n";
    out += "    if [[ $COMP_CWORD -gt 0 ]]; then\n";
    out += "        prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
    out += "    fi\n";
    // bash splits "--format=t" into "--format", "=" and "t"; the value is completed on its own.
    out += "    local afterEquals=\"\"\n";
    // Cursor on the "=" right after an option: its value is completed from an empty word, and prev
    // already names the option.
    out += "    if [[ $cur == \"=\" && $prev == -* ]]; then\n";
    out += "        cur=\"\"\n";
    out += "        afterEquals=1\n";
    // Cursor on the value after "=": prev is moved back to the option, so the command function's
    // value case matches it.
    out += "    elif [[ $prev == \"=\" && $COMP_CWORD -gt 1 && ${COMP_WORDS[COMP_CWORD-2]} == -* ]]; then\n";
    out += "        prev=\"${COMP_WORDS[COMP_CWORD-2]}\"\n";
    out += "        afterEquals=1\n";
    out += "    fi\n";
    out += "    COMPREPLY=()\n";
    // Index 1 is the first word after the tool name.
    out += "    " + functionName(stack) + " 1\n";
    out += "}\n\n";
    out += bashFileHelpers(entry);
    bashFunction(stack, out);
    out += "complete -F " + entry + " " + shellQuoted(root.name) + "\n";
    return out;
}

// ---------------------------------------------------------------- zsh

// Text inside the brackets of an _arguments spec.
std::string zshDescription(std::string_view text) {
    // Brackets close the description field of an _arguments spec, so they and the backslash are
    // escaped.
    std::string result;
    for (char c : text) {
        if (c == '\\' || c == '[' || c == ']') result += '\\';
        result += c;
    }
    return result;
}

// Colons separate fields both in _arguments specs and in _describe entries.
std::string zshColonEscaped(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c == '\\' || c == ':') result += '\\';
        result += c;
    }
    return result;
}

// An option name in an _arguments spec, where ":" would end the name.
std::string zshOptionName(std::string_view name) { return zshColonEscaped(name); }

// With no allowed values the action completes files. Otherwise the words go in parentheses, which
// _arguments offers as a fixed list.
std::string zshValueAction(const Argument& argument) {
    if (argument.allowedValues.empty()) return "_files";
    // Words for one more round of expansion, in a spec where ":" would end the field.
    std::string list;
    for (const auto& word : escapedWords(argument.allowedValues)) {
        if (!list.empty()) list += ' ';
        // The colon is not escaped by backslashEscaped, so it gets its own backslash here: a:b
        // becomes a\:b.
        for (const char c : word) list += c == ':' ? std::string("\\:") : std::string(1, c);
    }
    return "(" + list + ")";
}

std::vector<std::string> zshArgumentSpecs(const CommandStack& stack) {
    std::vector<std::string> specs;
    for (const auto* argument : visibleArguments(*stack.back())) {
        const auto description = "[" + zshDescription(argument->help) + "]";
        const auto value = ":" + zshColonEscaped(argument->resolvedValueName()) + ":" + zshValueAction(*argument);
        switch (argument->kind) {
            case ArgumentKind::positional:
                // A required positional is ':name:action', for example ':file:_files'. An optional
                // one gets one more leading colon, which _arguments reads as optional.
                specs.push_back(shellQuoted((argument->isRequired ? "" : ":") + value));
                break;
            case ArgumentKind::option:
            case ArgumentKind::flag: {
                const bool takesValue = argument->kind == ArgumentKind::option;
                const auto suffix = description + (takesValue ? value : "");
                const auto longName = "--" + zshOptionName(argument->resolvedLongName());
                // "--name=": the value may follow in the same word after "=" or in the next word.
                const auto longSpec = longName + (takesValue ? "=" : "");
                if (argument->shortName != 0) {
                    const auto shortName = "-" + zshOptionName(std::string(1, argument->shortName));
                    // The parenthesised pair keeps zsh from offering one spelling once the other
                    // is typed. The brace form expands to two specs sharing the suffix, for
                    // example '(-f --format)'{-f,--format=}'[help]:format:_files'.
                    specs.push_back(shellQuoted("(" + shortName + " " + longName + ")") + "{" + shortName + "," +
                                    longSpec + "}" + shellQuoted(suffix));
                } else {
                    specs.push_back(shellQuoted(longSpec + suffix));
                }
                break;
            }
            case ArgumentKind::flagPair:
                // Both spellings of a flag pair share one description, and neither excludes the
                // other.
                specs.push_back(shellQuoted("--" + zshOptionName(argument->resolvedLongName()) + description));
                specs.push_back(shellQuoted("--" + zshOptionName(argument->invertedLongName()) + description));
                break;
        }
    }
    if (!versionFor(stack).empty()) specs.push_back(shellQuoted(std::string("--version[") + versionAbstract + "]"));
    specs.push_back("'(-h --help)'{-h,--help}" + shellQuoted(std::string("[") + helpAbstract + "]"));
    return specs;
}

void zshFunction(const CommandStack& stack, std::string& out) {
    const auto& command = *stack.back();
    const auto subcommands = visibleSubcommands(command);
    auto specs = zshArgumentSpecs(stack);
    if (!subcommands.empty()) {
        // The first non-option word sets state "command". The rest of the line sets state "arg",
        // with words narrowed to those words, so words[1] is then the subcommand name.
        specs.emplace_back("'(-): :->command'");
        specs.emplace_back("'(-)*:: :->arg'");
    }
    out += functionName(stack) + "() {\n";
    out += "    integer ret=1\n";
    out += "    local -a args\n";
    out += "    args=(\n";
    for (const auto& spec : specs) out += "        " + spec + "\n";
    out += "    )\n";
    // ret becomes 0 only if _arguments produced matches. It is returned, so a caller can chain on
    // && ret=0.
    out += "    _arguments -w -s -S $args[@] && ret=0\n";
    if (!subcommands.empty()) {
        out += "    case $state in\n";
        out += "        (command)\n";
        out += "            local -a subcommands\n";
        out += "            subcommands=(\n";
        for (const auto* subcommand : subcommands) {
            out += "                " +
                   shellQuoted(zshColonEscaped(subcommand->name) + ":" + zshColonEscaped(subcommand->abstract)) + "\n";
        }
        out += "            )\n";
        out += "            _describe -t subcommands " + shellQuoted(commandPath(stack) + " subcommand") +
               " subcommands && ret=0\n";
        out += "            ;;\n";
        out += "        (arg)\n";
        // The word as typed, quotes and all: compared without them.
        out += "            case ${(Q)words[1]} in\n";
        for (const auto* subcommand : subcommands) {
            // The name is backslash-escaped so characters special in a case pattern match
            // literally.
            out += "                (" + backslashEscaped(subcommand->name) + ")\n";
            out += "                    " + functionName(childStack(stack, subcommand)) + " && ret=0\n";
            out += "                    ;;\n";
        }
        if (const auto* fallback = defaultSubcommandOf(command)) {
            out += "                (*)\n";
            out += "                    " + functionName(childStack(stack, fallback)) + " && ret=0\n";
            out += "                    ;;\n";
        }
        out += "            esac\n";
        out += "            ;;\n";
        out += "    esac\n";
    }
    out += "    return ret\n";
    out += "}\n\n";
    for (const auto* subcommand : subcommands) zshFunction(childStack(stack, subcommand), out);
}

std::string zshScript(const Command& root) {
    const CommandStack stack{&root};
    const auto entry = "_" + identifier(root.name);
    // The #compdef line names the tool this file completes when compinit finds it on fpath.
    std::string out = "#compdef " + root.name + "\n\n";
    out += entry + "() {\n";
    out += "    " + functionName(stack) + " \"$@\"\n";
    out += "}\n\n";
    zshFunction(stack, out);
    // Autoloaded from fpath the file is the completion function itself; sourced, it registers one.
    out += "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n";
    out += "    " + entry + " \"$@\"\n";
    out += "else\n";
    out += "    compdef " + entry + " " + shellQuoted(root.name) + "\n";
    out += "fi\n";
    return out;
}

// ---------------------------------------------------------------- fish

std::string fishDoubleQuoted(std::string_view text) {
    // Inside fish double quotes only ", $ and backslash are special.
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '$' || c == '\\') result += '\\';
        result += c;
    }
    return result + "\"";
}

// Emits the switch arms of the path function, one per command with subcommands, keyed on that
// command's path. A word naming a child extends the path, and the loop continues with the child's
// arm. Without a default, any other word ends the walk. With a default, an option word ends it,
// and any other word appends the default's name and ends it.
void fishPathCases(const CommandStack& stack, std::string& out) {
    const auto& command = *stack.back();
    const auto subcommands = visibleSubcommands(command);
    if (subcommands.empty()) return;
    std::vector<std::string> names;
    for (const auto* subcommand : subcommands) names.push_back(fishQuoted(subcommand->name));
    out += "            case " + fishQuoted(commandPath(stack)) + "\n";
    out += "                switch $word\n";
    out += "                    case " + joined(names, " ") + "\n";
    out += "                        set path \"$path $word\"\n";
    if (const auto* fallback = defaultSubcommandOf(command)) {
        out += "                    case '-*'\n";
        out += "                        break\n";
        out += "                    case '*'\n";
        out += "                        set path \"$path " + fallback->name + "\"\n";
        out += "                        break\n";
    } else {
        out += "                    case '*'\n";
        out += "                        break\n";
    }
    out += "                end\n";
    for (const auto* subcommand : subcommands) fishPathCases(childStack(stack, subcommand), out);
}

void fishCompletions(const CommandStack& stack, const std::string& tool, const std::string& atFunction,
                     std::string& out) {
    const auto& command = *stack.back();
    const auto prefix = "complete -c " + fishQuoted(tool) + " -n " +
                        fishQuoted(atFunction + " " + fishDoubleQuoted(commandPath(stack)));
    const auto subcommands = visibleSubcommands(command);
    for (const auto* subcommand : subcommands) {
        // -f keeps file names out of the list offered alongside subcommand names.
        out += prefix + " -f -a " + fishQuoted(backslashEscaped(subcommand->name)) + " -d " +
               fishQuoted(subcommand->abstract) + "\n";
    }
    for (const auto* argument : visibleArguments(command)) {
        const auto description = " -d " + fishQuoted(argument->help);
        switch (argument->kind) {
            case ArgumentKind::positional: break;
            case ArgumentKind::option:
            case ArgumentKind::flag: {
                std::string line = prefix;
                if (argument->shortName != 0) line += " -s " + fishQuoted(std::string(1, argument->shortName));
                line += " -l " + fishQuoted(argument->resolvedLongName()) + description;
                if (argument->kind == ArgumentKind::option) {
                    if (argument->allowedValues.empty()) {
                        // -r marks the option as needing a value. -F completes file names for it.
                        // -x with -a offers only the listed values.
                        line += " -r -F";
                    } else {
                        line += " -x -a " + fishQuoted(joined(escapedWords(argument->allowedValues), " "));
                    }
                }
                out += line + "\n";
                break;
            }
            case ArgumentKind::flagPair:
                out += prefix + " -l " + fishQuoted(argument->resolvedLongName()) + description + "\n";
                out += prefix + " -l " + fishQuoted(argument->invertedLongName()) + description + "\n";
                break;
        }
    }
    if (!versionFor(stack).empty()) out += prefix + " -l version -d " + fishQuoted(versionAbstract) + "\n";
    out += prefix + " -s h -l help -d " + fishQuoted(helpAbstract) + "\n";
    const auto positional = positionalValues(command);
    // Listed positional values are offered without files. With no positionals, -f turns file
    // completion off. Positionals taking free text add nothing here, so fish's usual file
    // completion stays.
    if (positional && !positional->empty()) {
        out += prefix + " -f -a " + fishQuoted(joined(escapedWords(*positional), " ")) + "\n";
    } else if (!hasPositionals(command)) {
        out += prefix + " -f\n";  // nothing takes a file name here
    }
    for (const auto* subcommand : subcommands) fishCompletions(childStack(stack, subcommand), tool, atFunction, out);
}

std::string fishScript(const Command& root) {
    const CommandStack stack{&root};
    const auto base = functionName(stack);
    const auto pathFunction = base + "_command_path";
    const auto atFunction = base + "_at";
    std::string out = "# fish completion for " + root.name + "\n\n";
    out += "# The command the words typed so far select, as names joined by spaces.\n";
    out += "function " + pathFunction + "\n";
    // Takes the tokens before the cursor and drops the first, the tool name, so the walk starts at
    // the root.
    out += "    set -l words (commandline -opc)\n";
    out += "    set -e words[1]\n";
    out += "    set -l path " + fishQuoted(root.name) + "\n";
    out += "    for word in $words\n";
    out += "        switch $path\n";
    fishPathCases(stack, out);
    out += "            case '*'\n";
    out += "                break\n";
    out += "        end\n";
    out += "    end\n";
    out += "    echo $path\n";
    out += "end\n\n";
    out += "function " + atFunction + "\n";
    // Succeeds only when the computed path equals the path passed in.
    out += "    test (" + pathFunction + ") = \"$argv[1]\"\n";
    out += "end\n\n";
    fishCompletions(stack, root.name, atFunction, out);
    return out;
}

}  // namespace

// The order here is the help order the header promises.
const std::vector<std::string>& completionShellNames() {
    static const std::vector<std::string> names{"bash", "zsh", "fish"};
    return names;
}

std::optional<Shell> shellNamed(std::string_view name) {
    if (name == "bash") return Shell::bash;
    if (name == "zsh") return Shell::zsh;
    if (name == "fish") return Shell::fish;
    return std::nullopt;
}

// The switch covers each enumerator. The empty return is reached only for a value outside the
// enum.
std::string completionScript(const Command& root, Shell shell) {
    switch (shell) {
        case Shell::bash: return bashScript(root);
        case Shell::zsh: return zshScript(root);
        case Shell::fish: return fishScript(root);
    }
    return {};
}

}  // namespace ArgumentParser
