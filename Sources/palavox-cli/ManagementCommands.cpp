// SPDX-License-Identifier: Apache-2.0
// Summary, sending, prompt and replacement commands.

#include "Palavox.h"

#include "PalavoxAPIClient/APIModels.h"
#include "PosixIO/PosixIO.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace Palavox {

using ArgumentParser::Command;
using ArgumentParser::flag;
using ArgumentParser::option;
using ArgumentParser::positional;
using ArgumentParser::ValidationError;
using PalavoxAPI::CommandRunner;

namespace {

// The whole file at `path`, or the reason it could not be read.
struct FileText {
    // Holds a value only when the file was read and is well-formed UTF-8; otherwise `problem`
    // explains why.
    std::optional<std::string> text;
    // Empty whenever `text` holds a value; otherwise it is the part printed after "Could not read
    // <path>: ".
    std::string problem;
};

// Far above any real prompt; a larger file (or one without an end, such as /dev/zero) is refused
// before it can take the program's memory.
constexpr std::size_t maxBodyFileBytes = 16 * 1024 * 1024;

// Reads at most maxBodyFileBytes through readWholeFile, which reports failure through errno. It
// then compares the bytes with their repaired form: if the two are equal the file is accepted, and
// if they differ it is refused without saying where the bad sequence is.
FileText readUTF8File(const std::string& path) {
    std::optional<std::string> bytes = PalavoxAPI::readWholeFile(path, maxBodyFileBytes);
    // errno is read straight after readWholeFile returns nullopt, before any other call can change
    // it. EFBIG is taken to mean the size limit was hit, and the 16 MiB in the message equals
    // maxBodyFileBytes (16 * 1024 * 1024).
    if (!bytes && errno == EFBIG) return {std::nullopt, "The file is larger than 16 MiB."};
    // Any other failure is reported with the system's text for errno; for example, ENOENT gives
    // "No such file or directory".
    if (!bytes) return {std::nullopt, std::strerror(errno)};
    // Repair changes exactly the texts that hold an ill-formed sequence.
    if (PalavoxAPI::repairedUTF8(*bytes) != *bytes) return {std::nullopt, "The file is not valid UTF-8 text."};
    // The bytes are moved into the result rather than copied, which matters for files close to the
    // 16 MiB limit; `problem` is left empty.
    return {std::move(bytes), {}};
}

// The body of a prompt from a file, unchanged (a final line feed stays). A file that cannot be
// read as UTF-8 text ends the program before anything is sent to the application.
std::string readBodyFile(const std::string& path) {
    FileText file = readUTF8File(path);
    // The next line dereferences `text`, which holds a value only on success, so this relies on
    // fail not returning.
    if (!file.text) fail("Could not read " + path + ": " + file.problem);
    // Moves the string out of the local FileText, which ends with the function, so the body is not
    // copied again.
    return std::move(*file.text);
}

}  // namespace

// show chooses one of three runner calls at parse time: the list of summaries, one summary picked
// by a uuid prefix, or the transcription's summary when neither option is given.
Command summaryCommand() {
    const OperationFor runSummaryShow = [](const ParsedValues& values) -> Operation {
        const std::string id = values.value("id");
        // --list is checked first. The validation below refuses --list together with --id, so at
        // most one of these two branches can apply.
        if (values.flag("list")) return [id](const CommandRunner& runner) { return runner.summaryList(id); };
        // The option is declared as "summaryId" but written --id on the command line, so it does
        // not clash with the "id" positional. It is read as an optional and used only when it
        // holds a value.
        if (const auto prefix = values.text("summaryId")) {
            // The init-capture copies the prefix string itself into the closure, not the optional
            // that wraps it.
            return [id, prefix = *prefix](const CommandRunner& runner) { return runner.summaryById(id, prefix); };
        }
        return [id](const CommandRunner& runner) { return runner.summary(id); };
    };
    // Here the id positional is a summary id, not a transcription id; it is handed unchanged to
    // summaryDelete.
    const OperationFor runSummaryDelete = operationOnId(&CommandRunner::summaryDelete);

    return Command("summary")
        .withAbstract(abstracts::summary)
        .withSubcommands({
            Command("show")
                .withAbstract("Print a transcript's AI summary.")
                .withArguments({
                    positional("id", "Transcription id."),
                    flag("list", "List every summary recorded for the transcription as a table."),
                    option("summaryId",
                           "Print a specific summary by its uuid prefix (see --list for ids). Distinct from the "
                           "transcription id argument above.")
                        .withLongName("id"),
                })
                .withValidation([](const ParsedValues& values) {
                    // The test uses isGiven, so the mere presence of --id together with --list is
                    // refused, whatever value --id carries.
                    if (values.isGiven("list") && values.isGiven("summaryId")) {
                        throw ValidationError("--list and --id are mutually exclusive.");
                    }
                })
                .withRun(operationStep(runSummaryShow)),
            Command("delete")
                .withAbstract("Delete a summary. A summary can be regenerated with `summarize`.")
                .withArguments({positional("id", "Summary id.")})
                .withRun(operationStep(runSummaryDelete)),
        })
        .withDefaultSubcommand("show");
}

