// SPDX-License-Identifier: Apache-2.0
#include "http/HttpMessage.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace standin::http {

namespace {

// Sizes are compared first, so strings of different lengths never match. Each char is cast to
// unsigned char because std::tolower has undefined behaviour for negative values, which bytes ≥
// 0x80 produce.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Accepts letters, digits and the listed symbols, the HTTP token set. Space, ':' and '/' are
// excluded.
bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is never a token, so an empty method or header name fails.
bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// Visible ASCII and bytes of UTF-8 sequences; no controls, no space.
bool isTargetChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u != 0x7f;
}

// Field values may hold spaces, tabs and UTF-8, but no other control bytes.
bool isFieldValueChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

// Strips only spaces and tabs at either end. Inner whitespace stays.
std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Returns -1 for any char that is not a hex digit. Callers test for a negative value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Compares names without regard to case and returns the first match, so a repeated header yields
// only its earliest value. The pointer points into headers.
const std::string* Request::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equalsIgnoringCase(h.name, name)) return &h.value;
    }
    return nullptr;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

// "Connection: close" is always appended after the caller's headers. For example, a 204 gets no
// Content-Length and no body, even if body is not empty.
std::string Response::serialize() const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto& h : headers) out += h.name + ": " + h.value + "\r\n";
    out += "Connection: close\r\n";
    // HTTP forbids a length on 1xx, 204 and 304 replies; they have no body.
    const bool bodiless = status < 200 || status == 204 || status == 304;
    if (!bodiless) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    if (!bodiless) out += body;
    return out;
}

// Returns the offset just past the blank line that ends the head, or npos while the head is
// incomplete. For example, in "GET / HTTP/1.1\r\n\r\n" the first '\n' is at 15, the next two bytes
// "\r\n" sit at 16–17, and the result is 18, the buffer's length.
std::size_t findHeadEnd(std::string_view buffer) {
    // Empty lines before the request line are no end of a head: they are skipped, however many
    // (RFC 9112, 2.2, asks servers to ignore at least one), within the limit on the head's size.
    std::size_t start = 0;
    while (true) {
        // start only moves past bytes that were matched, so it never exceeds the size. substr at
        // the end simply yields empty text.
        if (buffer.substr(start, 1) == "\n") {
            start += 1;
        } else if (buffer.substr(start, 2) == "\r\n") {
            start += 2;
        } else {
            break;
        }
    }
    for (std::size_t i = buffer.find('\n', start); i != std::string_view::npos; i = buffer.find('\n', i + 1)) {
        std::size_t next = i + 1;
        // A bare LF blank line ends the head as well as CRLF, so mixed line endings are accepted.
        if (next < buffer.size() && buffer[next] == '\n') return next + 1;
        if (next + 1 < buffer.size() && buffer[next] == '\r' && buffer[next + 1] == '\n') return next + 2;
    }
    return std::string_view::npos;
}

