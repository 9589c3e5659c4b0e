// SPDX-License-Identifier: Apache-2.0
#include "http/HttpServer.h"

#include "http/SocketFile.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <optional>

namespace standin::http {

namespace {

using asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;
constexpr auto tupled = asio::experimental::as_tuple(asio::use_awaitable);

// A client that announced too large a body gets this long to finish sending it, so that it can
// read the refusal instead of failing on a write to a closed socket.
constexpr auto drainAllowance = std::chrono::seconds(10);

enum class ReadEnd { data, timeout, closed };

struct ReadResult {
    ReadEnd end;
    std::size_t bytes = 0;
};

asio::awaitable<ReadResult> readSome(stream_protocol::socket& socket, asio::steady_timer& timer,
                                     asio::mutable_buffer buffer, Clock::time_point deadline) {
    timer.expires_at(deadline);
    auto outcome = co_await (socket.async_read_some(buffer, tupled) || timer.async_wait(tupled));
    if (outcome.index() == 1) co_return ReadResult{ReadEnd::timeout};
    // The peer's end comes as an error (eof): a read into a buffer that is not empty takes a byte or fails.
    auto [error, bytes] = std::get<0>(outcome);
    if (error) co_return ReadResult{ReadEnd::closed};
    co_return ReadResult{ReadEnd::data, bytes};
}

asio::awaitable<void> writeReply(stream_protocol::socket& socket, asio::steady_timer& timer, const Response& response,
                                 std::chrono::milliseconds timeout) {
    const std::string bytes = response.serialize();
    timer.expires_after(timeout);
    co_await (asio::async_write(socket, asio::buffer(bytes), tupled) || timer.async_wait(tupled));
    std::error_code ignored;
    socket.shutdown(stream_protocol::socket::shutdown_send, ignored);
}

// Clients such as curl hold a large body back until the server agrees to read it.
bool expectsContinue(const Request& request) {
    const std::string* expect = request.header("Expect");
    if (!expect) return false;
    std::string value = *expect;
    for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value == "100-continue";
}

asio::awaitable<bool> writeContinue(stream_protocol::socket& socket, asio::steady_timer& timer,
                                    std::chrono::milliseconds timeout) {
    static const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    timer.expires_after(timeout);
    auto outcome = co_await (asio::async_write(socket, asio::buffer(interim), tupled) || timer.async_wait(tupled));
    co_return outcome.index() == 0 && !std::get<0>(std::get<0>(outcome));
}

Response errorReply(int status, const std::string& message, const std::string& code) {
    Response response;
    response.status = status;
    response.headers.push_back({"Content-Type", "application/json"});
    response.body = nlohmann::json{{"error", message}, {"code", code}}.dump();
    return response;
}

struct ConnectionCount {
    explicit ConnectionCount(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
    ~ConnectionCount() { --*count_; }
    ConnectionCount(const ConnectionCount&) = delete;
    ConnectionCount& operator=(const ConnectionCount&) = delete;
    std::shared_ptr<std::size_t> count_;
};

// One accepted connection: its socket, the timer that bounds every read and write on it, and the
// buffer reads land in. It lives in the frame of the coroutine that serves the connection.
struct Connection {
    stream_protocol::socket socket;
    asio::steady_timer timer;
    std::chrono::milliseconds idle;
    std::array<char, 64 * 1024> chunk{};

