// SPDX-License-Identifier: Apache-2.0
#include "Transport/ServiceListener.h"

#include "Transport/Framing.h"
#include "Transport/ServiceSocket.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include <sys/socket.h>
#include <unistd.h>

namespace TextDropHelper {

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto tupled = asio::experimental::as_tuple(asio::use_awaitable);

// Moves a whole buffer to or from the peer, or waits until it sends, unless it closes, fails or
// the timer expires first. Meanwhile the connection counts as waiting on its peer.
template <class Transfer>
asio::awaitable<bool> withPeer(ConnectionTable& table, std::weak_ptr<ServiceConnection> connection, Transfer transfer,
                               asio::steady_timer& deadline) {
    PeerWait waiting(table, std::move(connection));
    auto outcome = co_await (std::move(transfer) || deadline.async_wait(tupled));
    if (outcome.index() == 1) co_return false;
    co_return !std::get<0>(std::get<0>(outcome));
}

bool isWellFormedRequest(const nlohmann::json& request) {
    return request.is_object() && request.contains("id") && request["id"].is_number_unsigned() &&
           request.contains("selector") && request["selector"].is_string() && request.contains("arguments") &&
           request["arguments"].is_array();
}

// The reply frame to a message, or none when it is not a call of the interface or the call gave
// no reply. Runs on a worker thread, decoding included, so that a large message holds up only
// its own connection.
asio::awaitable<std::optional<std::string>> answer(const ServiceInterface* interface, std::shared_ptr<void> object,
                                                   std::string body) {
    auto request = Framing::decode(std::move(body));
    if (request.is_discarded() || !isWellFormedRequest(request)) co_return std::nullopt;
    const auto* handler = interface->method(request["selector"].get<std::string>());
    if (!handler) co_return std::nullopt;
    auto reply = (*handler)(object.get(), request["arguments"]);
    if (!reply) co_return std::nullopt;
    co_return Framing::encode({{"id", request["id"]}, {"reply", std::move(*reply)}});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ServiceConnection

ServiceConnection::ServiceConnection(asio::local::stream_protocol::socket socket,
                                     std::shared_ptr<WorkerThreads> workers, std::shared_ptr<ConnectionTable> table,
                                     std::chrono::milliseconds frameTimeout)
    : socket_(std::move(socket)), workers_(std::move(workers)), table_(std::move(table)), frameTimeout_(frameTimeout) {}

void ServiceConnection::setExportedInterface(ServiceInterface interface) { interface_ = std::move(interface); }

void ServiceConnection::resume() {
    if (!interface_ || !exportedObject_ || interface_->protocol() != *exportedProtocol_) {
        throw std::logic_error("exported object does not match the exported interface");
    }
    asio::co_spawn(socket_.get_executor(), serve(shared_from_this()), asio::detached);
}

void ServiceConnection::hangUp() {
    asio::error_code ignored;
    socket_.close(ignored);
}

asio::awaitable<void> ServiceConnection::serve(std::shared_ptr<ServiceConnection> self) {
    auto& socket = self->socket_;
    auto& table = *self->table_;
    const std::weak_ptr<ServiceConnection> connection = self;
    asio::steady_timer deadline(socket.get_executor());
    // A malformed message, a broken peer, a message late to arrive, a message with no room left
    // for it, a call that gave no reply or a reply the peer does not take in time ends the connection.
    try {
        for (;;) {
            deadline.expires_after(self->frameTimeout_);
            std::array<unsigned char, 4> header{};
            if (!co_await withPeer(table, connection, asio::async_read(socket, asio::buffer(header), tupled),
                                   deadline)) {
                break;
            }
            const std::uint32_t length = Framing::decodeLength(header);
            if (length > Framing::maximumLength) break;
            // Only bytes that have arrived are taken from what all connections may hold (until the
            // message is answered), so that a length announced but not sent holds nothing.
            std::optional<BufferReservation> reservation;
            reservation.emplace(table, length);
            std::string body;
            bool complete = true;
            while (complete && body.size() < length) {
                complete = co_await withPeer(table, connection, socket.async_wait(socket.wait_read, tupled), deadline);
                if (!complete) break;
                asio::error_code error;
                const std::size_t arrived = socket.available(error);
                // Readable with nothing to read: the read of one byte below meets the end.
                const std::size_t start = body.size();
                const std::size_t piece = std::clamp<std::size_t>(arrived, 1, length - start);
                complete = !error && reservation->grow(piece);
                if (!complete) break;
                body.resize(start + piece);
                complete = co_await withPeer(table, connection,
                                             asio::async_read(socket, asio::buffer(body.data() + start, piece), tupled),
                                             deadline);
            }
            if (!complete) break;

            const auto frame = co_await asio::co_spawn(
                self->workers_->executorFor(table.isLarge(length)),
                answer(&*self->interface_, self->exportedObject_, std::move(body)), asio::use_awaitable);
            // The message is gone once answered; a reply the peer is slow to take holds none of the
            // room that calls need.
            reservation.reset();
            if (!frame) break;
            // A peer that sends calls and never takes their replies would otherwise hold the
            // connection for good.
            deadline.expires_after(self->frameTimeout_);
            if (!co_await withPeer(table, connection, asio::async_write(socket, asio::buffer(*frame), tupled),
                                   deadline)) {
                break;
            }
        }
    } catch (...) {}
    asio::error_code ignored;
    socket.close(ignored);
}

// ---------------------------------------------------------------------------------------------
// ServiceListener

struct ServiceListener::State {
    State(asio::io_context& io, std::filesystem::path path, std::size_t workerThreads,
          std::chrono::milliseconds timeout, std::size_t bufferLimit)
        : acceptor(io),
          socketPath(std::move(path)),
          workers(std::make_shared<WorkerThreads>(workerThreads)),
          connections(std::make_shared<ConnectionTable>(bufferLimit)),
          frameTimeout(timeout) {}

    asio::local::stream_protocol::acceptor acceptor;
    std::filesystem::path socketPath;
    std::shared_ptr<WorkerThreads> workers;
    std::shared_ptr<ConnectionTable> connections;
    std::chrono::milliseconds frameTimeout;
    ServiceListenerDelegate* delegate = nullptr;
    ServiceListener* owner = nullptr;
    bool accepting = false;
};

ServiceListener::ServiceListener(asio::io_context& io, std::filesystem::path socketPath, std::size_t workerThreads,
                                 std::chrono::milliseconds frameTimeout, std::size_t bufferLimit)
    : state_(std::make_shared<State>(io, std::move(socketPath), workerThreads == 0 ? 1 : workerThreads, frameTimeout,
                                     bufferLimit)) {
    state_->owner = this;
    ServiceSocket::preparePrivateFolder(state_->socketPath.parent_path());
    const int fd = ServiceSocket::listenAt(state_->socketPath);
    state_->acceptor.assign(asio::local::stream_protocol(), fd);
}

ServiceListener::~ServiceListener() {
    invalidate();
    state_->owner = nullptr;
    state_->delegate = nullptr;
    // Calls already running finish before the listener is gone.
    state_->workers->pool.join();
}

void ServiceListener::setDelegate(ServiceListenerDelegate* delegate) { state_->delegate = delegate; }

void ServiceListener::resume() {
    if (state_->accepting || !state_->acceptor.is_open()) return;
    state_->accepting = true;
    asio::co_spawn(state_->acceptor.get_executor(), acceptLoop(state_), asio::detached);
}

void ServiceListener::invalidate() {
    if (!state_->acceptor.is_open()) return;
    asio::error_code ignored;
    state_->acceptor.close(ignored);
    ::unlink(state_->socketPath.c_str());
}

const std::filesystem::path& ServiceListener::socketPath() const { return state_->socketPath; }

std::size_t ServiceListener::bufferedBytes() const { return state_->connections->buffered(); }

asio::awaitable<void> ServiceListener::acceptLoop(std::shared_ptr<State> state) {
    for (;;) {
        asio::error_code waited;
        co_await state->acceptor.async_wait(asio::socket_base::wait_read,
                                            asio::redirect_error(asio::use_awaitable, waited));
        if (waited || !state->acceptor.is_open()) co_return;

        // accept4 so that the new descriptor is close-on-exec from its first moment.
        const int fd = ::accept4(state->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE) {
                // Out of descriptors: the connection that has waited longest on its peer makes room
                // for the caller. Both run on this thread, so its descriptor is free right away.
                if (auto idle = state->connections->takeLongestWaiting()) {
                    idle->hangUp();
                    continue;
                }
            }
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                // Out of descriptors: the pending peer stays readable, so pause instead of spinning.
                asio::steady_timer pause(state->acceptor.get_executor(), std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, waited));
            }
            continue;
        }
        if (!ServiceSocket::peerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        asio::local::stream_protocol::socket socket(state->acceptor.get_executor());
        asio::error_code assigned;
        socket.assign(asio::local::stream_protocol(), fd, assigned);
        if (assigned) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_shared<ServiceConnection>(std::move(socket), state->workers, state->connections,
                                                              state->frameTimeout);
        if (!state->delegate || !state->owner) continue;
        // A refused connection is dropped, which closes it; a delegate that fails refuses only
        // this connection, the listener goes on.
        try {
            state->delegate->shouldAcceptNewConnection(*state->owner, *connection);
        } catch (...) {}
    }
}

}  // namespace TextDropHelper
