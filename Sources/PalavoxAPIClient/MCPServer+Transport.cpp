// SPDX-License-Identifier: Apache-2.0
// The line transport of the MCP server: request lines in from a descriptor, reply lines out.

#include "PalavoxAPIClient/MCPServer.h"
#include "PosixIO/PosixIO.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace PalavoxAPI {

namespace {

constexpr std::size_t readChunkSize = 64 * 1024;

// Waits until `fd` is ready for `events`, or for as long as `timeout` milliseconds (-1: no bound);
// whether it is.
bool waitFor(int fd, short events, int timeout) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeout);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return true;  // let the read report the fault
    }
}

// Reads the input descriptor with plain reads and never changes its flags: they belong to the open
// file, which a terminal shares with its shell, and a process ended by a signal could not put them
// back. While the client is silent the wait goes through the reactor on a private epoll descriptor
// that watches the input, so the io_context stays free; the reactor may switch that descriptor to
// non-blocking mode, as it is nobody else's. Descriptors epoll refuses (regular files, /dev/null)
// never block for long and are read directly.
class InputReader {
  public:
    InputReader(const asio::any_io_executor& executor, int fd) : fd_(fd) {
        const int watcher = ::epoll_create1(EPOLL_CLOEXEC);
        if (watcher < 0) return;
        epoll_event interest{};
        interest.events = EPOLLIN;
        if (::epoll_ctl(watcher, EPOLL_CTL_ADD, fd, &interest) != 0) {
            ::close(watcher);
            return;
        }
        try {
            readiness_.emplace(executor, watcher);
        } catch (...) {
            ::close(watcher);
        }
    }

    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;

    // Bytes read into `data`; 0 at the end of the input, and after a read error, which ends it too.
    asio::awaitable<std::size_t> read(char* data, std::size_t size) {
        for (;;) {
            // The reactor hears of readiness only when it changes, so input already waiting is
            // taken without asking it.
            if (readiness_ && !waitFor(fd_, POLLIN, 0)) {
                std::error_code error;
                co_await readiness_->async_wait(asio::posix::descriptor_base::wait_read,
                                                asio::redirect_error(asio::use_awaitable, error));
                if (error) readiness_.reset();  // plain blocking reads from here on
            }
            // Another reader of a shared input may take what was ready; this read then waits.
            const ssize_t count = ::read(fd_, data, size);
            if (count >= 0) co_return static_cast<std::size_t>(count);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Non-blocking by whoever opened it: wait as a blocking read would.
                if (!readiness_) waitFor(fd_, POLLIN, -1);
                continue;
            }
            co_return 0;
        }
    }

  private:
    int fd_;
    std::optional<asio::posix::stream_descriptor> readiness_;  // the private epoll descriptor
};

// Writes one reply and its line feed; whether all of it was written.
bool writeReply(int output, std::string& reply) {
    try {
        reply.push_back('\n');
    } catch (const std::bad_alloc&) {
        return writeAll(output, reply) && writeAll(output, "\n");
    }
    return writeAll(output, reply);
}

}  // namespace

asio::awaitable<void> MCPServer::serve(int input, int output, std::size_t lineLimit) const {
    InputReader reader(co_await asio::this_coro::executor, input);
    // Left uninitialised: a read touches only the pages it fills, and requests are short.
    const auto chunk = std::make_unique_for_overwrite<char[]>(readChunkSize);

    // Bytes not yet taken as lines are buffer[start, size); no line feed lies before scanFrom.
    // It never holds more than a line and a chunk, so it is set aside once: a later growth could
    // fail for lack of memory with lines of other requests in the chunk that cannot be kept.
    std::string buffer;
    try {
        buffer.reserve(lineLimit + readChunkSize);
    } catch (const std::bad_alloc&) {
        // grown as lines come instead
    }
    std::size_t start = 0;
    std::size_t scanFrom = 0;
    // Inside a line longer than lineLimit: its bytes are dropped up to its line feed.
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
            if (skippingLongLine || length > lineLimit) {
                skippingLongLine = false;
                // Parsed or not, such a line is not taken in; it is answered as unreadable.
                reply = co_await handle(std::string());
            } else if (length > 0) {
                std::string line;
                try {
                    line.assign(buffer, start, length);
                } catch (const std::bad_alloc&) {
                    reply = std::string(outOfMemoryReply);
                }
                if (!reply) reply = co_await handle(std::move(line));
            }
            start = scanFrom = end + 1;

            if (reply && !writeReply(output, *reply)) co_return;
        }

        // What is left is the beginning of one line, which lies inside the last chunk read
        // whenever a line ended in it, so this moves at most one chunk.
        buffer.erase(0, start);
        start = 0;
        scanFrom = buffer.size();
        if (skippingLongLine || buffer.size() > lineLimit) {
            skippingLongLine = true;
            buffer.clear();
            scanFrom = 0;
        }
    }
}

}  // namespace PalavoxAPI
