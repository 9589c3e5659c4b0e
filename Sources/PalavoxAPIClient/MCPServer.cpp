// SPDX-License-Identifier: Apache-2.0
// JSON-RPC request handling of the MCP server: parsing, ids, the four methods, envelopes, the
// wording of tool failures and the serialisation of replies.

#include "PalavoxAPIClient/MCPServer.h"

#include "PalavoxAPIClient/SocketLocation.h"

#include <algorithm>
#include <new>
#include <utility>

namespace PalavoxAPI {

namespace {

constexpr int parseErrorCode = -32700;
constexpr int invalidRequestCode = -32600;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;
constexpr int internalErrorCode = -32603;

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

// Counts the values of a JSON text as the parser meets them and stops it at the first one past
// MCPServer::maxValueCount or MCPServer::maxNestingDepth, before any document is built.
class SizeCheck {
  public:
    using JSON = MCPServer::JSON;

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(JSON::number_integer_t) { return value(); }
    bool number_unsigned(JSON::number_unsigned_t) { return value(); }
    bool number_float(JSON::number_float_t, const JSON::string_t&) { return value(); }
    bool string(JSON::string_t&) { return value(); }
    bool binary(JSON::binary_t&) { return value(); }
    bool key(JSON::string_t&) { return value(); }
    bool start_object(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    bool value() { return ++values_ <= MCPServer::maxValueCount; }
    bool enter() { return value() && ++depth_ <= MCPServer::maxNestingDepth; }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t values_ = 0;
    std::size_t depth_ = 0;
};

// The line as one JSON object, or nothing when it is not valid JSON, not an object, or larger in
// values or depth than a request is allowed to be.
std::optional<MCPServer::JSON> parseRequest(const std::string& line) {
    SizeCheck check;
    if (!MCPServer::JSON::sax_parse(line, &check)) return std::nullopt;
    MCPServer::JSON value = MCPServer::JSON::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the \uXXXX escape at `at`, if one is there.
std::optional<unsigned> escapedUnitAt(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        if (!isHexDigit(c)) return std::nullopt;
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The text with every escaped lone surrogate (a high one not followed by an escaped low one, or a
// low one without a high one before it) made the escape of U+FFFD, of the same length. JSON's
// grammar allows them, and a client that cuts a text inside a pair sends them, but they encode no
// character and the parser refuses them; invalid UTF-8 is repaired the same way.
std::string withLoneSurrogatesRepaired(std::string text) {
    for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at)) {
        const auto unit = escapedUnitAt(text, at);
        if (!unit) {
            at += 2;  // another escape: the escaped character is no escape itself
            continue;
        }
        if (isHighSurrogate(*unit)) {
            const auto next = escapedUnitAt(text, at + 6);
            if (next && isLowSurrogate(*next)) {
                at += 12;
                continue;
            }
        }
        if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) text.replace(at + 2, 4, "fffd");
        at += 6;
    }
    return text;
}

// encode(), except that a lack of memory is passed on, to be answered with the request's id.
std::string encodeReply(const MCPServer::JSON& reply) {
    try {
        return encodeJSON(reply, /*sortKeys=*/true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::string(MCPServer::encodeFailureReply);
    }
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
    // What is known of the request when memory runs out: its id, once read.
    JSON id;
    std::optional<std::string> idText;
    try {
        // Invalid UTF-8 becomes U+FFFD: inside a string it survives as such, elsewhere it fails the
        // parse. Lone surrogate escapes become that character's escape.
        const std::string line = withLoneSurrogatesRepaired(repairedUTF8(requestLine));
        requestLine = std::string();
        std::optional<JSON> request = parseRequest(line);
        if (!request) co_return encodeReply(errorResponse(nullptr, parseErrorCode, "Parse error"));

        const auto idMember = request->find("id");
        if (idMember != request->end()) id = *idMember;
        if (id.is_number()) idText = idNumberText(line);

        const auto methodMember = request->find("method");
        if (methodMember == request->end() || !methodMember->is_string()) {
            co_return withIdText(encodeReply(errorResponse(id, invalidRequestCode, "Invalid Request")), id, idText);
        }
        const std::string method = methodMember->get<std::string>();
        if (method.starts_with(notificationPrefix)) co_return std::nullopt;

        const auto paramsMember = request->find("params");
        JSON params = JSON::object();
        if (paramsMember != request->end() && paramsMember->is_object()) params = std::move(*paramsMember);
        request.reset();

        // Every reply takes the id's text on its way out, the tools list (encoded apart) included.
        std::string reply;
        if (method == "initialize") {
            reply = encodeReply(handleInitialize(id, params));
        } else if (method == "tools/list") {
            reply = toolsListReply(id);
        } else if (method == "tools/call") {
            reply = encodeReply(co_await handleToolsCall(id, std::move(params)));
        } else if (method == "ping") {
            reply = encodeReply(resultResponse(id, JSON::object()));
        } else {
            reply = encodeReply(errorResponse(id, methodNotFoundCode, "Method not found"));
        }
        co_return withIdText(std::move(reply), id, idText);
    } catch (const std::bad_alloc&) {
        // answered below, once what the request held is freed
    }
    try {
        co_return withIdText(encodeReply(errorResponse(id, internalErrorCode, "Internal error")), id, idText);
    } catch (const std::bad_alloc&) {
        co_return std::string(outOfMemoryReply);
    }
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
        return encodeReply(reply);
    } catch (...) {
        return std::string(encodeFailureReply);
    }
}

}  // namespace PalavoxAPI
