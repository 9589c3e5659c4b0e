// SPDX-License-Identifier: Apache-2.0
// The line transport of the MCP server: request lines in from a descriptor, reply lines out.

#include "PalavoxAPIClient/MCPServer.h"
#include "PosixIO/PosixIO.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace PalavoxAPI {

namespace {

constexpr std::size_t readChunkSize = 64 * 1024;

// Waits until `fd` is ready for `events`; used when a descriptor turns out to be non-blocking.
void waitFor(int fd, short events) {
    pollfd entry{fd, events, 0};
    while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {}
}

// Reads the input descriptor. Pipes, sockets and terminals go through the reactor, so the io_context
// stays free while the client is silent; epoll refuses regular files (and /dev/null), which never
// block for long anyway, so those are read with plain blocking reads.
class InputReader {
  public:
    InputReader(const asio::any_io_executor& executor, int fd) : fd_(fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return;
        const bool pollable =
            S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || (S_ISCHR(info.st_mode) && ::isatty(fd) == 1);
        if (!pollable) return;
        // The reactor switches its descriptor to non-blocking mode, which is a property of the open
        // file shared with whoever else holds it (a terminal's shell); it is put back at the end.
        const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) return;
        savedFlags_ = ::fcntl(fd, F_GETFL);
        try {
            stream_.emplace(executor, duplicate);
        } catch (...) {
            ::close(duplicate);
            savedFlags_ = -1;
        }
    }

    ~InputReader() { stopReactorReads(); }

    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Bytes read into `data`; 0 at the end of the input, and after a read error, which ends it too.
    asio::awaitable<std::size_t> read(char* data, std::size_t size) {
        if (stream_) {
            std::error_code error;
            const std::size_t count = co_await stream_->async_read_some(
                asio::buffer(data, size), asio::redirect_error(asio::use_awaitable, error));
            if (!error) co_return count;
            if (error != asio::error::operation_not_supported) co_return 0;  // eof, or a failed read
            stopReactorReads();  // a descriptor epoll would not take after all
        }
        co_return blockingRead(data, size);
    }

  private:
    void stopReactorReads() {
        if (!stream_) return;
        stream_.reset();  // closes the duplicate
        if (savedFlags_ >= 0) ::fcntl(fd_, F_SETFL, savedFlags_);
        savedFlags_ = -1;
    }

    std::size_t blockingRead(char* data, std::size_t size) const {
        for (;;) {
            const ssize_t count = ::read(fd_, data, size);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(fd_, POLLIN);
                continue;
            }
            return 0;
        }
    }

    int fd_;
    int savedFlags_ = -1;
    std::optional<asio::posix::stream_descriptor> stream_;
};

}  // namespace

asio::awaitable<void> MCPServer::serve(int input, int output) const {
    InputReader reader(co_await asio::this_coro::executor, input);
    // Left uninitialised: a read touches only the pages it fills, and requests are short.
    const auto chunk = std::make_unique_for_overwrite<char[]>(readChunkSize);

    // Bytes not yet taken as lines are buffer[start, size); no line feed lies before scanFrom.
    std::string buffer;
    std::size_t start = 0;
    std::size_t scanFrom = 0;
    // Inside a line longer than maxLineLength: its bytes are dropped up to its line feed.
    bool skippingLongLine = false;

    for (;;) {
        const std::size_t count = co_await reader.read(chunk.get(), readChunkSize);
        if (count == 0) co_return;  // a last line without a line feed is not answered
        buffer.append(chunk.get(), count);

        for (;;) {
            const char* base = buffer.data();
            const void* found = std::memchr(base + scanFrom, '\n', buffer.size() - scanFrom);
            if (found == nullptr) break;
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - base);
            const std::size_t length = end - start;

            std::optional<std::string> reply;
            if (skippingLongLine || length > maxLineLength) {
                skippingLongLine = false;
                // Parsed or not, such a line is not taken in; it is answered as unreadable.
                reply = co_await handle(std::string());
            } else if (length > 0) {
                reply = co_await handle(buffer.substr(start, length));
            }
            start = scanFrom = end + 1;

            if (reply) {
                reply->push_back('\n');
                if (!writeAll(output, *reply)) co_return;
            }
        }

        // What is left is the beginning of one line, which lies inside the last chunk read
        // whenever a line ended in it, so this moves at most one chunk.
        buffer.erase(0, start);
        start = 0;
        scanFrom = buffer.size();
        if (skippingLongLine || buffer.size() > maxLineLength) {
            skippingLongLine = true;
            buffer.clear();
            scanFrom = 0;
        }
    }
}

}  // namespace PalavoxAPI
