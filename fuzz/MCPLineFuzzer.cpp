// SPDX-License-Identifier: Apache-2.0
// Fuzzes the MCP server's handling of request lines. The first input byte picks how the fake
// client answers (fixed records, failing jobs, each ClientError case, ...); the rest is what the
// assistant writes on standard input. Every line goes through MCPServer::handle, and each reply is
// checked against the protocol rules: one line of canonical JSON (sorted keys, compact), the
// request id echoed, a known error code, the result shapes of the four methods, no reply exactly
// for notifications. Then the same text goes through MCPServer::serve over a regular file, whose
// output must be the replies of the complete lines, in order.

#include "FixedAnswerClient.h"
#include "FuzzSupport.h"

#include "PalavoxAPIClient/MCPServer.h"

#include "JSONGuard.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <unicode/unistr.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

using fuzzsupport::FixedAnswerClient;
using fuzzsupport::require;
using PalavoxAPI::MCPServer;
using JSON = nlohmann::ordered_json;

constexpr std::size_t nestingLimit = 512;

// On this thread only: a future would hand the result over through Asio's system thread pool.
std::optional<std::string> runToEnd(asio::awaitable<std::optional<std::string>> operation) {
    asio::io_context context;
    std::optional<std::string> result;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error, std::optional<std::string> value) {
        failure = error;
        result = std::move(value);
    });
    context.run();
    if (failure) std::rethrow_exception(failure);
    return result;
}

void runToEnd(asio::awaitable<void> operation) {
    asio::io_context context;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error) { failure = error; });
    context.run();
    if (failure) std::rethrow_exception(failure);
}

// Time that moves only when the server sleeps between job polls.
struct StillClock {
    PalavoxAPI::ContinuousClock::time_point now{std::chrono::hours(1)};
    PalavoxAPI::Timekeeper timekeeper() {
        return {[this] { return now; },
                [this](PalavoxAPI::ContinuousClock::time_point until) -> asio::awaitable<void> {
                    now = std::max(now, until);
                    co_return;
                }};
    }
};

struct ServerUnderTest {
    StillClock clock;
    MCPServer server;

    explicit ServerUnderTest(FixedAnswerClient::Behaviour behaviour)
        : server(MCPServer(std::make_shared<FixedAnswerClient>(behaviour), std::string(palavoxVersion),
                           [behaviour](const std::string& path) -> PalavoxAPI::Bytes {
                               if (behaviour == FixedAnswerClient::Behaviour::otherError) {
                                   throw PalavoxAPI::FileReadError("No such file or directory");
                               }
                               return PalavoxAPI::Bytes(path.begin(), path.end());
                           })
                     .withTimekeeper(clock.timekeeper())) {}
};

std::size_t depth(const JSON& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const auto& child : value) deepest = std::max(deepest, depth(child));
        return deepest + 1;
    }
    return 0;
}

bool isValidUTF8(const std::string& text) {
    std::string again;
    icu::UnicodeString::fromUTF8(text).toUTF8String(again);
    return again == text;
}

// No white space outside strings, and every "/" written as "\/".
bool isCompactWithEscapedSlashes(std::string_view text) {
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '/') return false;
        if (inString) {
            if (c == '\\') escaped = true;
            if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    }
    return true;
}

// Object keys in ascending byte order at every level (the parsed value keeps the written order).
bool keysSorted(const JSON& value) {
    if (value.is_object()) {
        const std::string* previous = nullptr;
        for (const auto& [key, child] : value.items()) {
            if (previous && !(*previous < key)) return false;
            previous = &key;
            if (!keysSorted(child)) return false;
        }
    } else if (value.is_array()) {
        for (const auto& child : value) {
            if (!keysSorted(child)) return false;
        }
    }
    return true;
}

// The request as the rules read it: the line with ill-formed UTF-8 and lone surrogate escapes
// repaired, when it is a JSON object nested no deeper than the server takes in.
std::optional<JSON> modelRequest(const std::string& line) {
    std::string repaired;
    icu::UnicodeString::fromUTF8(line).toUTF8String(repaired);
    JSONGuard::replaceLoneSurrogateEscapes(repaired);
    JSON value = JSON::parse(repaired, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_object() || depth(value) > nestingLimit) return std::nullopt;
    return value;
}

