// SPDX-License-Identifier: Apache-2.0
// The HTTP client's read of a large reply as a whole process, to time against the C reader
// (large-reply-reader.c) on the same peer: one GET to the socket named by PALAVOX_SOCKET through
// UnixHTTPClient::get. Prints the body's length.

#include "PalavoxAPIClient/UnixHTTPClient.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

int main() {
    const char* path = std::getenv("PALAVOX_SOCKET");
    if (path == nullptr) return 2;
    const PalavoxAPI::UnixHTTPClient client{.socketPath = path};
    asio::io_context context;
    std::optional<HTTPResult> result;
    std::exception_ptr failure;
    asio::co_spawn(context, client.get("/large"), [&](std::exception_ptr error, HTTPResult reply) {
        failure = error;
        if (!error) result = std::move(reply);
    });
    context.run();
    if (failure || !result || result->status != 200) return 1;
    unsigned sum = 0;
    for (std::size_t i = 0; i < result->body.size(); i += 4096) sum += result->body[i];
    std::printf("%zu %u\n", result->body.size(), sum);
    return 0;
}
