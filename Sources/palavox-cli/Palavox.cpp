// SPDX-License-Identifier: Apache-2.0
// The root command, and what every leaf command shares.

#include "Palavox.h"

#include "PalavoxAPIClient/UnixHTTPClient.h"
#include "PalavoxVersion.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace Palavox {

namespace {

// Written by hand rather than derived from the command tree.
constexpr const char* rootUsage =
    "Control Palavox from the terminal over its local Developer API.\n"
    "\n"
    "Usage:\n"
    "  palavox <command> [arguments]\n"
    "\n"
    "Commands:\n"
    "  status                        App and Developer API status\n"
    "  stt list [--all] [--json]     List speech-to-text models\n"
    "  stt select <model-id>         Change the active speech-to-text model\n"
    "  llm list [--all] [--json]     List LLM configurations\n"
    "  transcribe <file-or-url> [--model <id>] [--no-persist] [--format txt|srt|vtt|json|md] [--json]\n"
    "                                Transcribe an audio or video file, or an http(s) URL\n"
    "  history [--limit <n>] [--json]\n"
    "                                List past transcriptions\n"
    "  transcript <id>               Print a transcript's text\n"
    "  transcript delete <id> --yes  Permanently delete a recording and its transcript\n"
    "  transcript rename <id> <title>\n"
    "                                Rename a recording\n"
    "  summary <id> [--list | --id <uuid-prefix>]\n"
    "                                Print or list a transcript's AI summaries\n"
    "  summary delete <summary-id>   Delete a summary\n"
    "  summarize <id> [--prompt <id-or-title>] [--custom-prompt <text>] [--language <code>] [--json]\n"
    "                                Summarize a transcript with Palavox's active AI model\n"
    "  destinations list [--json]    List Send to destinations\n"
    "  send <id> --to <destination> [--json]\n"
    "                                Send a recording to a Send to destination\n"
    "  prompts list [--scope summarization|dictation] [--json]\n"
    "                                List saved prompts\n"
    "  prompts add --title <title> (--body <text> | --body-file <path>) [--scope <scope>] [--json]\n"
    "                                Add a prompt\n"
    "  prompts edit <id> [--title <title>] (--body <text> | --body-file <path>) [--json]\n"
    "                                Edit a prompt\n"
    "  prompts rm <id>               Remove a prompt\n"
    "  replacements list [--json]    List word replacement rules\n"
    "  replacements add <original> <replacement> [--json]\n"
    "                                Add a word replacement rule\n"
    "  replacements rm <id>          Remove a word replacement rule\n"
    "  replacements case-sensitive <on|off>\n"
    "                                Enable or disable case-sensitive matching\n"
    "  export <id> --format txt|srt|vtt|json|md [-o <file>]\n"
    "                                Export a transcript\n"
    "  mcp                           Run as an MCP server over stdio (for AI agents)\n"
    "\n"
    "Flags:\n"
    "  --version                     Show the CLI version\n"
    "  -h, --help                    Help for palavox or any command\n"
    "\n"
    "Use \"palavox <command> --help\" for more information about a command.";

}  // namespace

// Builds the root command. Run with no subcommand word, it prints the hand-written usage and
// returns normally. Each subcommand is given as its name, the function that declares it and its
// abstract from Palavox.h, so editing an abstract there changes both that command's own help and
// the root's list.
ArgumentParser::Command rootCommand() {
    // The root needs no connection and no parsed values, so its step goes straight through runStep
    // rather than operationStep.
    const Run runRoot = [](const ParsedValues&) -> asio::awaitable<void> {
        // The newline is appended here because rootUsage ends without one; emit likewise adds the
        // newline itself before calling writeStandardOutput.
        ArgumentParser::writeStandardOutput(std::string(rootUsage) + "\n");
        // The co_return makes the lambda a coroutine, so it fits Run even though it awaits
        // nothing.
        co_return;
    };
    return ArgumentParser::Command("palavox")
        .withAbstract("Control Palavox from the terminal over its local Developer API.")
        .withVersion(std::string(palavoxVersion))
        // Declared when needed: a run of one command builds that command alone, and the root's help
        // lists them all from their abstracts.
        .withSubcommands(std::vector<ArgumentParser::DeclaredSubcommand>{
            {"status", statusCommand, abstracts::status},
            {"stt", sttCommand, abstracts::stt},
            {"llm", llmCommand, abstracts::llm},
            {"transcribe", transcribeCommand, abstracts::transcribe},
            {"history", historyCommand, abstracts::history},
            {"transcript", transcriptCommand, abstracts::transcript},
            {"summary", summaryCommand, abstracts::summary},
            {"summarize", summarizeCommand, abstracts::summarize},
            {"destinations", destinationsCommand, abstracts::destinations},
            {"send", sendCommand, abstracts::send},
            {"prompts", promptsCommand, abstracts::prompts},
            {"replacements", replacementsCommand, abstracts::replacements},
            {"export", exportCommand, abstracts::exportTranscript},
            {"mcp", mcpCommand, abstracts::mcp},
        })
        .withRun(runStep(runRoot));
}

