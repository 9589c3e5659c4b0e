// SPDX-License-Identifier: Apache-2.0
// Fuzzes the HTTP reply reader of the transport: each input is everything a peer sends back on
// one connection before it closes. A real UnixHTTPClient exchange runs against a peer on a private
// Unix-domain socket that reads the request head, writes the input and closes. The outcome is
// checked against a plain model of the reply rules written independently of the client (ICU for
// the UTF-8 repair, the space separators and the lower-casing), so a wrong status, body or error
// text counts as a crash, as do sanitizer reports and hangs.

#include "FuzzSupport.h"

#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxAPIClient/UnixHTTPClient.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The client's own bounds on what it reads before the body.
constexpr std::size_t lineLimit = 64 * 1024;
constexpr std::size_t headerLineLimit = 256;

struct Outcome {
    bool ok = false;
    std::int64_t status = 0;
    Bytes body;
    std::string error;  // the connectionFailed text when !ok
};

struct ModelFailure {
    std::string message;
};

std::optional<std::int64_t> decimal(const icu::UnicodeString& text) {
    std::int32_t i = 0;
    bool negative = false;
    if (text.length() > 0 && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.length()) return std::nullopt;
    // Accumulate towards the sign so that INT64_MIN fits.
    std::int64_t value = 0;
    for (; i < text.length(); ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
    }
    return value;
}