void checkReply(const std::string& line, const std::optional<std::string>& reply) {
    const std::optional<JSON> request = modelRequest(line);
    const JSON* method = request && request->contains("method") ? &request->at("method") : nullptr;
    const bool notification = method && method->is_string() && method->get<std::string>().starts_with("notifications/");

    if (notification) {
        if (reply) fuzzsupport::fail("a notification was answered: " + *reply);
        return;
    }
    require(reply.has_value(), "a request went unanswered: " + line);
    require(reply->find('\n') == std::string::npos, "a reply holds a raw line feed");
    require(isValidUTF8(*reply), "a reply is ill-formed UTF-8");

    // A text id keeps the lone surrogate escapes it came with; they read as U+FFFD, as in requests.
    std::string readable = *reply;
    JSONGuard::replaceLoneSurrogateEscapes(readable);
    const JSON parsed = JSON::parse(readable, nullptr, false);
    require(parsed.is_object(), "a reply is not a JSON object: " + *reply);
    require(isCompactWithEscapedSlashes(*reply), "a reply is not compact or has a raw \"/\": " + *reply);
    require(keysSorted(parsed), "a reply's keys are not sorted: " + *reply);
    require(parsed.size() == 3 && parsed.value("jsonrpc", JSON()) == "2.0" && parsed.contains("id") &&
                (parsed.contains("result") != parsed.contains("error")),
            "a reply has the wrong members: " + *reply);

    const nlohmann::json id = nlohmann::json::parse(parsed["id"].dump());
    if (!request) {
        require(parsed.contains("error") && parsed["error"].value("code", 0) == -32700 && id.is_null(),
                "unparseable input not answered with a parse error and a null id: " + *reply);
        return;
    }
    const nlohmann::json requestId =
        request->contains("id") ? nlohmann::json::parse((*request)["id"].dump()) : nlohmann::json(nullptr);
    require(id == requestId, "the id was not echoed: " + *reply);

    if (parsed.contains("error")) {
        const JSON& error = parsed["error"];
        static const std::set<int> codes{-32700, -32600, -32601, -32602};
        require(error.size() == 2 && error.contains("code") && error["code"].is_number_integer() &&
                    codes.contains(error["code"].get<int>()) && error.contains("message") &&
                    error["message"].is_string(),
                "an error reply has the wrong shape or code: " + *reply);
        return;
    }
    const JSON& result = parsed["result"];
    require(result.is_object(), "a result is not an object");
    const std::string name = method && method->is_string() ? method->get<std::string>() : std::string();
    if (name == "ping") require(result.empty(), "ping answered with a non-empty result");
    if (name == "initialize") {
        const auto version = result.value("protocolVersion", std::string());
        require(version == "2025-06-18" || version == "2024-11-05", "initialize answered version " + version);
    }
    if (name == "tools/list") {
        require(result["tools"].size() == MCPServer::tools().size(), "tools/list did not list every tool of the table");
    }
    if (name == "tools/call") {
        require(result.size() == 2 && result.contains("isError") && result["isError"].is_boolean() &&
                    result["content"].is_array() && result["content"].size() == 1 &&
                    result["content"][0].value("type", std::string()) == "text" &&
                    result["content"][0]["text"].is_string(),
                "a tool result has the wrong shape: " + *reply);
    }
}

int memoryFile(const std::string_view content) {
    const int fd = ::memfd_create("mcp", MFD_CLOEXEC);
    if (fd < 0) fuzzsupport::fail("memfd_create failed");
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n <= 0) fuzzsupport::fail("writing the input file failed");
        written += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contentOf(int fd) {
    std::string content;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) content.append(chunk, static_cast<std::size_t>(n));
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto behaviour = FixedAnswerClient::behaviourFor(data[0]);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // Line by line through handle().
    std::string expectedOutput;
    {
        ServerUnderTest subject(behaviour);
        std::size_t start = 0;
        while (start < input.size()) {
            const std::size_t end = input.find('\n', start);
            const std::string line(input.substr(start, end == std::string_view::npos ? end : end - start));
            if (!line.empty()) {
                const auto reply = runToEnd(subject.server.handle(line));
                checkReply(line, reply);
                if (end != std::string_view::npos && reply) expectedOutput += *reply + "\n";
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    // All at once through serve(), with a fresh client and status cache.
    {
        ServerUnderTest subject(behaviour);
        const int in = memoryFile(input);
        const int out = memoryFile({});
        // A line limit just above the longest line: serve() sets aside no more than it may need.
        runToEnd(subject.server.serve(in, out, input.size() + 1));
        const std::string output = contentOf(out);
        ::close(in);
        ::close(out);
        require(output == expectedOutput, "serve() answered differently from handle() line by line:\n" + output +
                                              "\nexpected:\n" + expectedOutput);
    }
    return 0;
}
