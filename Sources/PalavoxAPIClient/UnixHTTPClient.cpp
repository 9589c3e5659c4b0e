// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/UnixHTTPClient.h"

#include "PalavoxAPIClient/SocketLayer.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxAPIClient/UTF8Text.h"

#include <asio/use_awaitable.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace PalavoxAPI {

namespace {

using socketlayer::SocketError;
using socketlayer::StreamSocket;

constexpr std::size_t maxBodyChunk = 65536;

using RequestBody = std::variant<Bytes, FileBody>;

// A CR or LF would let a caller's text start a new header line or request; NUL has no place on
// the wire either.
bool isSafeOnTheWire(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

// Byte length of the space separator (tab or Unicode category Zs) that `text` starts with, or 0.
std::size_t leadingSpaceLength(std::string_view text) {
    if (text.empty()) return 0;
    if (text[0] == ' ' || text[0] == '\t') return 1;
    if (text.starts_with("\xC2\xA0")) return 2;  // U+00A0
    if (text.size() < 3) return 0;
    const std::string_view head = text.substr(0, 3);
    if (head == "\xE1\x9A\x80" || head == "\xE2\x80\xAF" || head == "\xE2\x81\x9F" || head == "\xE3\x80\x80") return 3;
    if (head.starts_with("\xE2\x80") && static_cast<std::uint8_t>(head[2]) >= 0x80 &&
        static_cast<std::uint8_t>(head[2]) <= 0x8A) {
        return 3;  // U+2000 to U+200A
    }
    return 0;
}

// Same for the separator `text` ends with. `text` is valid UTF-8, so a matching suffix is a whole
// character.
std::size_t trailingSpaceLength(std::string_view text) {
    if (text.empty()) return 0;
    if (text.back() == ' ' || text.back() == '\t') return 1;
    if (text.size() >= 2 && leadingSpaceLength(text.substr(text.size() - 2)) == 2) return 2;
    if (text.size() >= 3 && leadingSpaceLength(text.substr(text.size() - 3)) == 3) return 3;
    return 0;
}

std::string_view trimSpaces(std::string_view text) {
    while (std::size_t n = leadingSpaceLength(text)) text.remove_prefix(n);
    while (std::size_t n = trailingSpaceLength(text)) text.remove_suffix(n);
    return text;
}

// An optional "+" or "-" and decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    // from_chars takes a "-" but no "+"; either way exactly one sign, then digits.
    const std::size_t firstDigit = !plus && text.starts_with('-') ? 1 : 0;
    if (text.size() <= firstDigit || text[firstDigit] < '0' || text[firstDigit] > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Splits at `separator`, dropping empty pieces, making at most `maxSplits` splits: the last piece
// is the untouched rest of the text.
std::vector<std::string_view> splitOmittingEmpty(std::string_view text, char separator, std::size_t maxSplits) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && pieces.size() < maxSplits; ++i) {
        if (text[i] != separator) continue;
        if (i > start) pieces.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

// Bounds on what a peer may send before the body, so that a broken or hostile peer cannot make
// the client grow without limit.
constexpr std::size_t maxReplyLineBytes = 64 * 1024;
constexpr std::size_t maxReplyHeaderLines = 256;

// One line up to LF (not kept), one trailing CR removed, decoded leniently as UTF-8.
asio::awaitable<std::string> readLine(StreamSocket& socket) {
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::uint8_t byte = co_await socket.readByte();
        if (byte == '\n') break;
        if (bytes.size() == maxReplyLineBytes) {
            throw ClientError::connectionFailed("reply line longer than " + std::to_string(maxReplyLineBytes) +
                                                " bytes");
        }
        bytes.push_back(byte);
    }
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    co_return repairedUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::int64_t parseStatusLine(const std::string& line) {
    const auto pieces = splitOmittingEmpty(line, ' ', 2);
    std::optional<std::int64_t> status;
    if (pieces.size() >= 2) status = parseDecimal(pieces[1]);
    if (!status) throw ClientError::connectionFailed("malformed status line: " + line);
    return *status;
}

// The body length a header line announces, if the line is a "Content-Length" line.
std::optional<std::int64_t> announcedLength(const std::string& line) {
    const auto pieces = splitOmittingEmpty(line, ':', 1);
    if (pieces.size() != 2) return std::nullopt;
    if (!equalsIgnoringASCIICase(trimSpaces(pieces[0]), "content-length")) return std::nullopt;
    return parseDecimal(trimSpaces(pieces[1])).value_or(0);
}

std::string buildHead(const std::string& method, const std::string& path, const Headers& headers,
                      std::uint64_t bodySize) {
    std::string head = method + " " + path + " HTTP/1.1\r\n";
    head += "Host: localhost\r\n";
    head += "Connection: close\r\n";
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";  // map order: by name
    head += "\r\n";
    return head;
}

// Up to `count` bytes from `offset`; fewer only at the end of the file.
std::size_t readAt(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t n = ::pread(fd, into + filled, count - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileReadError("Could not read the file being uploaded: " + std::generic_category().message(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

FileReadError fileChangedLength(bool longer) {
    return FileReadError(std::string("The file got ") + (longer ? "longer" : "shorter") +
                         " while it was being uploaded; the upload was stopped.");
}

// Reads the body's last byte, if it has one, into `into` (room for 2 bytes) and checks that the
// file ends right after it.
void readTail(const FileBody& body, std::uint64_t leading, std::uint8_t* into) {
    const std::uint64_t expected = body.length - leading;  // 0 or 1
    const std::size_t got = readAt(body.descriptor, into, 2, leading);
    if (got != expected) throw fileChangedLength(got > expected);
}

// The head, then exactly `body.length` bytes from the start of the file. The last byte is held
// back until the file is known to end there, so a file that changed length is cut off before
// the peer has a whole request.
asio::awaitable<void> sendWithFileBody(StreamSocket& socket, std::span<const std::uint8_t> head, FileBody body,
                                       std::size_t pieceBytes) {
    const std::uint64_t leading = body.length == 0 ? 0 : body.length - 1;
    Bytes buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(leading, 2, std::max<std::size_t>(pieceBytes, 2))));
    // An empty body has no byte to hold back: its file is checked before the head goes out.
    if (body.length == 0) readTail(body, leading, buffer.data());
    co_await socket.writeAll(head);
    for (std::uint64_t offset = 0; offset < leading;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), leading - offset));
        const std::size_t got = readAt(body.descriptor, buffer.data(), want, offset);
        if (got == 0) throw fileChangedLength(false);
        co_await socket.writeAll(std::span(buffer.data(), got));
        offset += got;
    }
    if (body.length == 0) co_return;
    readTail(body, leading, buffer.data());
    co_await socket.writeAll(std::span(buffer.data(), 1));
}

std::uint64_t bodyLength(const RequestBody& body) {
    if (const auto* file = std::get_if<FileBody>(&body)) return file->length;
    return std::get<Bytes>(body).size();
}

asio::awaitable<HTTPResult> exchange(StreamSocket& socket, const std::string& head, const RequestBody& body,
                                     const UnixHTTPClient& client) {
    const std::span headBytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
    if (const auto* file = std::get_if<FileBody>(&body)) {
        co_await sendWithFileBody(socket, headBytes, *file, client.fileBodyPieceBytes);
    } else {
        co_await socket.writeAll(headBytes);
        if (const auto& bytes = std::get<Bytes>(body); !bytes.empty()) co_await socket.writeAll(bytes);
    }

    const std::int64_t status = parseStatusLine(co_await readLine(socket));

    std::int64_t length = 0;
    for (std::size_t lines = 0;; ++lines) {
        const std::string line = co_await readLine(socket);
        if (line.empty()) break;
        if (lines == maxReplyHeaderLines) {
            throw ClientError::connectionFailed("more than " + std::to_string(maxReplyHeaderLines) +
                                                " reply header lines");
        }
        if (auto announced = announcedLength(line)) length = *announced;
    }

    // The announced length, up to the limit, is set aside once: pages never written cost nothing,
    // and the body is appended from one fixed buffer without a growth copy or a fill. No read goes
    // past the limit, so a body one byte over it fails whatever pieces it comes in.
    const std::size_t maxBody = client.maxReplyBodyBytes;
    Bytes received;
    const std::size_t expected =
        length > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), maxBody)) : 0;
    try {
        received.reserve(expected);
    } catch (const std::bad_alloc&) {
        // More than the system sets aside at once (a limit raised far past the default): the body
        // then grows as it arrives.
    }
    const std::size_t pieceBytes = std::min(expected, maxBodyChunk);
    std::unique_ptr<std::uint8_t[]> piece;
    while (std::cmp_less(received.size(), length)) {
        if (received.size() >= maxBody) {
            throw ClientError::connectionFailed("reply body longer than " + std::to_string(maxBody) + " bytes");
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(
            {static_cast<std::uint64_t>(length) - received.size(), maxBodyChunk, maxBody - received.size()}));
        if (!piece) piece = std::make_unique_for_overwrite<std::uint8_t[]>(pieceBytes);
        const std::size_t got = co_await socket.readSome(piece.get(), want);
        if (got == 0) break;
        received.insert(received.end(), piece.get(), piece.get() + got);
    }
    co_return HTTPResult{status, std::move(received)};
}