bool isSpaceSeparator(UChar32 c) { return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR; }

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    std::int32_t start = 0, end = text.length();
    while (start < end && isSpaceSeparator(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start && isSpaceSeparator(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
    return text.tempSubStringBetween(start, end);
}

// What the client must make of `reply`, written from the rules rather than from the client.
Outcome expectedOutcome(std::span<const std::uint8_t> reply) {
    std::size_t position = 0;
    auto readLine = [&]() -> icu::UnicodeString {
        std::size_t end = position;
        while (end < reply.size() && reply[end] != '\n') ++end;
        if (end - position > lineLimit) {
            throw ModelFailure{"reply line longer than " + std::to_string(lineLimit) + " bytes"};
        }
        if (end == reply.size()) throw ModelFailure{"disconnected"};
        std::size_t length = end - position;
        if (length > 0 && reply[position + length - 1] == '\r') --length;
        auto line = icu::UnicodeString::fromUTF8(icu::StringPiece(
            reinterpret_cast<const char*>(reply.data() + position), static_cast<std::int32_t>(length)));
        position = end + 1;
        return line;
    };

    Outcome outcome;
    try {
        const icu::UnicodeString statusLine = readLine();
        std::vector<icu::UnicodeString> words;
        for (std::int32_t i = 0; i < statusLine.length() && words.size() < 2;) {
            if (statusLine[i] == u' ') {
                ++i;
                continue;
            }
            std::int32_t end = statusLine.indexOf(u' ', i);
            if (end < 0) end = statusLine.length();
            words.push_back(statusLine.tempSubStringBetween(i, end));
            i = end;
        }
        const auto status = words.size() == 2 ? decimal(words[1]) : std::nullopt;
        if (!status) {
            std::string text;
            throw ModelFailure{"malformed status line: " + statusLine.toUTF8String(text)};
        }

        std::int64_t length = 0;
        for (std::size_t count = 0;; ++count) {
            const icu::UnicodeString line = readLine();
            if (line.isEmpty()) break;
            if (count == headerLineLimit) {
                throw ModelFailure{"more than " + std::to_string(headerLineLimit) + " reply header lines"};
            }
            // Name: the first run of text between colons; value: all after the colon ending it.
            std::int32_t nameStart = 0;
            while (nameStart < line.length() && line[nameStart] == u':') ++nameStart;
            const std::int32_t colon = line.indexOf(u':', nameStart);
            if (nameStart == line.length() || colon < 0 || colon + 1 == line.length()) continue;
            icu::UnicodeString name = trimmed(line.tempSubStringBetween(nameStart, colon));
            name.toLower(icu::Locale::getRoot());
            if (name != icu::UnicodeString(u"content-length")) continue;
            length = decimal(trimmed(line.tempSubString(colon + 1))).value_or(0);
        }

        if (length > 0) {
            if (static_cast<std::uint64_t>(length) > reply.size() - position) throw ModelFailure{"disconnected"};
            outcome.body.assign(
                reply.begin() + static_cast<std::ptrdiff_t>(position),
                reply.begin() + static_cast<std::ptrdiff_t>(position + static_cast<std::size_t>(length)));
        }
        outcome.ok = true;
        outcome.status = *status;
    } catch (const ModelFailure& failure) {
        outcome.error = failure.message;
    }
    return outcome;
}

// A listening socket in a private folder, for the life of the process.
class Peer {
  public:
    Peer() : acceptor_(context_) {
        char pattern[] = "/tmp/palavox-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder_ = pattern;
        socketPath_ = folder_ + "/s";
        acceptor_.open(asio::local::stream_protocol());
        acceptor_.bind(asio::local::stream_protocol::endpoint(socketPath_));
        acceptor_.listen();
    }
    ~Peer() {
        asio::error_code ignored;
        acceptor_.close(ignored);
        std::filesystem::remove_all(folder_, ignored);
    }

    Outcome exchange(std::span<const std::uint8_t> reply) {
        Outcome outcome;
        asio::co_spawn(context_, serve(reply), asio::detached);
        asio::co_spawn(context_, PalavoxAPI::UnixHTTPClient{socketPath_, 10.0}.get("/api/v1/status"),
                       [&outcome](std::exception_ptr error, HTTPResult result) {
                           if (!error) {
                               outcome.ok = true;
                               outcome.status = result.status;
                               outcome.body = std::move(result.body);
                               return;
                           }
                           try {
                               std::rethrow_exception(error);
                           } catch (const PalavoxAPI::ClientError& clientError) {
                               if (clientError.kind() != PalavoxAPI::ClientError::Case::connectionFailed) {
                                   fuzzsupport::fail("the transport failed with a case other than connectionFailed");
                               }
                               outcome.error = clientError.text();
                           }
                       });
        context_.run();
        context_.restart();
        return outcome;
    }

  private:
    // Reads the whole request head, then sends the reply and closes.
    asio::awaitable<void> serve(std::span<const std::uint8_t> reply) {
        asio::error_code error;
        auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error) fuzzsupport::fail("accept failed: " + error.message());
        std::string head;
        char chunk[512];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::size_t n =
                co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
            if (error) fuzzsupport::fail("the client closed before its request head was complete");
            head.append(chunk, n);
        }
        if (head !=
            "GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n") {
            fuzzsupport::fail("unexpected request head: " + head);
        }
        // The client may stop reading early (a malformed status line); a failed write is fine then.
        co_await asio::async_write(socket, asio::buffer(reply.data(), reply.size()),
                                   asio::redirect_error(asio::use_awaitable, error));
        socket.close(error);
    }

    asio::io_context context_;
    asio::local::stream_protocol::acceptor acceptor_;
    std::string folder_;
    std::string socketPath_;
};

std::string describe(const Outcome& outcome) {
    if (!outcome.ok) return "connectionFailed(\"" + outcome.error + "\")";
    return "status " + std::to_string(outcome.status) + ", body of " + std::to_string(outcome.body.size()) + " bytes";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool sigpipeIgnored = (std::signal(SIGPIPE, SIG_IGN), true);
    static Peer peer;
    (void)sigpipeIgnored;

    const std::span<const std::uint8_t> reply(data, size);
    const Outcome actual = peer.exchange(reply);
    const Outcome expected = expectedOutcome(reply);
    if (actual.ok != expected.ok || actual.status != expected.status || actual.body != expected.body ||
        actual.error != expected.error) {
        fuzzsupport::fail("reply read as " + describe(actual) + ", expected " + describe(expected));
    }
    return 0;
}
