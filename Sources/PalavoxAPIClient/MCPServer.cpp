// SPDX-License-Identifier: Apache-2.0
// JSON-RPC request handling of the MCP server: parsing, ids, the four methods, envelopes, the
// wording of tool failures and the serialisation of replies.

#include "PalavoxAPIClient/MCPServer.h"

#include "PalavoxAPIClient/SocketLocation.h"

#include <algorithm>
#include <utility>

namespace PalavoxAPI {

namespace {

constexpr int parseErrorCode = -32700;
constexpr int invalidRequestCode = -32600;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;

constexpr std::string_view notificationPrefix = "notifications/";

// Follows JSON text one character at a time and tells strings (quotes included) from the
// structure around them, so brackets, commas and spaces inside strings are not taken for syntax.
class StringTracker {
  public:
    enum class Part { structure, string, closingQuote };

    Part next(char c) {
        if (!inString_) {
            inString_ = c == '"';
            return inString_ ? Part::string : Part::structure;
        }
        if (escaped_) {
            escaped_ = false;
        } else if (c == '\\') {
            escaped_ = true;
        } else if (c == '"') {
            inString_ = false;
            return Part::closingQuote;
        }
        return Part::string;
    }

  private:
    bool inString_ = false;
    bool escaped_ = false;
};

// Whether arrays and objects nest deeper than `limit` anywhere in the text. Brackets inside
// strings do not count; the text need not be valid JSON.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    StringTracker strings;
    for (char c : text) {
        if (strings.next(c) != StringTracker::Part::structure) continue;
        switch (c) {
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

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the JSON value (or key) that begins at `at` ends, in text already known to be valid.
std::size_t endOfValue(std::string_view text, std::size_t at) {
    std::size_t depth = 0;
    StringTracker strings;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        const auto part = strings.next(c);
        if (part == StringTracker::Part::closingQuote && depth == 0) return i + 1;
        if (part != StringTracker::Part::structure) continue;
        switch (c) {
            case '[':
            case '{': ++depth; break;
            case ']':
            case '}':
                if (depth == 0) return i;
                if (--depth == 0) return i + 1;
                break;
            case ',':
                if (depth == 0) return i;
                break;
            default:
                if (depth == 0 && isJSONSpace(c)) return i;
                break;
        }
    }
    return text.size();
}

// The text of the top-level "id" member of a valid request object when that is a number: no
// parsed form keeps every JSON number (beyond 64 bits, or with more digits than a double holds),
// and the id must go back as it came. A repeated key counts with its last value, as in parsing.
std::optional<std::string> idNumberText(std::string_view line) {
    std::optional<std::string> found;
    std::size_t at = line.find('{') + 1;
    const auto skipSpace = [&] {
        while (at < line.size() && isJSONSpace(line[at])) ++at;
    };
    for (;;) {
        skipSpace();
        if (at >= line.size() || line[at] != '"') break;
        const std::size_t keyEnd = endOfValue(line, at);
        const std::string_view key = line.substr(at, keyEnd - at);
        const bool isId = key == R"("id")" || (key.find('\\') != std::string_view::npos &&
                                               MCPServer::JSON::parse(key, nullptr, false) == "id");
        at = keyEnd;
        skipSpace();
        ++at;  // the colon
        skipSpace();
        const std::size_t valueEnd = endOfValue(line, at);
        if (isId) {
            const char first = line[at];
            found.reset();
            if (first == '-' || (first >= '0' && first <= '9')) found = std::string(line.substr(at, valueEnd - at));
        }
        at = valueEnd;
        skipSpace();
        if (at >= line.size() || line[at] != ',') break;
        ++at;
    }
    return found;
}

// The reply with the id written as `text`. Keys are sorted, so the id comes right before
// "jsonrpc", and no text value holds that sequence with its quotes unescaped.
std::string withIdText(std::string reply, const MCPServer::JSON& id, const std::optional<std::string>& text) {
    if (!text) return reply;
    const std::string written = encodeJSON(id, /*sortKeys=*/true);
    const std::string before = R"("id":)";
    const std::size_t at = reply.find(before + written + R"(,"jsonrpc":)");
    if (at == std::string::npos) return reply;  // the fixed reply for a failed encode
    return reply.replace(at + before.size(), written.size(), *text);
}

}  // namespace

ToolCallError::ToolCallError(Case c, std::string value) : case_(c), value_(std::move(value)) {
    message_ = (case_ == Case::unknownTool ? "Unknown tool: " : "Missing required argument: ") + value_;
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
    const std::string line = repairedUTF8(requestLine);
    const std::optional<JSON> request = parseRequest(line);
    if (!request) co_return encode(errorResponse(nullptr, parseErrorCode, "Parse error"));

    const auto idMember = request->find("id");
    const JSON id = idMember != request->end() ? *idMember : JSON(nullptr);
    const std::optional<std::string> idText = id.is_number() ? idNumberText(line) : std::nullopt;

    const auto methodMember = request->find("method");
    if (methodMember == request->end() || !methodMember->is_string()) {
        co_return withIdText(encode(errorResponse(id, invalidRequestCode, "Invalid Request")), id, idText);
    }
    const std::string& method = methodMember->get_ref<const std::string&>();
    if (method.starts_with(notificationPrefix)) co_return std::nullopt;

    const auto paramsMember = request->find("params");
    const JSON params = paramsMember != request->end() && paramsMember->is_object() ? *paramsMember : JSON::object();

    // Every reply takes the id's text on its way out, the tools list (encoded apart) included.
    std::string reply;
    if (method == "initialize") {
        reply = encode(handleInitialize(id, params));
    } else if (method == "tools/list") {
        reply = toolsListReply(id);
    } else if (method == "tools/call") {
        reply = encode(co_await handleToolsCall(id, params));
    } else if (method == "ping") {
        reply = encode(resultResponse(id, JSON::object()));
    } else {
        reply = encode(errorResponse(id, methodNotFoundCode, "Method not found"));
    }
    co_return withIdText(std::move(reply), id, idText);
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

std::string MCPServer::errorMessage(std::exception_ptr error) { return failureOutcome(std::move(error)).message; }

std::string MCPServer::encode(const JSON& reply) noexcept {
    try {
        return encodeJSON(reply, /*sortKeys=*/true);
    } catch (...) {
        return std::string(encodeFailureReply);
    }
}

}  // namespace PalavoxAPI
