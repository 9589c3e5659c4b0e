// SPDX-License-Identifier: Apache-2.0
// Model, history and transcript commands.

#include "Palavox.h"

namespace Palavox {

using ArgumentParser::Command;
using ArgumentParser::flag;
using ArgumentParser::option;
using ArgumentParser::positional;
using PalavoxAPI::CommandRunner;

namespace {

// Shared by the delete step below. Its text names the --yes flag declared on that subcommand, so a
// change to the flag's name must be made here as well.
constexpr const char* deleteNeedsConfirmation = "Deleting a recording is permanent. Pass --yes to confirm.";

}  // namespace

// Each OperationFor is built once from a CommandRunner member and handed to operationStep for its
// subcommand. list declares the json and all flags, and select declares the id positional that its
// step reads.
Command sttCommand() {
    const OperationFor runSttList = operationOnJsonAndAll(&CommandRunner::sttList);
    const OperationFor runSttSelect = operationOnId(&CommandRunner::sttSelect);

    return Command("stt")
        .withAbstract(abstracts::stt)
        .withSubcommands({
            Command("list")
                .withAbstract("List installed voice models.")
                .withArguments({
                    flag("json", "Print models as JSON."),
                    flag("all", "Also show models that aren't downloaded or cloud-hosted."),
                })
                .withRun(operationStep(runSttList)),
            Command("select")
                .withAbstract("Select the active voice model.")
                .withArguments({positional("id", "Voice model id (see `palavox stt list`).")})
                .withRun(operationStep(runSttSelect)),
        });
}

// llm has only a list subcommand. It declares the same json and all flags as stt list and is built
// from a CommandRunner member in the same way.
Command llmCommand() {
    const OperationFor runLlmList = operationOnJsonAndAll(&CommandRunner::llmList);

    return Command("llm")
        .withAbstract(abstracts::llm)
        .withSubcommands({
            Command("list")
                .withAbstract("List configured LLM configurations.")
                .withArguments({
                    flag("json", "Print LLM configurations as JSON."),
                    flag("all", "Also show configurations that aren't ready to use."),
                })
                .withRun(operationStep(runLlmList)),
        });
}

Command historyCommand() {
    // Every argument is read into a plain local before the closure is returned, and the closure
    // captures those locals by value. The Operation therefore never refers back to ParsedValues
    // when the runner later calls it.
    const OperationFor runHistory = [](const ParsedValues& values) -> Operation {
        // Passed as parsed: a negative limit is the operation's to interpret.
        const std::optional<std::int64_t> limit = values.integer("limit");
        const bool json = values.flag("json");
        const bool untranscribed = values.flag("untranscribed");
        return [limit, json, untranscribed](const CommandRunner& runner) {
            return runner.history(limit, json, untranscribed);
        };
    };

    // history takes no subcommands. Its three arguments are read by the names declared here
    // ("limit", "json", "untranscribed"), so a renamed argument must also be renamed in
    // runHistory.
    return Command("history")
        .withAbstract(abstracts::history)
        .withArguments({
            option("limit", "Only show the N most recent transcriptions.").integer(),
            flag("json", "Print history as JSON."),
            flag("untranscribed", "Only list recordings that are not transcribed yet."),
        })
        .withRun(operationStep(runHistory));
}

// All three subcommands declare the transcription id as a positional named "id", and each step
// reads it under that name.
Command transcriptCommand() {
    const OperationFor runTranscriptShow = operationOnId(&CommandRunner::read);
    const OperationFor runTranscriptDelete = [](const ParsedValues& values) -> Operation {
        const bool confirmed = values.flag("yes");
        // Checked before connecting, so an unconfirmed delete never starts the application.
        if (!confirmed) fail(deleteNeedsConfirmation);
        // The id is read only after the confirmation check, so a delete without --yes fails the
        // same way whatever id it names.
        const std::string id = values.value("id");
        return [id, confirmed](const CommandRunner& runner) { return runner.transcriptDelete(id, confirmed); };
    };
    // The title is passed on exactly as given, an empty string included; no check is made on it
    // here.
    const OperationFor runTranscriptRename = [](const ParsedValues& values) -> Operation {
        const std::string id = values.value("id");
        const std::string title = values.value("title");
        const bool json = values.flag("json");
        return [id, title, json](const CommandRunner& runner) { return runner.transcriptRename(id, title, json); };
    };

    return Command("transcript")
        .withAbstract(abstracts::transcript)
        .withSubcommands({
            Command("show")
                .withAbstract("Print a transcript's text.")
                .withArguments({positional("id", "Transcription id.")})
                .withRun(operationStep(runTranscriptShow)),
            Command("delete")
                .withAbstract("Permanently delete a recording and its transcript. This cannot be undone.")
                .withArguments({
                    positional("id", "Transcription id."),
                    flag("yes", "Confirm the permanent deletion. Required."),
                })
                .withRun(operationStep(runTranscriptDelete)),
            Command("rename")
                .withAbstract("Rename a recording.")
                .withArguments({
                    positional("id", "Transcription id."),
                    positional("title", "New title."),
                    flag("json", "Print the updated recording as JSON."),
                })
                .withRun(operationStep(runTranscriptRename)),
        })
        .withDefaultSubcommand("show");
}

}  // namespace Palavox