// Takes everything by value, the client included, so the exchange does not depend on the client
// object staying alive while it runs.
asio::awaitable<HTTPResult> performRequest(UnixHTTPClient client, std::string method, std::string path, Headers headers,
                                           RequestBody body) {
    bool safe = isSafeOnTheWire(method) && isSafeOnTheWire(path);
    for (const auto& [name, value] : headers) safe = safe && isSafeOnTheWire(name) && isSafeOnTheWire(value);
    if (!safe) {
        throw ClientError::connectionFailed(
            "refusing to send a request whose method, path or headers contain CR, LF or NUL");
    }

    std::optional<StreamSocket> socket;
    try {
        socket.emplace(co_await StreamSocket::connect(client.socketPath, client.timeout));
    } catch (const SocketError& error) {
        // A server of another user answered: not a socket nobody serves, so not one to start
        // the application for.
        if (error.kind() == SocketError::Kind::untrustedPeer) throw ClientError::untrustedServer(error.description());
        throw ClientError::connectionFailed(error.description());
    }

    // SIGPIPE needs no socket option here: every write passes MSG_NOSIGNAL.
    const std::string head = buildHead(method, path, headers, bodyLength(body));
    std::optional<HTTPResult> result;
    std::exception_ptr failure;
    try {
        result.emplace(co_await exchange(*socket, head, body, client));
    } catch (const SocketError& error) {
        failure = std::make_exception_ptr(ClientError::connectionFailed(error.description()));
    } catch (...) {
        failure = std::current_exception();
    }
    socket->close();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
}

}  // namespace

