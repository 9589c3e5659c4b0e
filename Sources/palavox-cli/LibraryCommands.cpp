// Model, history and transcript commands.

#include "Palavox.h"

namespace Palavox {

using ArgumentParser::Command;
using ArgumentParser::flag;
using ArgumentParser::option;
using ArgumentParser::positional;
using PalavoxAPI::CommandRunner;

// Each run step names its operation before awaiting it: a closure with owning captures built
// inside a co_await expression is not copied reliably by every compiler.
using Operation = std::function<asio::awaitable<PalavoxAPI::OperationResult>(const CommandRunner&)>;

namespace {

const std::string deleteNeedsConfirmation = "Deleting a recording is permanent. Pass --yes to confirm.";

}  // namespace

Command sttCommand() {
    const Run runSttList = [](const ParsedValues& values) -> asio::awaitable<void> {
        PalavoxAPI::installSIGPIPEProtection();
        const bool json = values.flag("json");
        const bool all = values.flag("all");
        const Operation operation = [json, all](const CommandRunner& runner) { return runner.sttList(json, all); };
        co_await runOperation(operation);
    };
    const Run runSttSelect = [](const ParsedValues& values) -> asio::awaitable<void> {
        PalavoxAPI::installSIGPIPEProtection();
        const std::string id = values.value("id");
        const Operation operation = [id](const CommandRunner& runner) { return runner.sttSelect(id); };
        co_await runOperation(operation);
    };

    return Command("stt")
        .withAbstract("Speech-to-text (transcription) models (subcommands: list, select).")
        .withSubcommands({
            Command("list")
                .withAbstract("List installed voice models.")
                .withArguments({
                    flag("json", "Print models as JSON."),
                    flag("all", "Also show models that aren't downloaded or cloud-hosted."),
                })
                .withRun(runStep(runSttList)),
            Command("select")
                .withAbstract("Select the active voice model.")
                .withArguments({positional("id", "Voice model id (see `palavox stt list`).")})
                .withRun(runStep(runSttSelect)),
        });
}

Command llmCommand() {
    const Run runLlmList = [](const ParsedValues& values) -> asio::awaitable<void> {
        PalavoxAPI::installSIGPIPEProtection();
        const bool json = values.flag("json");
        const bool all = values.flag("all");
        const Operation operation = [json, all](const CommandRunner& runner) { return runner.llmList(json, all); };
        co_await runOperation(operation);
    };

    return Command("llm")
        .withAbstract("LLM configurations used for summaries and AI features (subcommand: list).")
        .withSubcommands({
            Command("list")
                .withAbstract("List configured LLM configurations.")
                .withArguments({
                    flag("json", "Print LLM configurations as JSON."),
                    flag("all", "Also show configurations that aren't ready to use."),
                })
                .withRun(runStep(runLlmList)),
        });
}

Command historyCommand() {
    const Run runHistory = [](const ParsedValues& values) -> asio::awaitable<void> {
        PalavoxAPI::installSIGPIPEProtection();
        // Passed as parsed: a negative limit is the operation's to interpret.
        const std::optional<std::int64_t> limit = values.integer("limit");
        const bool json = values.flag("json");
        const bool untranscribed = values.flag("untranscribed");
        const Operation operation = [limit, json, untranscribed](const CommandRunner& runner) {
            return runner.history(limit, json, untranscribed);
        };
        co_await runOperation(operation);
    };

    return Command("history")
        .withAbstract("List past transcriptions.")
        .withArguments({
            option("limit", "Only show the N most recent transcriptions.").integer(),
            flag("json", "Print history as JSON."),
            flag("untranscribed", "Only list recordings that are not transcribed yet."),
        })
        .withRun(runStep(runHistory));
}

Command transcriptCommand() {
    const Run runTranscriptShow = [](const ParsedValues& values) -> asio::awaitable<void> {
        PalavoxAPI::installSIGPIPEProtection();
        const std::string id = values.value("id");
        const Operation operation = [id](const CommandRunner& runner) { return runner.read(id); };
        co_await runOperation(operation);
    };
    const Run runTranscriptDelete = [](const ParsedValues& values) -> asio::awaitable<void> {
        PalavoxAPI::installSIGPIPEProtection();
        const bool confirmed = values.flag("yes");
        // Checked before connecting, so an unconfirmed delete never starts the application.
        if (!confirmed) fail(deleteNeedsConfirmation);
        const std::string id = values.value("id");
        const Operation operation = [id, confirmed](const CommandRunner& runner) { return runner.transcriptDelete(id, confirmed); };
        co_await runOperation(operation);
    };
    const Run runTranscriptRename = [](const ParsedValues& values) -> asio::awaitable<void> {
        PalavoxAPI::installSIGPIPEProtection();
        const std::string id = values.value("id");
        const std::string title = values.value("title");
        const bool json = values.flag("json");
        const Operation operation = [id, title, json](const CommandRunner& runner) { return runner.transcriptRename(id, title, json); };
        co_await runOperation(operation);
    };

    return Command("transcript")
        .withAbstract("A transcript's text (subcommands: show, delete, rename).")
        .withSubcommands({
            Command("show")
                .withAbstract("Print a transcript's text.")
                .withArguments({positional("id", "Transcription id.")})
                .withRun(runStep(runTranscriptShow)),
            Command("delete")
                .withAbstract("Permanently delete a recording and its transcript. This cannot be undone.")
                .withArguments({
                    positional("id", "Transcription id."),
                    flag("yes", "Confirm the permanent deletion. Required."),
                })
                .withRun(runStep(runTranscriptDelete)),
            Command("rename")
                .withAbstract("Rename a recording.")
                .withArguments({
                    positional("id", "Transcription id."),
                    positional("title", "New title."),
                    flag("json", "Print the updated recording as JSON."),
                })
                .withRun(runStep(runTranscriptRename)),
        })
        .withDefaultSubcommand("show");
}

}  // namespace Palavox
