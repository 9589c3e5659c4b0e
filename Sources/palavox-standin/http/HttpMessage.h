// SPDX-License-Identifier: Apache-2.0
#pragma once
// HTTP/1.1 requests and replies as the server sees them: head parsing, request targets, reply bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace standin::http {

struct Header {
    std::string name;
    std::string value;
};

// Limits that keep one client from taking the server's memory.
inline constexpr std::size_t maxHeadBytes = 16 * 1024;
inline constexpr std::size_t maxHeaderCount = 100;

struct Request {
    std::string method;
    std::string target;                // as on the request line
    std::string path;                  // target up to "?", still percent-encoded
    std::optional<std::string> query;  // after "?", still percent-encoded
    std::vector<Header> headers;
    std::optional<std::uint64_t> contentLength;

    std::string body;              // kept only when the handler asks for it
    std::uint64_t bodyLength = 0;  // bytes received, kept or not
    std::uint64_t bodyDigest = 0;  // FNV-1a over every body byte

    // First header of that name, compared without regard to case.
    const std::string* header(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;

    // Complete reply bytes: status line, headers, "Connection: close", Content-Length
    // (left out where HTTP forbids it) and the body.
    std::string serialize() const;
};

const char* reasonPhrase(int status);

struct HeadError {
    int status;
    std::string message;
    std::string code;
};

// Offset just past the empty line that ends the head (CR LF or a lone LF), or npos. Empty lines
// before the request line do not end it.
std::size_t findHeadEnd(std::string_view buffer);

// Parses a complete head (request line and header lines, without the ending empty line).
std::variant<Request, HeadError> parseHead(std::string_view head);

// Decodes %XX escapes; nullopt for a malformed escape. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);

// Path split at "/" into decoded segments ("/a/b%2Fc" gives "a", "b/c"); nullopt for a bad escape.
std::optional<std::vector<std::string>> pathSegments(std::string_view path);

// Query "a=1&b=x%20y" as decoded pairs; the first occurrence of a name wins. nullopt for a bad escape.
std::optional<std::map<std::string, std::string>> queryParameters(std::string_view query);

// FNV-1a, continued from a previous value.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull);

}  // namespace standin::http
