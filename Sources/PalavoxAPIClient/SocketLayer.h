// SPDX-License-Identifier: Apache-2.0
#pragma once
// Asynchronous Unix-domain stream sockets for the HTTP transport: connect within a time-out,
// whole-buffer writes, reads that report a closed peer as an error, and error descriptions
// that reach users unchanged.

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace PalavoxAPI::socketlayer {

class SocketError : public std::exception {
  public:
    enum class Kind { failed, timeout, disconnected, blocked, unsupportedAddress, untrustedPeer };

    // `operation` names the failing step ("CreateSocket", "Connect", "Write", "Read", ...).
    static SocketError failed(std::string operation, int errnum);
    static SocketError timeout(double seconds);
    static SocketError disconnected() { return SocketError(Kind::disconnected, "disconnected"); }
    static SocketError unsupportedAddress() { return SocketError(Kind::unsupportedAddress, "unsupportedAddress"); }
    // The process serving `path` runs as `uid`, neither this process's effective user nor root. The
    // description names the socket and that user, by name where the user database knows it.
    static SocketError untrustedPeer(std::string_view path, uid_t uid);

    Kind kind() const noexcept { return kind_; }
    // For example: failed(type: "Connect", errno: 111, message: "Connection refused").
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    SocketError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

// Seconds as a decimal with at least one fractional digit: 10 gives "10.0", 0.25 gives "0.25".
std::string formatSeconds(double seconds);

// One connected stream socket, close-on-exec, registered with the caller's io_context.
class StreamSocket {
  public:
    // Connects to the socket file at `path`. `timeoutSeconds` bounds socket creation and the
    // connect, nothing later. Must be awaited on the io_context that will serve the socket.
    // A server of another user (untrustedPeer) is refused before anything is sent: whoever
    // creates a socket path first in a shared folder would otherwise receive the requests and
    // answer them.
    static asio::awaitable<StreamSocket> connect(std::string_view path, double timeoutSeconds);

    // Returns once every byte is written; an empty buffer writes nothing. Never raises SIGPIPE.
    asio::awaitable<void> writeAll(std::span<const std::uint8_t> bytes);
    // Waits for one byte; a closed peer is SocketError::disconnected().
    asio::awaitable<std::uint8_t> readByte();
    // Waits for data and stores between 1 and `maxBytes` bytes (at least 1 requested) at `into`;
    // a closed peer is SocketError::disconnected().
    asio::awaitable<std::size_t> readSome(std::uint8_t* into, std::size_t maxBytes);
    // Releases the descriptor; errors are of no interest to anyone here.
    void close() noexcept;

  private:
    explicit StreamSocket(asio::local::stream_protocol::socket socket) : socket_(std::move(socket)) {}
    asio::awaitable<void> fillBuffer();

    asio::local::stream_protocol::socket socket_;
    // Bytes received but not yet handed out; lets lines be read a byte at a time without a
    // system call per byte.
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferStart_ = 0;
};

}  // namespace PalavoxAPI::socketlayer
