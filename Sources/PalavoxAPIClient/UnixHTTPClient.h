#pragma once
// HTTP/1.1 over a Unix-domain stream socket: one request per connection.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One reply: the status-line number and the body bytes.
struct HTTPResult {
    std::int64_t status = 0;
    std::vector<std::uint8_t> body;
};

namespace PalavoxAPI {

using Bytes = std::vector<std::uint8_t>;
// Caller headers; std::map keeps them sorted by name in byte order, the order they go on the wire.
using Headers = std::map<std::string, std::string>;

// Plain value: holds no connection between calls; copies are independent.
// Every operation fails only with ClientError.
struct UnixHTTPClient {
    std::string socketPath;
    double timeout = 10.0;  // bounds socket creation and connect only

    asio::awaitable<HTTPResult> get(std::string path) const;
    asio::awaitable<HTTPResult> post(std::string path, Headers headers, Bytes body) const;
    asio::awaitable<HTTPResult> put(std::string path, Headers headers, Bytes body) const;
    asio::awaitable<HTTPResult> patch(std::string path, Headers headers, Bytes body) const;
    asio::awaitable<HTTPResult> del(std::string path, Headers headers, Bytes body) const;  // HTTP DELETE

private:
    asio::awaitable<HTTPResult> request(std::string method, std::string path, Headers headers, Bytes body) const;
};

// Makes a write to a closed peer fail with an error instead of ending the process. Idempotent.
void installSIGPIPEProtection();

}  // namespace PalavoxAPI
