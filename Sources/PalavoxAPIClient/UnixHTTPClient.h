// SPDX-License-Identifier: Apache-2.0
#pragma once
// HTTP/1.1 over a Unix-domain stream socket: one request per connection.

#include "PalavoxAPIClient/TextError.h"

#include <asio/awaitable.hpp>

#include <cstddef>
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

// A request body read from an open file: its first `length` bytes. The descriptor stays the
// caller's and must stay open until the request is over; reads are positioned, so its file
// position is neither used nor moved.
struct FileBody {
    int descriptor = -1;
    std::uint64_t length = 0;
};

// A file that could not be read; what() is why, the message for users. Opening a media file
// (MediaFile.h) gives the system's description ("No such file or directory"), "Not a regular
// file", or for a file of unknown length "Size cannot be known (the file reports 0 bytes but is
// not empty)". A file body that could not be sent as announced (postFile) gives the read failure,
// or that the file got shorter or longer while it was sent; the connection is then closed before
// the last byte of the body, so the peer never sees a whole request.
class FileReadError : public TextError<FileReadError> {
  public:
    using TextError::TextError;
};

// Plain value: holds no connection between calls; copies are independent.
// Every operation fails only with ClientError, and postFile also with FileReadError.
struct UnixHTTPClient {
    std::string socketPath;
    double timeout = 10.0;  // bounds socket creation and connect only
    // Replies are JSON records; a peer that keeps sending past this many body bytes is not the
    // application. A reply's announced length, up to this, is reserved when its head is read:
    // address space only, until the body's bytes fill it.
    std::size_t maxReplyBodyBytes = 256 * 1024 * 1024;
    // A file body goes out in pieces of this size: large writes keep the system calls few, and
    // memory stays bounded whatever the file's size.
    std::size_t fileBodyPieceBytes = 1024 * 1024;

    asio::awaitable<HTTPResult> get(std::string path) const;
    asio::awaitable<HTTPResult> post(std::string path, Headers headers, Bytes body) const;
    asio::awaitable<HTTPResult> put(std::string path, Headers headers, Bytes body) const;
    asio::awaitable<HTTPResult> patch(std::string path, Headers headers, Bytes body) const;
    asio::awaitable<HTTPResult> del(std::string path, Headers headers, Bytes body) const;  // HTTP DELETE
    // POST with the same head as post(), Content-Length `body.length`, and the body streamed from
    // the file in bounded pieces: memory use does not grow with the file.
    asio::awaitable<HTTPResult> postFile(std::string path, Headers headers, FileBody body) const;

  private:
    asio::awaitable<HTTPResult> request(std::string method, std::string path, Headers headers, Bytes body) const;
};

// Makes a write to a closed peer fail with an error instead of ending the process. Idempotent.
void installSIGPIPEProtection();

}  // namespace PalavoxAPI