Command summarizeCommand() {
    // The prompt, custom prompt and language are each passed on as optionals, left unset when
    // their option is absent. summarize has no validation step.
    const OperationFor runSummarize = [](const ParsedValues& values) -> Operation {
        const std::string id = values.value("id");
        const auto prompt = values.text("prompt");
        const auto customPrompt = values.text("customPrompt");
        const auto language = values.text("language");
        const bool json = values.flag("json");
        // Both prompt options may be given; the operation decides.
        return [id, prompt, customPrompt, language, json](const CommandRunner& runner) {
            return runner.summarize(id, prompt, customPrompt, language, json);
        };
    };

    // No option here has a default, so an absent --language reaches the runner as an empty
    // optional.
    return Command("summarize")
        .withAbstract(abstracts::summarize)
        .withArguments({
            positional("id", "Transcription id."),
            option("prompt", "Prompt id, or a unique prefix of a saved prompt's title (see `palavox prompts list`)."),
            option("customPrompt", "Use this instruction text instead of a saved prompt."),
            option("language", "Language code for the summary (defaults to the app's setting)."),
            flag("json", "Print the full job payload as JSON."),
        })
        .withRun(operationStep(runSummarize));
}

Command destinationsCommand() {
    // Reads only the json flag; destinations list declares no other argument.
    const OperationFor runDestinationsList = [](const ParsedValues& values) -> Operation {
        const bool json = values.flag("json");
        return [json](const CommandRunner& runner) { return runner.destinationsList(json); };
    };

    return Command("destinations")
        .withAbstract(abstracts::destinations)
        .withSubcommands({
            Command("list")
                .withAbstract("List Send to destinations.")
                .withArguments({flag("json", "Print destinations as JSON.")})
                .withRun(operationStep(runDestinationsList)),
        });
}

Command sendCommand() {
    // --to is declared required below, which is why the step reads it as a plain string rather
    // than as an optional.
    const OperationFor runSend = [](const ParsedValues& values) -> Operation {
        const std::string id = values.value("id");
        const std::string to = values.value("to");
        const bool json = values.flag("json");
        return [id, to, json](const CommandRunner& runner) { return runner.send(id, to, json); };
    };

    return Command("send")
        .withAbstract(abstracts::send)
        .withArguments({
            positional("id", "Transcription id."),
            option("to", "Destination id, kind (e.g. s3), or name prefix (see `palavox destinations list`).")
                .required()
                .withValueName("destination"),
            flag("json", "Print the final job payload as JSON."),
        })
        .withRun(operationStep(runSend));
}