asio::awaitable<HTTPResult> UnixHTTPClient::get(std::string path) const {
    return request("GET", std::move(path), {}, {});
}

asio::awaitable<HTTPResult> UnixHTTPClient::post(std::string path, Headers headers, Bytes body) const {
    return request("POST", std::move(path), std::move(headers), std::move(body));
}

asio::awaitable<HTTPResult> UnixHTTPClient::put(std::string path, Headers headers, Bytes body) const {
    return request("PUT", std::move(path), std::move(headers), std::move(body));
}

asio::awaitable<HTTPResult> UnixHTTPClient::patch(std::string path, Headers headers, Bytes body) const {
    return request("PATCH", std::move(path), std::move(headers), std::move(body));
}

asio::awaitable<HTTPResult> UnixHTTPClient::del(std::string path, Headers headers, Bytes body) const {
    return request("DELETE", std::move(path), std::move(headers), std::move(body));
}

asio::awaitable<HTTPResult> UnixHTTPClient::postFile(std::string path, Headers headers, FileBody body) const {
    return performRequest(*this, "POST", std::move(path), std::move(headers), body);
}

asio::awaitable<HTTPResult> UnixHTTPClient::request(std::string method, std::string path, Headers headers,
                                                    Bytes body) const {
    return performRequest(*this, std::move(method), std::move(path), std::move(headers), std::move(body));
}

void installSIGPIPEProtection() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace PalavoxAPI
