// SPDX-License-Identifier: Apache-2.0
// JSON-RPC request handling of the MCP server: parsing, ids, the four methods, envelopes, the
// wording of tool failures and the serialisation of replies.

#include "PalavoxAPIClient/MCPServer.h"

#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxAPIClient/UTF8Text.h"

#include "JSONGuard.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

using JSON = MCPServer::JSON;

// Takes a document apart from its leaves up without allocating. The library's own destructor
// flattens a container into a vector it allocates, so destroying a large request when memory has
// run out would end the process; a dismantled value has nothing left to flatten. Requests nest no
// deeper than MCPServer::maxNestingDepth, which bounds the recursion.
void dismantle(JSON& value) noexcept {
    if (auto* array = value.get_ptr<JSON::array_t*>()) {
        while (!array->empty()) {
            dismantle(array->back());
            array->pop_back();
        }
    } else if (auto* object = value.get_ptr<JSON::object_t*>()) {
        while (!object->empty()) {
            dismantle(object->back().second);
            object->pop_back();
        }
    }
}

// A request document, or a part moved out of one, dismantled when it goes.
struct Document {
    JSON value;

    Document() = default;
    explicit Document(JSON v) noexcept : value(std::move(v)) {}
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document() { dismantle(value); }
};

// Builds the request document from the parser's events, in time linear in the text. An object's
// members are gathered apart and moved into it once it closes: its own storage cannot move a
// member without copying it (the name is const), which made long objects quadratic, and a copy
// that fails half-way destroys what it copied. A member name is looked up through an index of
// its own once the object is long. A repeated name keeps its first place and takes its last
// value, as the library's parser does. A lack of memory stops the parse with nothing thrown, and
// the part built is dismantled, never destroyed whole.
class RequestBuilder {
  public:
    RequestBuilder() = default;
    RequestBuilder(const RequestBuilder&) = delete;
    RequestBuilder& operator=(const RequestBuilder&) = delete;
    ~RequestBuilder() {
        for (auto& open : open_) {
            if (!open.object) continue;
            for (auto& member : open.object->members) dismantle(member.second);
        }
        dismantle(root_);
    }