    asio::awaitable<ReadResult> read(std::size_t want, Clock::time_point deadline) {
        return readSome(socket, timer, asio::buffer(chunk.data(), std::min(want, chunk.size())), deadline);
    }
    asio::awaitable<void> reply(const Response& response) { return writeReply(socket, timer, response, idle); }
};

// The request head, parsed. Every read waits at most the idle time, and the whole head must come
// within three. `rest` receives the bytes that arrived after the head. Nothing when the connection
// ended or was answered with an error.
asio::awaitable<std::optional<Request>> readHead(Connection& connection, std::string& rest) {
    std::string buffer;
    const auto headDeadline = Clock::now() + 3 * connection.idle;
    std::size_t headEnd = findHeadEnd(buffer);
    while (headEnd == std::string::npos) {
        if (buffer.size() > maxHeadBytes) {
            co_await connection.reply(errorReply(431, "Request head too large", "headers_too_large"));
            co_return std::nullopt;
        }
        auto read =
            co_await connection.read(connection.chunk.size(), std::min(Clock::now() + connection.idle, headDeadline));
        if (read.end == ReadEnd::closed) co_return std::nullopt;
        if (read.end == ReadEnd::timeout) {
            if (!buffer.empty()) {
                co_await connection.reply(errorReply(408, "Request not received in time", "request_timeout"));
            }
            co_return std::nullopt;
        }
        buffer.append(connection.chunk.data(), read.bytes);
        headEnd = findHeadEnd(buffer);
    }
    if (headEnd > maxHeadBytes) {
        co_await connection.reply(errorReply(431, "Request head too large", "headers_too_large"));
        co_return std::nullopt;
    }

    auto parsed = parseHead(std::string_view(buffer).substr(0, headEnd));
    if (auto* error = std::get_if<HeadError>(&parsed)) {
        co_await connection.reply(errorReply(error->status, error->message, error->code));
        co_return std::nullopt;
    }
    rest.assign(buffer, headEnd);
    co_return std::move(std::get<Request>(parsed));
}

// Exactly Content-Length bytes of body, starting with `early` (what came with the head); anything
// after it is not looked at. A body over the policy's limit is refused and drained for a while, so
// that the client can read the refusal. False when the connection ended or was answered.
asio::awaitable<bool> readBody(Connection& connection, Request& request, const BodyPolicy& policy,
                               std::string_view early) {
    const std::uint64_t length = request.contentLength.value_or(0);
    if (length > policy.maxBytes) {
        co_await connection.reply(errorReply(
            413, "Request body too large (limit " + std::to_string(policy.maxBytes) + " bytes)", "payload_too_large"));
        std::uint64_t left = length - std::min<std::uint64_t>(length, early.size());
        const auto drainDeadline = Clock::now() + drainAllowance;
        while (left > 0) {
            auto read = co_await connection.read(connection.chunk.size(),
                                                 std::min(Clock::now() + connection.idle, drainDeadline));
            if (read.end != ReadEnd::data) break;
            left -= std::min<std::uint64_t>(left, read.bytes);
        }
        co_return false;
    }
    if (policy.keep) request.body.reserve(static_cast<std::size_t>(length));
    auto take = [&](std::string_view bytes) {
        bytes = bytes.substr(
            0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length - request.bodyLength)));
        request.bodyDigest = fnv1a(bytes, request.bodyDigest);
        request.bodyLength += bytes.size();
        if (policy.keep) request.body.append(bytes);
    };
    request.bodyDigest = fnv1a({});
    take(early);
    if (request.bodyLength < length && expectsContinue(request) &&
        !co_await writeContinue(connection.socket, connection.timer, connection.idle)) {
        co_return false;
    }
    while (request.bodyLength < length) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(connection.chunk.size(), length - request.bodyLength));
        auto read = co_await connection.read(want, Clock::now() + connection.idle);
        if (read.end == ReadEnd::closed) co_return false;
        if (read.end == ReadEnd::timeout) {
            co_await connection.reply(errorReply(408, "Request body not received in time", "request_timeout"));
            co_return false;
        }
        take(std::string_view(connection.chunk.data(), read.bytes));
    }
    co_return true;
}

// The handler's answer; a handler that throws answers 500 instead of ending the connection unanswered.
Response dispatch(Handler& handler, Request& request) {
    try {
        return handler.handle(request);
    } catch (const std::exception& e) {
        return errorReply(500, std::string("Internal error: ") + e.what(), "internal_error");
    }
}

}  // namespace

AcceptFailure afterAcceptFailure(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED: return AcceptFailure::retry;
        // Out of descriptors or memory: running connections finishing frees some.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM: return AcceptFailure::pause;
        default: return AcceptFailure::wait;
    }
}

Server::Server(asio::io_context& io, int listeningDescriptor, Handler& handler, ServerLimits limits)
    : io_(io), acceptor_(io), handler_(handler), limits_(limits) {
    acceptor_.assign(stream_protocol(), listeningDescriptor);
}

void Server::stop() {
    std::error_code ignored;
    acceptor_.close(ignored);
}

asio::awaitable<void> Server::run() {
    asio::steady_timer pause(io_);
    while (acceptor_.is_open()) {
        auto [waitError] = co_await acceptor_.async_wait(stream_protocol::acceptor::wait_read, tupled);
        if (waitError) {
            if (!acceptor_.is_open()) break;
            continue;
        }
        // accept4 rather than the acceptor's own accept: the new descriptor must be close-on-exec.
        for (;;) {
            int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                const AcceptFailure next = afterAcceptFailure(errno);
                if (next == AcceptFailure::retry) continue;
                if (next == AcceptFailure::pause) {
                    pause.expires_after(std::chrono::milliseconds(50));
                    co_await pause.async_wait(tupled);
                }
                break;
            }
            if (!peerIsSameUser(fd) || *activeConnections_ >= limits_.maxConnections) {
                ::close(fd);
                continue;
            }
            stream_protocol::socket socket(io_);
            std::error_code assignError;
            socket.assign(stream_protocol(), fd, assignError);
            if (assignError) {
                ::close(fd);
                continue;
            }
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
}

asio::awaitable<void> Server::serve(stream_protocol::socket socket) {
    ConnectionCount counted(activeConnections_);
    Connection connection{std::move(socket), asio::steady_timer(io_), limits_.idleTimeout};
    std::string early;
    std::optional<Request> request = co_await readHead(connection, early);
    if (!request) co_return;
    // Decided from the head alone, before any body byte is read.
    const BodyPolicy policy = handler_.bodyPolicy(*request);
    if (!co_await readBody(connection, *request, policy, early)) co_return;
    co_await connection.reply(dispatch(handler_, *request));
}

}  // namespace standin::http
