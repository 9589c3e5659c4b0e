// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Developer API client of the MCP server: connects on first use, then keeps the client.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/Connector.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace PalavoxAPI {

// Nothing is connected when the object is built. The first operation connects through `connect`;
// a failed attempt leaves it unconnected, so the next operation tries again; the client of the
// first success serves every later operation. The cached client is guarded by a mutex that is
// never held while connecting or while an operation is in flight, so callers arriving together
// before the first connection each connect (the last to finish is kept).
class LazyConnectorClient final : public APIClientProtocol {
  public:
    // Makes one connection; throws ClientError on failure. Must be callable more than once.
    using Connect = std::function<asio::awaitable<std::shared_ptr<APIClientProtocol>>()>;

    explicit LazyConnectorClient(Connect connect);
    // Connects with (a copy of) `connector`; the status it reads while connecting is dropped.
    explicit LazyConnectorClient(Connector connector);

    // Whether a connection has been made (tests).
    bool isConnected() const;

    // Each operation connects if need be, then runs on the connected client: one forwarding
    // override per row of APIOperations.def.
#define PALAVOX_API_OPERATION(Result, name, parameters, arguments, script, identity)  \
    asio::awaitable<Result> name parameters override {                                \
        return Forward<Result parameters>{*this, &APIClientProtocol::name} arguments; \
    }
#include "PalavoxAPIClient/APIOperations.def"

  private:
    // The kept client, or a new connection (kept on success). The caller holds a reference of its
    // own, so the client outlives the operation even if another connection replaces it.
    asio::awaitable<std::shared_ptr<APIClientProtocol>> resolvedClient();

    // An operation of the connected client (the signature picks one overload of a shared name).
    // Calling it moves the caller's arguments into the frame of the coroutine that connects and
    // runs the operation, so that the frame owns them throughout.
    template <typename Signature>
    struct Forward;
    template <typename Result, typename... Params>
    struct Forward<Result(Params...)> {
        LazyConnectorClient& client;
        asio::awaitable<Result> (APIClientProtocol::*operation)(Params...);

        asio::awaitable<Result> operator()(Params&... args) const { return client.run(operation, std::move(args)...); }
    };

    template <typename Result, typename... Params>
    asio::awaitable<Result> run(asio::awaitable<Result> (APIClientProtocol::*operation)(Params...), Params... args) {
        std::shared_ptr<APIClientProtocol> client = co_await resolvedClient();
        co_return co_await ((*client).*operation)(std::move(args)...);
    }

    const Connect connect_;
    mutable std::mutex mutex_;
    std::shared_ptr<APIClientProtocol> cached_;
};

}  // namespace PalavoxAPI
