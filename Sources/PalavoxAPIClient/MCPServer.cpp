// JSON-RPC request handling of the MCP server: parsing, ids, the four methods, envelopes, the
// wording of tool failures and the serialisation of replies.

#include "PalavoxAPIClient/MCPServer.h"

#include "PalavoxAPIClient/SocketLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace PalavoxAPI {

namespace {

constexpr int parseErrorCode = -32700;
constexpr int invalidRequestCode = -32600;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;

constexpr std::string_view notificationPrefix = "notifications/";

// Whether arrays and objects nest deeper than `limit` anywhere in the text. Brackets inside
// strings do not count; the text need not be valid JSON.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

// The line as one JSON object, or nothing when it is not valid JSON or not an object.
std::optional<MCPServer::JSON> parseRequest(const std::string& line) {
    if (nestsDeeperThan(line, MCPServer::maxNestingDepth)) return std::nullopt;
    MCPServer::JSON value = MCPServer::JSON::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

ToolCallError::ToolCallError(Case c, std::string value) : case_(c), value_(std::move(value)) {
    message_ = (case_ == Case::unknownTool ? "Unknown tool: " : "Missing required argument: ") + value_;
}

Bytes readWholeFile(const std::string& path) {
    const auto failure = [](int code) { return FileReadError(std::generic_category().message(code)); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw failure(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    Bytes bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw failure(errno);
        }
        if (count == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// StatusCache

asio::awaitable<Status> StatusCache::status(std::shared_ptr<APIClientProtocol> client) {
    if (auto stored = cached()) co_return *stored;
    Status fetched = co_await client->status();
    {
        std::lock_guard lock(mutex_);
        cached_ = fetched;
    }
    co_return fetched;
}

std::optional<Status> StatusCache::cached() const {
    std::lock_guard lock(mutex_);
    return cached_;
}

// ---------------------------------------------------------------------------------------------
// MCPServer

MCPServer::MCPServer(std::shared_ptr<APIClientProtocol> client, std::string serverVersion, FileReader fileReader)
    : client_(std::move(client)),
      serverVersion_(std::move(serverVersion)),
      fileReader_(std::move(fileReader)),
      statusCache_(std::make_shared<StatusCache>()),
      timekeeper_(Timekeeper::continuous()) {}

MCPServer MCPServer::withTimekeeper(Timekeeper timekeeper) const {
    MCPServer copy = *this;
    copy.timekeeper_ = std::move(timekeeper);
    return copy;
}

asio::awaitable<std::optional<std::string>> MCPServer::handle(std::string requestLine) const {
    // Invalid UTF-8 becomes U+FFFD: inside a string it survives as such, elsewhere it fails the parse.
    const std::optional<JSON> request = parseRequest(repairedUTF8(requestLine));
    if (!request) co_return encode(errorResponse(nullptr, parseErrorCode, "Parse error"));

    const auto idMember = request->find("id");
    const JSON id = idMember != request->end() ? *idMember : JSON(nullptr);

    const auto methodMember = request->find("method");
    if (methodMember == request->end() || !methodMember->is_string()) {
        co_return encode(errorResponse(id, invalidRequestCode, "Invalid Request"));
    }
    const std::string& method = methodMember->get_ref<const std::string&>();
    if (method.starts_with(notificationPrefix)) co_return std::nullopt;

    const auto paramsMember = request->find("params");
    const JSON params =
        paramsMember != request->end() && paramsMember->is_object() ? *paramsMember : JSON::object();

    JSON reply;
    if (method == "initialize") {
        reply = handleInitialize(id, params);
    } else if (method == "tools/list") {
        co_return toolsListReply(id);
    } else if (method == "tools/call") {
        reply = co_await handleToolsCall(id, params);
    } else if (method == "ping") {
        reply = resultResponse(id, JSON::object());
    } else {
        reply = errorResponse(id, methodNotFoundCode, "Method not found");
    }
    co_return encode(reply);
}

MCPServer::JSON MCPServer::handleInitialize(const JSON& id, const JSON& params) const {
    std::string version(supportedProtocolVersions.front());
    const auto requested = params.find("protocolVersion");
    if (requested != params.end() && requested->is_string()) {
        const auto& text = requested->get_ref<const std::string&>();
        if (std::find(supportedProtocolVersions.begin(), supportedProtocolVersions.end(), text) !=
            supportedProtocolVersions.end()) {
            version = text;
        }
    }
    JSON capabilities = JSON::object();
    capabilities["tools"] = JSON::object();
    JSON serverInfo = JSON::object();
    serverInfo["name"] = "palavox";
    serverInfo["version"] = serverVersion_;

    JSON result = JSON::object();
    result["protocolVersion"] = version;
    result["capabilities"] = std::move(capabilities);
    result["serverInfo"] = std::move(serverInfo);
    return resultResponse(id, std::move(result));
}

asio::awaitable<MCPServer::JSON> MCPServer::handleToolsCall(JSON id, JSON params) const {
    const auto nameMember = params.find("name");
    if (nameMember == params.end() || !nameMember->is_string()) {
        co_return errorResponse(id, invalidParamsCode, "Invalid params: missing tool name");
    }
    std::string name = nameMember->get<std::string>();
    const auto argumentsMember = params.find("arguments");
    JSON arguments =
        argumentsMember != params.end() && argumentsMember->is_object() ? *argumentsMember : JSON::object();

    std::exception_ptr failure;
    try {
        std::string text = co_await callTool(std::move(name), std::move(arguments));
        co_return resultResponse(id, toolResult(text, false));
    } catch (const ToolCallError& error) {
        co_return errorResponse(id, invalidParamsCode, error.message());
    } catch (...) {
        failure = std::current_exception();
    }
    co_return resultResponse(id, toolResult(errorMessage(failure), true));
}

MCPServer::JSON MCPServer::toolResult(const std::string& text, bool isError) {
    JSON entry = JSON::object();
    entry["type"] = "text";
    entry["text"] = text;
    JSON result = JSON::object();
    result["content"] = JSON::array({std::move(entry)});
    result["isError"] = isError;
    return result;
}

MCPServer::JSON MCPServer::errorResponse(const JSON& id, int code, const std::string& message) {
    JSON error = JSON::object();
    error["code"] = code;
    error["message"] = message;
    JSON reply = JSON::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = std::move(error);
    return reply;
}

MCPServer::JSON MCPServer::resultResponse(const JSON& id, JSON result) {
    JSON reply = JSON::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["result"] = std::move(result);
    return reply;
}

std::string MCPServer::errorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ClientError& clientError) {
        return clientError.cliOutcome().message;
    } catch (const ToolExecutionError& executionError) {
        return executionError.message();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string MCPServer::encode(const JSON& reply) noexcept {
    try {
        return encodeJSON(reply, /*sortKeys=*/true);
    } catch (...) {
        return std::string(encodeFailureReply);
    }
}

}  // namespace PalavoxAPI
