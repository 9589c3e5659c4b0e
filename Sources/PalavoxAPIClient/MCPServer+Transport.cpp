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

#include <algorithm>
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
// whether it is. A failed wait counts as ready: the read that follows reports the fault.
bool waitFor(const MCPServer::InputCalls& calls, int fd, short events, int timeout) {
    for (;;) {
        const int ready = calls.poll(fd, events, timeout);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return true;
    }
}

const MCPServer::InputCalls& systemCalls() {
    static const MCPServer::InputCalls calls{
        [](int fd, void* data, std::size_t size) -> long { return ::read(fd, data, size); },
        [](int fd, short events, int timeout) {
            pollfd entry{fd, events, 0};
            return ::poll(&entry, 1, timeout);
        }};
    return calls;
}

// Reads the input descriptor with plain reads and never changes its flags: they belong to the open
// file, which a terminal shares with its shell, and a process ended by a signal could not put them
// back. While the client is silent the wait goes through the reactor on a private epoll descriptor
// that watches the input, so the io_context stays free; the reactor may switch that descriptor to
// non-blocking mode, as it is nobody else's. Descriptors epoll refuses (regular files, /dev/null)
// never block for long and are read directly.
class InputReader {
  public:
    InputReader(const asio::any_io_executor& executor, int fd, const MCPServer::InputCalls& calls)
        : fd_(fd), calls_(calls) {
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

    // Bytes read into `data`: 0 at the end of the input, and after a read error, which ends it
    // too; nothing when none are ready yet and the wait goes through the reactor (readiness()).
    std::optional<std::size_t> read(char* data, std::size_t size) {
        for (;;) {
            // The reactor hears of readiness only when it changes, so input already waiting is
            // taken without asking it.
            if (readiness_ && !waitFor(calls_, fd_, POLLIN, 0)) return std::nullopt;
            // Another reader of a shared input may take what was ready; this read then waits.
            const long count = calls_.read(fd_, data, size);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {  // the same code as EWOULDBLOCK on Linux
                // Non-blocking by whoever opened it: wait as a blocking read would.
                if (!readiness_) waitFor(calls_, fd_, POLLIN, -1);
                continue;
            }
            return 0;
        }
    }

    asio::posix::stream_descriptor& readiness() { return *readiness_; }
    // Plain blocking reads from here on.
    void stopWatching() { readiness_.reset(); }

  private:
    int fd_;
    const MCPServer::InputCalls& calls_;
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

// The reply to a line not taken in whole, from the first bytes kept of it; a fixed one with id null
// when even that cannot be built.
bool writeRefusal(int output, std::string_view head, MCPServer::Refusal cause) {
    constexpr std::string_view overBoundReply =
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    std::string reply;
    try {
        reply = MCPServer::refusalReply(head, cause);
    } catch (const std::bad_alloc&) {
        const std::string_view fixed =
            cause == MCPServer::Refusal::overLineBound ? overBoundReply : MCPServer::outOfMemoryReply;
        return writeAll(output, fixed) && writeAll(output, "\n");
    }
    return writeReply(output, reply);
}

}  // namespace

asio::awaitable<void> MCPServer::serve(int input, int output, std::size_t lineLimit) const {
    InputReader reader(co_await asio::this_coro::executor, input, inputCalls_ ? *inputCalls_ : systemCalls());
    // In the coroutine's own frame: reading needs no allocation that could fail. Left
    // uninitialised: a read touches only the pages it fills, and requests are short.
    char chunk[readChunkSize];

    // The line being read, without its line feed. It grows as its bytes come and goes to handle()
    // whole, so a burst of short requests never holds more than one of them, and a long one
    // costs what it is long.
    std::string line;
    // The first bytes of the current line, to find its id in when it cannot be taken in whole:
    // kept apart so that building the refusal needs no copy of what memory could not hold.
    std::string head;
    try {
        head.reserve(idHeadLength);
    } catch (const std::bad_alloc&) {
        // the id of a refused line is then null
    }
    // Set while the rest of a line that is not taken in is dropped up to its line feed.
    std::optional<Refusal> refusal;

    for (;;) {
        std::optional<std::size_t> count;
        while (!(count = reader.read(chunk, readChunkSize))) {
            std::error_code error;
            try {
                co_await reader.readiness().async_wait(asio::posix::descriptor_base::wait_read,
                                                       asio::redirect_error(asio::use_awaitable, error));
            } catch (const std::bad_alloc&) {
                error = std::make_error_code(std::errc::not_enough_memory);
            }
            if (error) reader.stopWatching();
        }
        if (*count == 0) co_return;  // a last line without a line feed is not answered
        std::string_view data(chunk, *count);

        while (!data.empty()) {
            const void* found = std::memchr(data.data(), '\n', data.size());
            const std::size_t pieceLength =
                found == nullptr ? data.size() : static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
            const std::string_view piece = data.substr(0, pieceLength);
            data.remove_prefix(found == nullptr ? data.size() : pieceLength + 1);

            if (head.size() < head.capacity()) head.append(piece.substr(0, head.capacity() - head.size()));
            if (!refusal) {
                if (line.size() + piece.size() > lineLimit) {
                    refusal = Refusal::overLineBound;
                } else {
                    try {
                        // Doubling, but never past the bound.
                        const std::size_t needed = line.size() + piece.size();
                        if (needed > line.capacity()) line.reserve(std::min(lineLimit, std::max(needed, 2 * line.capacity())));
                        line.append(piece);
                    } catch (const std::bad_alloc&) {
                        refusal = Refusal::outOfMemory;
                    }
                }
                if (refusal) line = std::string();  // its memory is needed more elsewhere now
            }
            if (found == nullptr) break;

            // A whole line: answered, then the next one begins.
            bool written = true;
            if (refusal) {
                written = writeRefusal(output, head, *refusal);
            } else if (!line.empty()) {
                std::optional<std::string> reply;
                std::optional<Refusal> failed;
                try {
                    reply = co_await handle(std::move(line));
                } catch (const std::bad_alloc&) {
                    failed = Refusal::outOfMemory;
                }
                if (failed) {
                    written = writeRefusal(output, head, *failed);
                } else if (reply) {
                    written = writeReply(output, *reply);
                }
            }
            line = std::string();
            head.clear();
            refusal.reset();
            if (!written) co_return;
        }
    }
}

}  // namespace PalavoxAPI
