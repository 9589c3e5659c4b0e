// SPDX-License-Identifier: Apache-2.0
#pragma once
// The MCP server: JSON-RPC 2.0 over a line transport (one JSON object per line), the tool table,
// argument readers and the feature gate. The tools live in MCPServer+Handlers.cpp.
//
//   MCPServer.cpp            request handling, envelopes, error wording, serialisation
//   MCPServer+Transport.cpp  serve(): reading lines from a descriptor, writing replies
//   MCPServer+Tools.cpp      tool listing, argument readers, feature gate, callTool()
//   MCPServer+Handlers.cpp   the tool table: each tool's definition and what it does

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/ContinuousClock.h"
#include "PalavoxAPIClient/Feature.h"
#include "PalavoxAPIClient/Formatters.h"
#include "PalavoxAPIClient/MediaFile.h"
#include "PalavoxAPIClient/TextError.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace PalavoxAPI {

// A malformed tool call; answered as a JSON-RPC error with code -32602.
class ToolCallError : public std::exception {
  public:
    enum class Case { unknownTool, missingArgument };

    static ToolCallError unknownTool(std::string name) { return {Case::unknownTool, std::move(name)}; }
    static ToolCallError missingArgument(std::string key) { return {Case::missingArgument, std::move(key)}; }

    Case kind() const noexcept { return case_; }
    // The tool name of unknownTool, the argument key of missingArgument.
    const std::string& value() const noexcept { return value_; }
    // The JSON-RPC error message: "Unknown tool: <name>" or "Missing required argument: <key>".
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const ToolCallError& other) const noexcept {
        return case_ == other.case_ && value_ == other.value_;
    }

  private:
    ToolCallError(Case c, std::string value);
    Case case_;
    std::string value_;
    std::string message_;
};

// A tool that ran and failed; answered as a tool result with isError true and `message` as its text.
class ToolExecutionError : public TextError<ToolExecutionError> {
  public:
    using TextError::TextError;
    const std::string& message() const noexcept { return description(); }
};

// Reads or opens a media file for "transcribe_file"; throws on failure (the error's what() is shown).
using FileReader = std::function<MediaData(const std::string& path)>;

// The application's status, read once at the first feature-gated tool call and kept for the life
// of the server. Serialised by a mutex that is never held while the status is being fetched.
class StatusCache {
  public:
    // The stored status; when none is stored yet, reads it through `client` and stores it on
    // success. A failed read passes its error on and stores nothing.
    asio::awaitable<Status> status(std::shared_ptr<APIClientProtocol> client);
    std::optional<Status> cached() const;

  private:
    mutable std::mutex mutex_;
    std::optional<Status> cached_;
};

// Copies share the status cache. Every operation may be called from one task at a time.
class MCPServer {
  public:
    using JSON = nlohmann::ordered_json;

    // The first one is also the answer when the client asks for none or an unknown one.
    static constexpr std::array<std::string_view, 2> supportedProtocolVersions = {"2025-06-18", "2024-11-05"};

    // Longest request line taken in, without its line feed. Longer lines are skipped up to their
    // line feed, unread, and answered as unparseable (refusalReply), so memory stays bounded.
    static constexpr std::size_t maxLineLength = 16 * 1024 * 1024;
    // How much of the start of a line that is not taken in whole is kept to find its id in.
    static constexpr std::size_t idHeadLength = 4096;
    // Deepest nesting of arrays and objects taken in; deeper lines are answered as unparseable
    // (the writer that echoes ids recurses once per level).
    static constexpr std::size_t maxNestingDepth = 512;
    // Most values (member names included) taken in one request, far above any real one; a line
    // with more is answered as unparseable before any of it is built, as each value built costs
    // tens of bytes however few bytes of the line it takes.
    static constexpr std::size_t maxValueCount = 100'000;

    // Reply to a request that cannot be served for lack of memory when its id is not known (or
    // cannot be copied); a known id takes the place of null. Such a request is answered with
    // code -32603, a line over the line bound with -32700.
    static constexpr std::string_view outOfMemoryReply =
        R"({"error":{"code":-32603,"message":"Internal error"},"id":null,"jsonrpc":"2.0"})";