std::variant<Request, HeadError> parseHead(std::string_view head) {
    std::vector<std::string_view> lines;
    // Splits on '\n' and drops one trailing '\r' per line. A final '\n' adds no empty line,
    // because the loop stops once nothing is left.
    while (!head.empty()) {
        std::size_t lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        head.remove_prefix(lf + 1);
    }
    // Empty lines before the request line are skipped, as findHeadEnd skips them (RFC 9112, 2.2).
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty()) ++first;
    if (first == lines.size()) return HeadError{400, "Empty request", "bad_request"};

    Request request;
    std::string_view requestLine = lines[first];
    // The request line must have exactly two spaces. For example, "GET /x HTTP/1.1" splits at 3
    // and 6, while a third space or a missing one gives 400.
    std::size_t sp1 = requestLine.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
        return HeadError{400, "Malformed request line", "bad_request"};
    }
    std::string_view method = requestLine.substr(0, sp1);
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = requestLine.substr(sp2 + 1);
    if (!isToken(method)) return HeadError{400, "Malformed request method", "bad_request"};
    // Only origin-form targets starting with '/' pass, so "*" and absolute URLs are rejected.
    if (target.empty() || target.front() != '/' || !std::all_of(target.begin(), target.end(), isTargetChar)) {
        return HeadError{400, "Malformed request target", "bad_request"};
    }
    // HTTP/1.0 is accepted too. A well-formed other version such as "HTTP/2.0" gets 505, and
    // anything else gets 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        if (version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
            std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
            std::isdigit(static_cast<unsigned char>(version[7]))) {
            return HeadError{505, "Only HTTP/1.1 is supported", "http_version_not_supported"};
        }
        return HeadError{400, "Malformed HTTP version", "bad_request"};
    }
    request.method = std::string(method);
    request.target = std::string(target);
    std::size_t question = target.find('?');
    // The path excludes everything from '?' on. The query is kept raw, and decoding is left to
    // queryParameters.
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Blank lines, including the one that ends the head, are skipped.
        if (line.empty()) continue;
        if (line.front() == ' ' || line.front() == '\t') {
            return HeadError{400, "Folded header lines are not accepted", "bad_request"};
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            return HeadError{400, "Malformed header line", "bad_request"};
        }
        std::string_view value = trimSpaces(line.substr(colon + 1));
        if (!std::all_of(value.begin(), value.end(), isFieldValueChar)) {
            return HeadError{400, "Control character in a header value", "bad_request"};
        }
        // The limit is checked before the push, so at most maxHeaderCount headers are kept, and
        // one more line gives 431.
        if (request.headers.size() == maxHeaderCount) {
            return HeadError{431, "Too many header lines", "headers_too_large"};
        }
        request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }

    // These checks run in header order after all lines are read. A malformed Content-Length placed
    // before a Transfer-Encoding therefore gives 400, not 501.
    for (const auto& h : request.headers) {
        if (equalsIgnoringCase(h.name, "Transfer-Encoding")) {
            return HeadError{501, "Transfer-Encoding is not supported; send a Content-Length", "not_implemented"};
        }
        if (!equalsIgnoringCase(h.name, "Content-Length")) continue;
        std::uint64_t length = 0;
        const char* begin = h.value.data();
        const char* end = begin + h.value.size();
        // Digits only, all of them, within 64 bits: from_chars takes no sign, space or empty text.
        auto [ptr, ec] = std::from_chars(begin, end, length);
        if (ec != std::errc() || ptr != end) {
            return HeadError{400, "Malformed Content-Length", "bad_request"};
        }
        // Repeated Content-Length headers with equal values are accepted. Only differing values
        // are rejected.
        if (request.contentLength && *request.contentLength != length) {
            return HeadError{400, "Conflicting Content-Length headers", "bad_request"};
        }
        request.contentLength = length;
    }
    return request;
}

// '+' is kept as is, not turned into a space. Decoded bytes may be anything, including '/' or NUL.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Fails when fewer than two chars follow '%'. For example, "%4" has size 2 and i + 2 = 2 ≥
        // 2, so it fails, while "%41" decodes to 'A'.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]);
        int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Splits before decoding, so an encoded "%2F" stays inside one segment. "/" gives one empty
// segment, and "/a/" gives ["a", ""].
std::optional<std::vector<std::string>> pathSegments(std::string_view path) {
    std::vector<std::string> segments;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        std::size_t slash = path.find('/');
        auto decoded = percentDecode(path.substr(0, slash));
        if (!decoded) return std::nullopt;
        segments.push_back(std::move(*decoded));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

// Empty pairs, as in "a=1&&b", are skipped. A name without '=' gets an empty value. emplace keeps
// the first of duplicate names, and any bad escape fails the whole query.
std::optional<std::map<std::string, std::string>> queryParameters(std::string_view query) {
    std::map<std::string, std::string> parameters;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        auto name = percentDecode(pair.substr(0, eq));
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value) return std::nullopt;
        parameters.emplace(std::move(*name), std::move(*value));
    }
    return parameters;
}

// Each byte is XORed in and then multiplied by the 64-bit FNV prime. Passing the previous result
// as hash lets several pieces be hashed in a chain, and the caller supplies the starting value.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace standin::http
