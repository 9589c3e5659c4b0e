// SPDX-License-Identifier: Apache-2.0
#pragma once
// The palavox command tree: shared pieces of the command declarations and their run steps.

#include "ArgumentParser/ArgumentParser.h"
#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/Connector.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace Palavox {

using ArgumentParser::ParsedValues;

// A command's run step as written: a coroutine.
using Run = std::function<asio::awaitable<void>(const ParsedValues&)>;

// The step the command tree runs: `run` awaited to its end on an event loop of its own; what it
// throws passes on.
ArgumentParser::RunStep runStep(Run run);

// Prints non-empty text and a newline on standard output; a non-zero code ends the program
// with that status (through ArgumentParser::ExitCode). Output that cannot be written ends it
// with status 1 and a message (ArgumentParser::writeStandardOutput).
void emit(std::string text, std::int32_t code);

// Writes the message and a newline to standard error, then ends the program with `code`:
// the way a leaf's local checks fail before anything is sent.
[[noreturn]] void fail(const std::string& message, std::int32_t code = 1);

// What a leaf runs once connected: one operation of the command runner.
using Operation = std::function<asio::awaitable<PalavoxAPI::OperationResult>(const PalavoxAPI::CommandRunner&)>;

// A leaf's operation made from its parsed values, which it captures by value. It may end the
// program over them (fail()) before anything connects.
using OperationFor = std::function<Operation(const ParsedValues&)>;

// The run step of a leaf that runs one operation: SIGPIPE protection, the operation made from the
// parsed values, then connect, build the command runner, await the operation and emit its result
// (a ClientError while connecting prints its message and ends the program with its code).
ArgumentParser::RunStep operationStep(OperationFor operationFor);

// The operation of a leaf that hands its "id" to one method of the command runner.
using MethodOnId = asio::awaitable<PalavoxAPI::OperationResult> (PalavoxAPI::CommandRunner::*)(std::string) const;
OperationFor operationOnId(MethodOnId method);

// The operation of a leaf that hands its --json and --all flags to one method of the command runner.
using MethodOnJsonAndAll = asio::awaitable<PalavoxAPI::OperationResult> (PalavoxAPI::CommandRunner::*)(bool,
                                                                                                       bool) const;
OperationFor operationOnJsonAndAll(MethodOnJsonAndAll method);

// The abstract of each top-level command: its declaration and the root's list of commands share it,
// so that the root's help names every command without declaring any.
namespace abstracts {
inline constexpr const char* status = "Show app and Developer API status.";
inline constexpr const char* stt = "Speech-to-text (transcription) models (subcommands: list, select).";
inline constexpr const char* llm = "LLM configurations used for summaries and AI features (subcommand: list).";
inline constexpr const char* transcribe =
    "Transcribe an audio or video file, an http(s) URL (YouTube etc.), or a recording already in "
    "History (--id).";
inline constexpr const char* history = "List past transcriptions.";
inline constexpr const char* transcript = "A transcript's text (subcommands: show, delete, rename).";
inline constexpr const char* summary = "A transcript's AI summary (subcommands: show, delete).";
inline constexpr const char* summarize = "Summarize a transcript with Palavox's active AI model.";
inline constexpr const char* destinations = "Send to destinations set up in the app (subcommands: list).";
inline constexpr const char* send =
    "Send a recording to a destination set up in Palavox \u2192 Settings \u2192 Integrations.";
inline constexpr const char* prompts = "Saved prompts used by `summarize` (subcommands: list, add, edit, rm).";
inline constexpr const char* replacements =
    "Word replacement rules applied to new transcripts (subcommands: list, add, rm, case-sensitive).";
inline constexpr const char* exportTranscript = "Export a transcript to txt, srt, vtt, json, or md.";
inline constexpr const char* mcp = "Run Palavox as an MCP server, speaking JSON-RPC over stdio.";
}  // namespace abstracts

// The command tree, each command with its run step; each is declared the first time the parser
// needs it.
ArgumentParser::Command rootCommand();

// palavox(1) in man(7) markup: every command of the tree as its help shows it, then the
// environment, files, exit statuses and MCP tools.
std::string manualPage();

// Each command group declares its commands, each with its run step.
ArgumentParser::Command statusCommand();
ArgumentParser::Command sttCommand();
ArgumentParser::Command llmCommand();
ArgumentParser::Command transcribeCommand();
ArgumentParser::Command historyCommand();
ArgumentParser::Command transcriptCommand();
ArgumentParser::Command summaryCommand();
ArgumentParser::Command summarizeCommand();
ArgumentParser::Command destinationsCommand();
ArgumentParser::Command sendCommand();
ArgumentParser::Command promptsCommand();
ArgumentParser::Command replacementsCommand();
ArgumentParser::Command exportCommand();
ArgumentParser::Command mcpCommand();

}  // namespace Palavox
