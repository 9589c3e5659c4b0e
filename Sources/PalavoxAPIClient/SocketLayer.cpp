// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/SocketLayer.h"

#include "PalavoxAPIClient/ContinuousClock.h"
#include "PosixIO/UserDatabase.h"

#include <asio/basic_waitable_timer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

namespace PalavoxAPI::socketlayer {

namespace {

// Each refill of buffer_ asks for at most this many bytes, so one readByte may pull in a whole
// chunk and leave the rest for later readByte or readSome calls.
constexpr std::size_t readChunk = 4096;

// The result is copied into the returned string before scratch goes out of scope, so the text
// stays valid whichever buffer strerror_r chose.
std::string systemMessage(int errnum) {
    char scratch[256];
    // GNU strerror_r: returns either `scratch` or a static string.
    return ::strerror_r(errnum, scratch, sizeof scratch);
}

// No escaping: a quote inside the text appears unchanged.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

// For example, failed("Connect", ENOENT) reads: failed(type: "Connect", errno: 2, message: "No
// such file or directory").
SocketError SocketError::failed(std::string operation, int errnum) {
    return SocketError(Kind::failed, "failed(type: " + quoted(operation) + ", errno: " + std::to_string(errnum) +
                                         ", message: " + quoted(systemMessage(errnum)) + ")");
}

// The user is named by their account name when the database has an entry with a non-empty name,
// and by the numeric id otherwise.
SocketError SocketError::untrustedPeer(std::string_view path, uid_t uid) {
    const std::optional<UserEntry> entry = userDatabaseEntry(uid);
    const std::string owner =
        entry && !entry->name.empty() ? "user " + quoted(entry->name) : "user id " + std::to_string(uid);
    return SocketError(Kind::untrustedPeer, "Refusing the socket " + quoted(path) + ": it is served by " + owner +
                                                ", who is neither you nor root");
}

SocketError SocketError::timeout(double seconds) {
    return SocketError(
        Kind::timeout,
        "timeout(message: " +
            quoted("Task timed out before completion. Timeout: " + formatSeconds(seconds) + " seconds.") + ")");
}

// Fixed notation in the usual range, with ".0" added to whole numbers so they still read as
// seconds: 30 gives "30.0", 2.5 stays "2.5", and 0.00001 takes the exponent form.
std::string formatSeconds(double seconds) {
    if (std::isnan(seconds)) return "nan";
    if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
    char text[64];
    const double magnitude = std::fabs(seconds);
    // Very small and very large values read better with an exponent, as "1e-05" or "1e+16".
    const bool exponent = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 9007199254740992.0);
    auto [end, ec] = std::to_chars(text, text + sizeof text, seconds,
                                   exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string out(text, ec == std::errc() ? end : text);
    if (!exponent && out.find('.') == std::string::npos) out += ".0";
    return out;
}

// Builds the address, creates the socket, retries the connect while the backlog is full, then
// accepts the peer only if the kernel reports it as this effective user or root.
asio::awaitable<StreamSocket> StreamSocket::connect(std::string_view path, double timeoutSeconds) {
    // The continuous clock, as for every wait: a computer asleep mid-connect still times out.
    using Clock = ContinuousClock;
    // Clamped so that absurd values neither overflow the clock nor count as already expired.
    const double boundedSeconds = std::isnan(timeoutSeconds) ? 0.0 : std::clamp(timeoutSeconds, 0.0, 1e9);
    // Computed once, so every retry below shares one deadline rather than each getting the full
    // time-out.
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(boundedSeconds));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating NUL and must hold no NUL, which also refuses
    // abstract-namespace names that begin with one.
    if (path.size() >= sizeof address.sun_path || path.find('\0') != std::string_view::npos) {
        throw SocketError::unsupportedAddress();
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    // Counts the terminating NUL; address was zero-filled, so the byte after the copied path is
    // already zero.
    const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);