// The text is taken by value so a caller can move a large rendering in, and the newline is
// appended to that owned string. Empty text writes nothing, not even a newline. Example: emit("",
// 3) prints nothing and ends with status 3, and emit("ok", 0) prints "ok\n" and returns.
void emit(std::string text, std::int32_t code) {
    // The line feed goes on the text itself: a copy of a long rendering would cost as much as
    // writing it.
    if (!text.empty()) ArgumentParser::writeStandardOutput(text += '\n');
    // A code of 0 returns normally so the step runs to its end. Any other code is thrown only
    // after the text has been written, so output and status both reach the caller.
    if (code != 0) throw ArgumentParser::ExitCode(code);
}

void fail(const std::string& message, std::int32_t code) {
    // Standard error keeps the message out of standard output, which carries results (and MCP
    // replies).
    PalavoxAPI::writeStandardErrorLine(message);
    // Throwing rather than returning keeps the [[noreturn]] promise of the declaration, so code
    // after a fail() call never runs.
    throw ArgumentParser::ExitCode(code);
}

namespace {

// Connects with settings read from the process environment. A ClientError is turned into its CLI
// outcome and ends the program; any other exception passes through unchanged.
asio::awaitable<PalavoxAPI::Connection> connectOrExit() {
    PalavoxAPI::Connector connector(PalavoxAPI::processEnvironment());
    std::optional<PalavoxAPI::CLIOutcome> outcome;
    try {
        co_return co_await connector.connect();
    } catch (const PalavoxAPI::ClientError& error) {
        outcome = error.cliOutcome();
    }
    // This is reached only after connect threw a ClientError, because success leaves through the
    // co_return above, so outcome is always set here.
    fail(outcome->message, outcome->exitCode);
}

}  // namespace

// Each run of the returned step makes a fresh io_context, so every command gets its own
// single-threaded loop. context.run() returns once the spawned coroutine and any work it started
// have finished.
ArgumentParser::RunStep runStep(Run run) {
    return [run = std::move(run)](const ParsedValues& values) {
        asio::io_context context;
        // The completion runs on the context's own thread. (A future's completion would run on
        // Asio's system executor, whose first use starts a pool of threads.)
        std::exception_ptr failure;
        // The handler receives a null pointer on success and the coroutine's exception otherwise.
        // Capturing failure by reference holds because failure outlives context.run().
        asio::co_spawn(context, run(values), [&failure](std::exception_ptr error) { failure = error; });
        context.run();
        // The exception is rethrown after the loop has stopped, so ExitCode, ValidationError and
        // others reach the parser exactly as the command threw them.
        if (failure) std::rethrow_exception(failure);  // what the command ended with
    };
}

namespace {

// The operation is made and named before it is awaited: a closure with owning captures built
// inside a co_await expression is not copied reliably by every compiler. The parsed values are
// taken by value, so the coroutine frame owns them whatever the caller does with its own.
asio::awaitable<void> runOperationFor(OperationFor operationFor, ParsedValues values) {
    // This is installed before any socket exists, so a peer that closes the connection produces a
    // write error instead of ending the process.
    PalavoxAPI::installSIGPIPEProtection();
    // The operation is made before connecting, so a fail() over bad values ends the program
    // without contacting the application.
    const Operation operation = operationFor(values);
    // connectOrExit either yields a connection or ends the program, so the operation never runs
    // unconnected.
    auto connection = co_await connectOrExit();
    const auto runner =
        PalavoxAPI::CommandRunner::forCommandLine(std::make_shared<PalavoxAPI::APIClient>(connection.client));
    auto result = co_await operation(runner);
    // The text is written first; then a non-zero exit code ends the program with that status.
    emit(std::move(result.output), result.exitCode);
}

}  // namespace

ArgumentParser::RunStep operationStep(OperationFor operationFor) {
    // operationFor is captured in the step itself, and runOperationFor receives its own copy of
    // it, so the coroutine does not depend on this lambda staying alive.
    return runStep([operationFor = std::move(operationFor)](const ParsedValues& values) {
        return runOperationFor(operationFor, values);
    });
}

// The id is read when the operation is made, not when it runs, and is captured by value with the
// member pointer. Example: with id parsed as "42", running the operation calls
// (runner.*method)("42").
OperationFor operationOnId(MethodOnId method) {
    return [method](const ParsedValues& values) -> Operation {
        const std::string id = values.value("id");
        return [method, id](const PalavoxAPI::CommandRunner& runner) { return (runner.*method)(id); };
    };
}

// Both flags are read at parse time and captured by value; the method receives them in the order
// json, all.
OperationFor operationOnJsonAndAll(MethodOnJsonAndAll method) {
    return [method](const ParsedValues& values) -> Operation {
        const bool json = values.flag("json");
        const bool all = values.flag("all");
        return [method, json, all](const PalavoxAPI::CommandRunner& runner) { return (runner.*method)(json, all); };
    };
}

// status takes only --json and no id, so it builds its own OperationFor instead of using
// operationOnId or operationOnJsonAndAll.
ArgumentParser::Command statusCommand() {
    const OperationFor runStatus = [](const ParsedValues& values) -> Operation {
        const bool json = values.flag("json");
        return [json](const PalavoxAPI::CommandRunner& runner) { return runner.status(json); };
    };
    return ArgumentParser::Command("status")
        .withAbstract(abstracts::status)
        .withArguments({ArgumentParser::flag("json", "Print full status as JSON.")})
        .withRun(operationStep(runStatus));
}

}  // namespace Palavox
