// SPDX-License-Identifier: Apache-2.0
#pragma once
// Runs one coroutine to completion on a private io_context, for tests.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <utility>

namespace testsupport {

template <typename T>
T runSync(asio::awaitable<T> op) {
    asio::io_context ctx;
    auto future = asio::co_spawn(ctx, std::move(op), asio::use_future);
    ctx.run();
    return future.get();
}

}  // namespace testsupport