    // Reply when a reply object cannot be serialised, whatever the request id.
    static constexpr std::string_view encodeFailureReply =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"internal encode error"}})";

    MCPServer(std::shared_ptr<APIClientProtocol> client, std::string serverVersion,
              FileReader fileReader = &openMediaFile);

    // The system calls serve() reads its input with: read(2) and poll(2) by default.
    struct InputCalls {
        std::function<long(int fd, void* data, std::size_t size)> read;
        std::function<int(int fd, short events, int timeout)> poll;  // poll(2) on one descriptor
    };
    // A copy that reads its input through `calls` (tests).
    MCPServer withInputCalls(InputCalls calls) const;

    // A copy that measures job-poll waits with `timekeeper` (tests).
    MCPServer withTimekeeper(Timekeeper timekeeper) const;

    const std::shared_ptr<APIClientProtocol>& client() const noexcept { return client_; }
    const std::string& serverVersion() const noexcept { return serverVersion_; }
    const StatusCache& statusCache() const noexcept { return *statusCache_; }
    const FileReader& fileReader() const noexcept { return fileReader_; }
    const Timekeeper& timekeeper() const noexcept { return timekeeper_; }

    // Reads request lines from the `input` descriptor until it ends and writes one reply line per
    // answered request to the `output` descriptor, one request at a time, in order. Never fails.
    // Input may be a pipe, socket, terminal or regular file (anything else is read with plain
    // blocking reads); the descriptors stay open and their flags are never changed. Lines longer
    // than `lineLimit`, and lines memory cannot hold, are skipped and answered with the id read
    // from their head (refusalReply). Returns early when a reply cannot be written (the reader has
    // gone); the caller must ignore SIGPIPE.
    asio::awaitable<void> serve(int input, int output, std::size_t lineLimit = maxLineLength) const;

    // One request line (without its line feed) -> the reply line (without line feed), or nothing
    // for a notification. Never fails: a request that cannot be served for lack of memory is
    // answered with an internal error.
    asio::awaitable<std::optional<std::string>> handle(std::string requestLine) const;

    enum class Refusal { overLineBound, outOfMemory };
    // The reply to a line that is not taken in whole: -32700 "Parse error" over the line bound,
    // -32603 "Internal error" for lack of memory. Its id is that of the top-level "id" member when
    // its value is complete within `head` (the line's first bytes, at most idHeadLength of them),
    // else null. Throws std::bad_alloc only.
    static std::string refusalReply(std::string_view head, Refusal cause);

    // ---- Tools (MCPServer+Handlers.cpp, MCPServer+Tools.cpp) --------------------------------------

    // What a tool does: reads its arguments, passes its feature gate where it has one, calls the
    // client and returns the result text. Failures are thrown (ToolCallError, ToolExecutionError,
    // ClientError or any other exception). The server and the arguments outlive the call.
    using ToolHandler = asio::awaitable<std::string> (*)(const MCPServer& server, const JSON& arguments);

    struct ToolProperty {
        const char* key;
        const char* type;
        const char* description;
    };

    // One tool: its definition as tools/list shows it, and its handler.
    struct Tool {
        const char* name;
        // What an assistant reads to choose and fill the tool: interface text.
        const char* description;
        std::vector<ToolProperty> properties;  // in listing order
        std::vector<const char*> required;     // none: the schema has no "required" key
        ToolHandler handler;
    };

    // The tools in listing order.
    static const std::vector<Tool>& tools();

    // The tool definitions in listing order, built anew on each call.
    static JSON toolDefinitions();
    // The whole tools/list reply line for a request id: the same text as encoding
    // resultResponse(id, {"tools": toolDefinitions()}), with the list encoded once per process.
    static std::string toolsListReply(const JSON& id);

    // Routes a call by exact tool name to its handler. Throws ToolCallError::unknownTool for a
    // name not in the table, or whatever the handler throws.
    asio::awaitable<std::string> callTool(std::string name, const JSON& arguments) const;

    // Argument readers. `arguments` is always an object.
    // A text of at least one character, unchanged; else ToolCallError::missingArgument(key).
    static std::string requiredString(const JSON& arguments, const std::string& key);
    // A text (the empty text included); absent or any other type is not given.
    static std::optional<std::string> optionalString(const JSON& arguments, const std::string& key);
    // A JSON true/false; nothing for an absent value (nullptr) and for every other value.
    static std::optional<bool> isStrictBool(const JSON* value);
    // Absent -> `defaultValue`; a JSON boolean -> its value; anything else, null included ->
    // ToolExecutionError "Argument \"<key>\" must be a boolean (true or false)."
    static bool strictBoolArgument(const JSON& arguments, const std::string& key, bool defaultValue);
    // "format": absent or not a text -> txt; one of the five raw values -> that format; any other
    // text -> ToolExecutionError "Invalid format \"<f>\". Valid formats: txt, srt, vtt, json, md."
    static ExportFormat resolveFormat(const JSON& arguments);
    // A whole number within the signed 64-bit range; fractions, booleans, texts and the rest are
    // not given.
    static std::optional<std::int64_t> optionalInteger(const JSON& arguments, const std::string& key);

    // Fails with the status read's ClientError, or ClientError::unsupportedByApp when the
    // application's feature list lacks `feature.key`.
    asio::awaitable<void> requireFeature(Feature feature) const;

    // A record (or a vector of records) as compact JSON with sorted keys, "/" written as "\/".
    template <typename Value>
    static std::string jsonString(const Value& value) {
        return encodeJSON(JSON(value), true);
    }

    // ---- Envelopes and serialisation (MCPServer.cpp) --------------------------------------------

    static JSON toolResult(const std::string& text, bool isError);
    static JSON errorResponse(const JSON& id, int code, const std::string& message);
    static JSON resultResponse(const JSON& id, JSON result);
    // The message of a tool failure: that of failureOutcome (SocketLocation.h), as the command
    // line prints it.
    static std::string errorMessage(std::exception_ptr error);
    // One line of compact JSON with sorted keys; encodeFailureReply when the writer fails.
    static std::string encode(const JSON& reply) noexcept;

  private:
    friend struct MCPServerTestAccess;

    JSON handleInitialize(const JSON& id, const JSON& params) const;
    asio::awaitable<JSON> handleToolsCall(JSON id, const JSON& params) const;

    std::shared_ptr<APIClientProtocol> client_;
    std::string serverVersion_;
    FileReader fileReader_;
    std::shared_ptr<StatusCache> statusCache_;
    Timekeeper timekeeper_;
    std::shared_ptr<const InputCalls> inputCalls_;  // none: the system's
};

}  // namespace PalavoxAPI
