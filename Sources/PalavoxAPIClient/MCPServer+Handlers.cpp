// What each MCP tool does. Placeholders until the tools are written: every tool answers with an
// isError result "not implemented".

#include "PalavoxAPIClient/MCPServer.h"

namespace PalavoxAPI {

namespace {

asio::awaitable<std::string> notImplemented() {
    throw ToolExecutionError("not implemented");
    co_return std::string();
}

}  // namespace

asio::awaitable<std::string> MCPServer::transcribeFile(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::transcribeURL(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::summarizeTranscription(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::renameTranscription(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::listDestinations() const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::sendTranscription(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::listPrompts(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::createPrompt(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::updatePrompt(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::deletePrompt(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::listReplacements(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::addReplacement(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::deleteReplacement(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::listTranscriptions(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::readTranscription(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::getSummary(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::listSummaries(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::listSttModels() const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::selectSttModel(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::listLlmModels() const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::deleteTranscription(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::deleteSummary(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::transcribeExisting(JSON) const { return notImplemented(); }
asio::awaitable<std::string> MCPServer::pollJob(std::string, ExportFormat) const { return notImplemented(); }

}  // namespace PalavoxAPI
