// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/LazyConnectorClient.h"

#include <utility>

namespace PalavoxAPI {

namespace {

// A coroutine of its own, taking the connector by value: the frame keeps its copy alive.
asio::awaitable<std::shared_ptr<APIClientProtocol>> connectWith(Connector connector) {
    Connection connection = co_await connector.connect();
    // The connection's client is moved into a new APIClient owned by the shared pointer, and the
    // rest of the Connection is dropped with the frame.
    co_return std::make_shared<APIClient>(std::move(connection.client));
}

}  // namespace

LazyConnectorClient::LazyConnectorClient(Connect connect) : connect_(std::move(connect)) {}

// The lambda owns the connector. Each call copies it into a fresh connectWith frame, so every
// retry connects with its own copy.
LazyConnectorClient::LazyConnectorClient(Connector connector)
    : connect_([connector = std::move(connector)] { return connectWith(connector); }) {}

bool LazyConnectorClient::isConnected() const {
    std::lock_guard lock(mutex_);
    return cached_ != nullptr;
}

asio::awaitable<std::shared_ptr<APIClientProtocol>> LazyConnectorClient::resolvedClient() {
    {
        // The lock is scoped so that it is released before the co_await below; a mutex held across
        // a suspension would block other callers.
        std::lock_guard lock(mutex_);
        if (cached_) co_return cached_;
    }
    // If connect_ throws, the exception leaves here before cached_ is touched, so the next call
    // tries again.
    std::shared_ptr<APIClientProtocol> connected = co_await connect_();
    {
        std::lock_guard lock(mutex_);
        // This overwrites any client another caller stored meanwhile. Callers already holding the
        // earlier client keep it through their own reference.
        cached_ = connected;
    }
    co_return connected;
}

}  // namespace PalavoxAPI