Command promptsCommand() {
    // --scope has no default on list, so it goes to the runner as an optional that stays unset
    // when the option is absent.
    const OperationFor runPromptsList = [](const ParsedValues& values) -> Operation {
        const auto scope = values.text("scope");
        const bool json = values.flag("json");
        return [scope, json](const CommandRunner& runner) { return runner.promptsList(scope, json); };
    };
    // For add, the body comes inline from --body or from the file named by --body-file. The file
    // is read in this parse-time step, so an unreadable or non-UTF-8 file ends the program before
    // the runner is ever called.
    const OperationFor runPromptsAdd = [](const ParsedValues& values) -> Operation {
        const std::string title = values.value("title");
        // Validation has made sure exactly one of the two is given.
        const std::string body = values.isGiven("body") ? values.value("body") : readBodyFile(values.value("bodyFile"));
        // On add, --scope defaults to "summarization" in its declaration, so it is read as a plain
        // string here, unlike the optional --scope of prompts list.
        const std::string scope = values.value("scope");
        const bool json = values.flag("json");
        return [title, body, scope, json](const CommandRunner& runner) {
            return runner.promptAdd(title, body, scope, json);
        };
    };
    // Every field except the id is optional on edit, and the optionals are passed to the runner as
    // they are.
    const OperationFor runPromptsEdit = [](const ParsedValues& values) -> Operation {
        const std::string id = values.value("id");
        const auto title = values.text("title");
        // Stays nullopt when neither --body nor --body-file is given. An untouched body is
        // therefore distinct from an empty --body "".
        std::optional<std::string> body;
        if (values.isGiven("body")) {
            body = values.value("body");
        } else if (values.isGiven("bodyFile")) {
            // A file that cannot be read ends the program here, as it does for add.
            body = readBodyFile(values.value("bodyFile"));
        }
        const bool json = values.flag("json");
        return
            [id, title, body, json](const CommandRunner& runner) { return runner.promptEdit(id, title, body, json); };
    };
    // Passes the prompt id positional unchanged to promptRemove.
    const OperationFor runPromptsRm = operationOnId(&CommandRunner::promptRemove);

    return Command("prompts")
        .withAbstract(abstracts::prompts)
        .withSubcommands({
            Command("list")
                .withAbstract("List saved prompts.")
                .withArguments({
                    option("scope", "Only show prompts for this scope: summarization or dictation."),
                    flag("json", "Print prompts as JSON."),
                })
                .withRun(operationStep(runPromptsList)),
            Command("add")
                .withAbstract("Add a prompt.")
                .withArguments({
                    option("title", "Prompt title.").required(),
                    option("body", "Prompt body text. Exactly one of --body/--body-file is required."),
                    option("bodyFile", "Read the prompt body from this file instead of --body."),
                    option("scope", "Prompt scope: summarization or dictation.").withDefault("summarization"),
                    flag("json", "Print the created prompt as JSON."),
                })
                .withValidation([](const ParsedValues& values) {
                    // The presence of the two options must differ. For example, --body x with
                    // --body-file f gives true == true and is refused; giving neither gives false
                    // == false and is refused too.
                    if (values.isGiven("body") == values.isGiven("bodyFile")) {
                        throw ValidationError("Pass exactly one of --body or --body-file.");
                    }
                })
                .withRun(operationStep(runPromptsAdd)),
            Command("edit")
                .withAbstract("Edit a prompt.")
                .withArguments({
                    positional("id", "Prompt id."),
                    option("title", "New prompt title."),
                    option("body", "New prompt body text. At most one of --body/--body-file."),
                    option("bodyFile", "Read the new prompt body from this file instead of --body."),
                    flag("json", "Print the updated prompt as JSON."),
                })
                .withValidation([](const ParsedValues& values) {
                    // Unlike add, edit accepts neither option, since the body may stay as it is.
                    if (values.isGiven("body") && values.isGiven("bodyFile")) {
                        throw ValidationError("Pass at most one of --body or --body-file.");
                    }
                })
                .withRun(operationStep(runPromptsEdit)),
            Command("rm")
                .withAbstract("Remove a prompt.")
                .withArguments({positional("id", "Prompt id.")})
                .withRun(operationStep(runPromptsRm)),
        });
}

Command replacementsCommand() {
    const OperationFor runReplacementsList = [](const ParsedValues& values) -> Operation {
        const bool json = values.flag("json");
        return [json](const CommandRunner& runner) { return runner.replacementsList(json); };
    };
    const OperationFor runReplacementsAdd = [](const ParsedValues& values) -> Operation {
        // Both texts are positionals, passed as given with no check on either.
        const std::string original = values.value("original");
        const std::string replacement = values.value("replacement");
        const bool json = values.flag("json");
        return [original, replacement, json](const CommandRunner& runner) {
            return runner.replacementAdd(original, replacement, json);
        };
    };
    const OperationFor runReplacementsRm = operationOnId(&CommandRunner::replacementRemove);
    const OperationFor runReplacementsCaseSensitive = [](const ParsedValues& values) -> Operation {
        // The positional is declared as "value", so it is read under that name.
        const std::string word = values.value("value");
        // Exactly these two words, case and spaces included.
        if (word != "on" && word != "off") fail("Expected on or off");
        // Only "on" gives true. Past the check above, the word can only be "off" otherwise, which
        // gives false.
        const bool enabled = word == "on";
        return [enabled](const CommandRunner& runner) { return runner.replacementsCaseSensitive(enabled); };
    };

    return Command("replacements")
        .withAbstract(abstracts::replacements)
        .withSubcommands({
            Command("list")
                .withAbstract("List word replacement rules.")
                .withArguments({flag("json", "Print replacements as JSON.")})
                .withRun(operationStep(runReplacementsList)),
            Command("add")
                .withAbstract("Add a word replacement rule.")
                .withArguments({
                    positional("original", "Text to replace."),
                    positional("replacement", "Replacement text."),
                    flag("json", "Print the created replacement as JSON."),
                })
                .withRun(operationStep(runReplacementsAdd)),
            Command("rm")
                .withAbstract("Remove a word replacement rule.")
                .withArguments({positional("id", "Replacement id.")})
                .withRun(operationStep(runReplacementsRm)),
            Command("case-sensitive")
                .withAbstract("Enable or disable case-sensitive matching.")
                .withArguments({positional("value", "on or off.")})
                .withRun(operationStep(runReplacementsCaseSensitive)),
        });
}

}  // namespace Palavox
