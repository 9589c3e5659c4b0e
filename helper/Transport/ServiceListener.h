// SPDX-License-Identifier: Apache-2.0
#pragma once
// Serves a named service on a Unix-domain socket: the listener accepts connections from peers of
// this user and offers each to its delegate, which exports an object on it; every message is then
// one call of that object's interface, answered by exactly one reply, in order per connection.
// The messages are decoded and the calls run on worker threads, so a large message or a slow call
// holds up only its own connection; large messages take turns on one thread at a time. A peer that
// does not complete its next message, or take its reply, within the frame time-out is hung up on.
// The bytes of messages that have arrived count, until they are answered, toward the buffer limit,
// which they hold at most between them, with its last sixteenth kept for calls of ordinary size
// (ConnectionTable::reserve): a message that does not fit ends its connection. When descriptors
// run out, the connection that has waited longest on its peer is hung up on to make room for the
// new caller.

#include "Transport/ConnectionTable.h"
#include "Transport/ServiceInterface.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <typeindex>

namespace TextDropHelper {

class ServiceListener;
class ServiceConnection;

class ServiceListenerDelegate {
  public:
    virtual ~ServiceListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(ServiceListener& listener, ServiceConnection& connection) = 0;
};

// How long a peer has for each message, counted from when the previous reply went out, and how
// long a reply may take to go out, counted from when it is ready.
inline constexpr std::chrono::milliseconds defaultFrameTimeout = std::chrono::seconds(30);
// How many message bytes all connections of a listener may hold at once: four of the largest.
inline constexpr std::size_t defaultBufferLimit = 64 * 1024 * 1024;

// The threads that decode messages and run calls. Large messages (ConnectionTable::isLarge) are
// answered one at a time, on one thread at a time, so that however many arrive the other threads
// stay free for calls of ordinary size and no more than one large message is decoded at once.
struct WorkerThreads {
    explicit WorkerThreads(std::size_t count) : pool(count), largeMessages(asio::make_strand(pool)) {}

    asio::any_io_executor executorFor(bool largeMessage) {
        return largeMessage ? asio::any_io_executor(largeMessages) : asio::any_io_executor(pool.get_executor());
    }

    asio::thread_pool pool;
    asio::strand<asio::thread_pool::executor_type> largeMessages;
};

class ServiceConnection : public std::enable_shared_from_this<ServiceConnection> {
  public:
    ServiceConnection(asio::local::stream_protocol::socket socket, std::shared_ptr<WorkerThreads> workers,
                      std::shared_ptr<ConnectionTable> table,
                      std::chrono::milliseconds frameTimeout = defaultFrameTimeout);

    void setExportedInterface(ServiceInterface interface);

    template <class Protocol>
    void setExportedObject(std::shared_ptr<Protocol> object) {
        exportedObject_ = std::move(object);
        exportedProtocol_ = std::type_index(typeid(Protocol));
    }

    // Starts serving messages. Throws std::logic_error when the object does not match the interface.
    void resume();

    // Closes the connection at once. Called on the thread that serves it.
    void hangUp();

  private:
    static asio::awaitable<void> serve(std::shared_ptr<ServiceConnection> self);

    asio::local::stream_protocol::socket socket_;
    std::shared_ptr<WorkerThreads> workers_;
    std::shared_ptr<ConnectionTable> table_;
    std::chrono::milliseconds frameTimeout_;
    std::optional<ServiceInterface> interface_;
    std::shared_ptr<void> exportedObject_;
    std::optional<std::type_index> exportedProtocol_;
};

class ServiceListener {
  public:
    // Prepares the socket's private folder and listens. Throws std::runtime_error.
    ServiceListener(asio::io_context& io, std::filesystem::path socketPath, std::size_t workerThreads = 4,
                    std::chrono::milliseconds frameTimeout = defaultFrameTimeout,
                    std::size_t bufferLimit = defaultBufferLimit);
    ~ServiceListener();
    ServiceListener(const ServiceListener&) = delete;
    ServiceListener& operator=(const ServiceListener&) = delete;

    // Not owned; must outlive the listener's accepting.
    void setDelegate(ServiceListenerDelegate* delegate);
    // Starts accepting connections on the io_context.
    void resume();
    // Stops accepting and removes the socket file; open connections go on.
    void invalidate();

    const std::filesystem::path& socketPath() const;
    // The message bytes its connections hold now.
    std::size_t bufferedBytes() const;

  private:
    struct State;
    static asio::awaitable<void> acceptLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace TextDropHelper