    bool outOfMemory() const noexcept { return outOfMemory_; }
    JSON take() noexcept { return std::move(root_); }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(JSON::number_integer_t value) { return add(value); }
    bool number_unsigned(JSON::number_unsigned_t value) { return add(value); }
    bool number_float(JSON::number_float_t value, const JSON::string_t&) { return add(value); }
    bool string(JSON::string_t& value) { return add(std::move(value)); }
    bool binary(JSON::binary_t&) { return false; }  // JSON text holds none
    bool start_object(std::size_t) { return open(JSON::value_t::object); }
    bool start_array(std::size_t) { return open(JSON::value_t::array); }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool end_object() {
        return guarded([&] {
            Gathered& gathered = *open_.back().object;
            auto& members = *open_.back().value->get_ptr<JSON::object_t*>();
            members.reserve(gathered.members.size());
            for (auto& member : gathered.members) members.emplace_back(std::move(member.first), std::move(member.second));
            open_.pop_back();
        });
    }
    bool key(JSON::string_t& name) {
        return guarded([&] {
            Gathered& object = *open_.back().object;
            auto& members = object.members;
            slot_ = nullptr;
            if (object.index) {
                const auto found = object.index->find(std::string_view(name));
                if (found != object.index->end()) slot_ = &members[*found].second;
            } else {
                for (auto& member : members) {
                    if (member.first == name) slot_ = &member.second;
                }
            }
            if (slot_ != nullptr) return;
            members.emplace_back(std::move(name), nullptr);
            slot_ = &members.back().second;
            if (object.index) {
                object.index->insert(members.size() - 1);
            } else if (members.size() == indexedFrom) {
                object.index = std::make_unique<MemberIndex>(0, NameHash{&members}, NameEqual{&members});
                for (std::size_t i = 0; i < members.size(); ++i) object.index->insert(i);
            }
        });
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // Objects shorter than this are searched member by member.
    static constexpr std::size_t indexedFrom = 8;

    using Members = std::vector<std::pair<std::string, JSON>>;
    // An index of member positions, searched by name.
    struct NameHash {
        using is_transparent = void;
        const Members* members;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
        std::size_t operator()(std::size_t i) const noexcept { return (*this)(std::string_view((*members)[i].first)); }
    };
    struct NameEqual {
        using is_transparent = void;
        const Members* members;
        std::string_view name(std::string_view text) const noexcept { return text; }
        std::string_view name(std::size_t i) const noexcept { return (*members)[i].first; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const noexcept {
            return name(a) == name(b);
        }
    };
    using MemberIndex = std::unordered_set<std::size_t, NameHash, NameEqual>;

    // The members of an open object, at a fixed address for its index.
    struct Gathered {
        Members members;
        std::unique_ptr<MemberIndex> index;  // once the object has indexedFrom members
    };
    struct OpenValue {
        JSON* value;
        std::unique_ptr<Gathered> object;  // an object's members until it closes
    };

    template <typename Step>
    bool guarded(Step step) {
        try {
            step();
            return true;
        } catch (const std::bad_alloc&) {
            outOfMemory_ = true;
            return false;
        }
    }

    // Puts the next value in its place: the root, the end of the open array, or the member just
    // named; where it now is.
    JSON* place(JSON value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        if (!open_.back().object) {
            auto& array = *open_.back().value->get_ptr<JSON::array_t*>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    template <typename Value>
    bool add(Value&& value) {
        return guarded([&] { place(JSON(std::forward<Value>(value))); });
    }

    bool open(JSON::value_t type) {
        return guarded([&] {
            auto gathered = type == JSON::value_t::object ? std::make_unique<Gathered>() : nullptr;
            open_.reserve(open_.size() + 1);
            open_.push_back(OpenValue{place(JSON(type)), std::move(gathered)});
        });
    }

    JSON root_;
    std::vector<OpenValue> open_;
    JSON* slot_ = nullptr;
    bool outOfMemory_ = false;
};

// The JSON text as a document in `request`; false when it is not valid JSON or larger in values or
// depth than a request may be. Throws std::bad_alloc when memory runs out.
bool parseRequest(std::string_view line, Document& request) {
    if (!JSONGuard::withinShape(line, {MCPServer::maxValueCount, MCPServer::maxNestingDepth})) return false;
    RequestBuilder builder;
    const bool parsed = JSON::sax_parse(line, &builder);
    if (builder.outOfMemory()) throw std::bad_alloc();
    if (!parsed) return false;
    request.value = builder.take();
    return true;
}

// encode(), except that a lack of memory is passed on, to be answered with the request's id.
std::string encodeReply(const JSON& reply) {
    try {
        return encodeJSON(reply, /*sortKeys=*/true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::string(MCPServer::encodeFailureReply);
    }
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the JSON value (or key) that begins at `at` ends, or npos when it does not end within the
// text (the start of a line cut short). A number or literal ends only at what follows it.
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
    return std::string_view::npos;
}

// The text of the value of the top-level "id" member of a request object, or of the first bytes
// of one: the scan stops at the first member that does not end within the text. A repeated key
// counts with its last value, as in parsing. Linear in the text.
std::optional<std::string_view> idValueText(std::string_view text) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::size_t at = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    const auto skipSpace = [&] {
        while (at < text.size() && isJSONSpace(text[at])) ++at;
    };
    skipSpace();
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    ++at;
    std::optional<std::string_view> found;
    for (;;) {
        skipSpace();
        if (at >= text.size() || text[at] != '"') break;
        const std::size_t keyEnd = endOfValue(text, at);
        if (keyEnd == std::string_view::npos) break;
        const std::string_view key = text.substr(at, keyEnd - at);
        // "id" written with escapes is at most six escapes long.
        const bool isId = key == R"("id")" || (key.size() <= 16 && key.find('\\') != std::string_view::npos &&
                                               JSON::parse(key, nullptr, false) == "id");
        at = keyEnd;
        skipSpace();
        if (at >= text.size() || text[at] != ':') break;
        ++at;
        skipSpace();
        const std::size_t valueEnd = at < text.size() ? endOfValue(text, at) : std::string_view::npos;
        if (valueEnd == std::string_view::npos) break;
        if (isId) found = text.substr(at, valueEnd - at);
        at = valueEnd;
        skipSpace();
        if (at >= text.size() || text[at] != ',') break;
        ++at;
    }
    return found;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is one JSON number.
bool isJSONNumber(std::string_view text) {
    std::size_t at = 0;
    const auto digits = [&] {
        const std::size_t from = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        return at > from;
    };
    if (at < text.size() && text[at] == '-') ++at;
    if (at < text.size() && text[at] == '0') {
        ++at;
    } else if (!digits()) {
        return false;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == text.size();
}

// How the reply writes a text id given as `text` (quotes included): as the server writes texts,
// except that an escaped lone surrogate stays the escape it came as. Such an escape names no
// character, and making it U+FFFD would give two distinct ids one reply id. Nothing when `text`
// is not a JSON text.
std::optional<std::string> textIdReplyText(std::string_view text) {
    std::string written = "\"";
    // One stretch between lone surrogates, as the server writes it.
    const auto addStretch = [&](std::size_t from, std::size_t to) {
        if (from == to) return true;
        std::string quoted;
        quoted.reserve(to - from + 2);
        quoted.append(1, '"').append(text.substr(from, to - from)).append(1, '"');
        const JSON value = JSON::parse(quoted, nullptr, /*allow_exceptions=*/false);
        if (!value.is_string()) return false;
        const std::string encoded = encodeJSON(value, /*sortKeys=*/true);
        written.append(encoded, 1, encoded.size() - 2);
        return true;
    };
    const std::size_t end = text.size() - 1;  // the closing quote
    std::size_t from = 1;
    for (std::size_t at = JSONGuard::loneSurrogateEscapeAt(text, from); at < end;
         at = JSONGuard::loneSurrogateEscapeAt(text, from)) {
        if (!addStretch(from, at)) return std::nullopt;
        written.append(text.substr(at, 6));
        from = at + 6;
    }
    if (!addStretch(from, end)) return std::nullopt;
    written.push_back('"');
    return written;
}

// How the reply writes the id given as `text` (valid UTF-8): a number in the very text it came in,
// as no parsed form keeps every JSON number (beyond 64 bits, or with more digits than a double
// holds); a text as textIdReplyText; any other value as the server writes it. Nothing when `text`
// is not one JSON value a request may hold.
std::optional<std::string> idReplyText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.front() == '-' || isDigit(text.front())) {
        if (!isJSONNumber(text)) return std::nullopt;
        return std::string(text);
    }
    if (text.front() == '"') return textIdReplyText(text);
    std::string repaired(text);
    JSONGuard::replaceLoneSurrogateEscapes(repaired);
    Document value;
    if (!parseRequest(repaired, value)) return std::nullopt;
    return encodeReply(value.value);
}

// The reply with its null id written as `idText`. Keys are sorted, so the id comes right before
// "jsonrpc", and no text value holds that sequence with its quotes unescaped.
std::string withIdText(std::string reply, const std::optional<std::string>& idText) {
    if (!idText) return reply;
    constexpr std::string_view before = R"("id":)";
    const std::size_t at = reply.find(R"("id":null,"jsonrpc":)");
    if (at == std::string::npos) return reply;  // the fixed reply for a failed encode
    return reply.replace(at + before.size(), 4, *idText);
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
    // The id as the reply writes it, once read; every reply is built with a null id, which this
    // text takes the place of on its way out (the tools list, encoded apart, included).
    std::optional<std::string> idText;
    try {
        // Invalid UTF-8 becomes U+FFFD: inside a string it survives as such, elsewhere it fails the
        // parse.
        std::string line = repairedUTF8(requestLine);
        requestLine = std::string();
        // Read before lone surrogate escapes are repaired, which would make distinct ids one; used
        // only once the line has parsed.
        if (const auto idValue = idValueText(line)) idText = idReplyText(*idValue);
        JSONGuard::replaceLoneSurrogateEscapes(line);
        Document request;
        const bool parsed = parseRequest(line, request) && request.value.is_object();
        line = std::string();
        if (!parsed) co_return encodeReply(errorResponse(nullptr, parseErrorCode, "Parse error"));
        if (!request.value.contains("id")) idText.reset();

        const auto methodMember = request.value.find("method");
        if (methodMember == request.value.end() || !methodMember->is_string()) {
            co_return withIdText(encodeReply(errorResponse(nullptr, invalidRequestCode, "Invalid Request")), idText);
        }
        const std::string method = methodMember->get<std::string>();
        if (method.starts_with(notificationPrefix)) co_return std::nullopt;

        const auto paramsMember = request.value.find("params");
        Document params(JSON::object());
        if (paramsMember != request.value.end() && paramsMember->is_object()) params.value = std::move(*paramsMember);

        std::string reply;
        if (method == "initialize") {
            reply = encodeReply(handleInitialize(nullptr, params.value));
        } else if (method == "tools/list") {
            reply = toolsListReply(nullptr);
        } else if (method == "tools/call") {
            reply = encodeReply(co_await handleToolsCall(nullptr, params.value));
        } else if (method == "ping") {
            reply = encodeReply(resultResponse(nullptr, JSON::object()));
        } else {
            reply = encodeReply(errorResponse(nullptr, methodNotFoundCode, "Method not found"));
        }
        co_return withIdText(std::move(reply), idText);
    } catch (const std::bad_alloc&) {
        // answered below, once what the request held is freed
    }
    try {
        co_return withIdText(encodeReply(errorResponse(nullptr, internalErrorCode, "Internal error")), idText);
    } catch (const std::bad_alloc&) {
        co_return std::string(outOfMemoryReply);
    }
}

std::string MCPServer::refusalReply(std::string_view head, Refusal cause) {
    const bool overBound = cause == Refusal::overLineBound;
    std::optional<std::string> idText;
    try {
        const std::string text = repairedUTF8(head.substr(0, idHeadLength));
        if (const auto idValue = idValueText(text)) idText = idReplyText(*idValue);
    } catch (const std::bad_alloc&) {
        // answered with a null id
    }
    return withIdText(encodeReply(errorResponse(nullptr, overBound ? parseErrorCode : internalErrorCode,
                                                overBound ? "Parse error" : "Internal error")),
                      idText);
}

MCPServer MCPServer::withInputCalls(InputCalls calls) const {
    MCPServer copy = *this;
    copy.inputCalls_ = std::make_shared<const InputCalls>(std::move(calls));
    return copy;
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

asio::awaitable<MCPServer::JSON> MCPServer::handleToolsCall(JSON id, const JSON& params) const {
    const auto nameMember = params.find("name");
    if (nameMember == params.end() || !nameMember->is_string()) {
        co_return errorResponse(id, invalidParamsCode, "Invalid params: missing tool name");
    }
    std::string name = nameMember->get<std::string>();
    const auto argumentsMember = params.find("arguments");
    static const JSON noArguments = JSON::object();
    const JSON& arguments =
        argumentsMember != params.end() && argumentsMember->is_object() ? *argumentsMember : noArguments;

    std::exception_ptr failure;
    try {
        std::string text = co_await callTool(std::move(name), arguments);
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