    auto executor = co_await asio::this_coro::executor;
    // Non-blocking from the start, and never inherited by a child process.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SocketError::failed("CreateSocket", errno);
    asio::local::stream_protocol::socket socket(executor);
    asio::error_code ec;
    // If assign fails, the asio socket does not own fd, so it is closed by hand here.
    socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        throw SocketError::failed("CreateSocket", ec.value());
    }

    // A Unix-domain connect completes or fails at once, except when the listener's backlog is
    // full (EAGAIN): then try again after short pauses until the time-out runs out.
    asio::basic_waitable_timer<Clock> timer(executor);
    // Pauses double from 1 ms to a ceiling of 50 ms (1, 2, 4 … 32, 50, 50), and each wait is cut
    // short at the deadline.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) == 0) break;
        const int err = errno;
        if (err == EISCONN) break;
        // An interrupted connect is retried at once, without a pause or a deadline check.
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EINPROGRESS && err != EALREADY) throw SocketError::failed("Connect", err);
        const auto now = Clock::now();
        // Reports the time-out the caller asked for, not the clamped value.
        if (now >= deadline) throw SocketError::timeout(timeoutSeconds);
        timer.expires_at(std::min(deadline, now + pause));
        // A timer error is stored in ec and ignored; the loop just tries the connect again.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }

    // The credentials the server had when it started listening, as the kernel recorded them.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) {
        throw SocketError::failed("PeerCredentials", errno);
    }
    if (peer.uid != ::geteuid() && peer.uid != 0) throw SocketError::untrustedPeer(path, peer.uid);
    co_return StreamSocket(std::move(socket));
}

// A send may accept only part of the bytes, so the loop resends the remainder until all are
// written or an error throws.
asio::awaitable<void> StreamSocket::writeAll(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        asio::error_code ec;
        // MSG_NOSIGNAL: a peer that has gone away yields EPIPE rather than a signal.
        const std::size_t n = co_await socket_.async_send(asio::buffer(bytes.data() + written, bytes.size() - written),
                                                          MSG_NOSIGNAL, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) throw SocketError::failed("Write", ec.value());
        written += n;
    }
}

// Only called once every buffered byte is consumed; it replaces the buffer rather than appending.
// On any error the buffer is left empty, so the next read tries the socket again.
asio::awaitable<void> StreamSocket::fillBuffer() {
    buffer_.resize(readChunk);
    bufferStart_ = 0;
    asio::error_code ec;
    const std::size_t n =
        co_await socket_.async_receive(asio::buffer(buffer_), 0, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) {
        buffer_.clear();
        throw SocketError::disconnected();
    }
    if (ec) {
        buffer_.clear();
        throw SocketError::failed("Read", ec.value());
    }
    buffer_.resize(n);
}

// Throws disconnected when the peer has closed and nothing is buffered.
asio::awaitable<std::uint8_t> StreamSocket::readByte() {
    if (bufferStart_ >= buffer_.size()) co_await fillBuffer();
    co_return buffer_[bufferStart_++];
}

// Serves buffered bytes first, without touching the socket. Once the buffer is empty, it receives
// straight into the caller's memory, bypassing buffer_. Either way it may return fewer than
// maxBytes.
asio::awaitable<std::size_t> StreamSocket::readSome(std::uint8_t* into, std::size_t maxBytes) {
    if (maxBytes == 0) co_return 0;
    if (bufferStart_ < buffer_.size()) {
        const std::size_t n = std::min(maxBytes, buffer_.size() - bufferStart_);
        std::memcpy(into, buffer_.data() + bufferStart_, n);
        bufferStart_ += n;
        co_return n;
    }
    asio::error_code ec;
    const std::size_t n =
        co_await socket_.async_receive(asio::buffer(into, maxBytes), 0, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) throw SocketError::disconnected();
    if (ec) throw SocketError::failed("Read", ec.value());
    co_return n;
}

// Close errors are discarded, so this can be called during cleanup without throwing.
void StreamSocket::close() noexcept {
    asio::error_code ignored;
    socket_.close(ignored);
}

}  // namespace PalavoxAPI::socketlayer
