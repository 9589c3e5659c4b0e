#pragma once
// The palavox command tree: shared pieces of the command declarations and their run steps.

#include "ArgumentParser/ArgumentParser.h"
#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/Connector.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Palavox {

using ArgumentParser::ParsedValues;

// The run step of one leaf command.
using Run = std::function<asio::awaitable<void>(const ParsedValues&)>;

// Run steps by command path ("stt list"); the root's is "".
class Registry {
public:
    void add(std::string path, Run run) { runs_[std::move(path)] = std::move(run); }
    const Run* find(const std::string& path) const {
        auto it = runs_.find(path);
        return it == runs_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Run> runs_;
};

// Prints non-empty text and a newline on standard output; a non-zero code ends the program
// with that status (through ArgumentParser::ExitCode). Output that cannot be written ends it
// with status 1 and a message (ArgumentParser::writeStandardOutput).
void emit(const std::string& text, std::int32_t code);

// Writes the message and a newline to standard error, then ends the program with `code`:
// the way a leaf's local checks fail before anything is sent.
[[noreturn]] void fail(const std::string& message, std::int32_t code = 1);

// Connects to the application; on a ClientError prints its message and ends the program with its code.
asio::awaitable<PalavoxAPI::Connection> connectOrExit();

// Steps 3 to 6 of every leaf: connect, build the command runner, await one operation, emit.
asio::awaitable<void> runOperation(
    std::function<asio::awaitable<PalavoxAPI::OperationResult>(const PalavoxAPI::CommandRunner&)> operation);

// The whole palavox command tree, its run steps registered: what main parses with.
ArgumentParser::Command rootCommand(Registry& registry);

// Each command group declares its commands and registers their run steps.
ArgumentParser::Command statusCommand(Registry& registry);
ArgumentParser::Command sttCommand(Registry& registry);
ArgumentParser::Command llmCommand(Registry& registry);
ArgumentParser::Command transcribeCommand(Registry& registry);
ArgumentParser::Command historyCommand(Registry& registry);
ArgumentParser::Command transcriptCommand(Registry& registry);
ArgumentParser::Command summaryCommand(Registry& registry);
ArgumentParser::Command summarizeCommand(Registry& registry);
ArgumentParser::Command destinationsCommand(Registry& registry);
ArgumentParser::Command sendCommand(Registry& registry);
ArgumentParser::Command promptsCommand(Registry& registry);
ArgumentParser::Command replacementsCommand(Registry& registry);
ArgumentParser::Command exportCommand(Registry& registry);
ArgumentParser::Command mcpCommand(Registry& registry);

}  // namespace Palavox
