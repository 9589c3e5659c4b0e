// SPDX-License-Identifier: Apache-2.0
#pragma once
// HTTP/1.1 server on a listening Unix-domain socket: one request per connection, every read
// and write bounded in time, so that a slow or vanished client only costs its own connection.

#include "http/HttpMessage.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace standin::http {

struct BodyPolicy {
    std::uint64_t maxBytes = 0;
    bool keep = true;  // false: only the length and digest of the body are recorded
};

class Handler {
  public:
    virtual ~Handler() = default;
    // Decided from the head alone, before any body byte is read.
    virtual BodyPolicy bodyPolicy(const Request& head) = 0;
    virtual Response handle(Request& request) = 0;
};

struct ServerLimits {
    std::chrono::milliseconds idleTimeout{10'000};  // longest wait for the next bytes
    std::size_t maxConnections = 256;
};

// What the accept loop does after accept4 failed with `error`: try again at once (interrupted, or
// the client gave up), pause before the next try (out of descriptors or memory), or wait for the
// next connection (nothing pending, or anything else).
enum class AcceptFailure { retry, pause, wait };
AcceptFailure afterAcceptFailure(int error);

class Server {
  public:
    // Takes ownership of the listening descriptor.
    Server(asio::io_context& io, int listeningDescriptor, Handler& handler, ServerLimits limits);

    // Accepts connections until stop() is called.
    asio::awaitable<void> run();
    void stop();

  private:
    asio::awaitable<void> serve(asio::local::stream_protocol::socket socket);

    asio::io_context& io_;
    asio::local::stream_protocol::acceptor acceptor_;
    Handler& handler_;
    ServerLimits limits_;
    // Shared with the connections: when the server goes first, their coroutines end later, inside
    // the io_context's end, and must still have a count to leave.
    std::shared_ptr<std::size_t> activeConnections_ = std::make_shared<std::size_t>(0);
};

}  // namespace standin::http
