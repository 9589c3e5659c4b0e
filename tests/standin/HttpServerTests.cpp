// SPDX-License-Identifier: Apache-2.0
// The stand-in's HTTP server in-process: what its connections leave behind when it goes away
// before the io_context that runs them.

#include "http/HttpServer.h"
#include "http/SocketFile.h"
#include "support/TempFolder.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace standintest {
namespace {

using namespace std::chrono_literals;
using standin::http::Server;

// Notes that a request head arrived; never answers, since no request is ever complete.
class HeadRecorder : public standin::http::Handler {
  public:
    standin::http::BodyPolicy bodyPolicy(const standin::http::Request&) override {
        ++heads;
        return {1024, true};
    }
    standin::http::Response handle(standin::http::Request&) override { return {}; }
    int heads = 0;
};

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The stand-in stops with connections open: the server object goes first, then the io_context,
// whose end destroys the connections' coroutines. Those must not write into the server's memory,
// which is refilled here, as a freed block would be reused.
TEST(HttpServerTest, ConnectionsEndedAfterTheServerLeaveItsMemoryAlone) {
    testsupport::TempFolder folder;
    const std::string socketPath = folder.path().string() + "/api.sock";
    auto listening = standin::http::ListeningSocket::open(socketPath);
    HeadRecorder handler;
    std::optional<asio::io_context> io(std::in_place, 1);

    constexpr unsigned char reused = 0xA5;
    alignas(Server) std::array<unsigned char, sizeof(Server)> storage{};
    auto* server = new (storage.data()) Server(*io, listening.release(), handler, {.idleTimeout = 60s});
    asio::co_spawn(*io, server->run(), asio::detached);

    // Two connections: one waiting for its head, one that sent a head and waits for the body.
    const int idle = connectTo(socketPath);
    const int midBody = connectTo(socketPath);
    ASSERT_GE(idle, 0);
    ASSERT_GE(midBody, 0);
    const std::string head = "POST /api/v1/prompts HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    ASSERT_EQ(::write(midBody, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    for (int handlers = 0; handler.heads == 0 && handlers < 1000; ++handlers) io->run_one_for(5s);
    ASSERT_EQ(handler.heads, 1);

    server->~Server();
    storage.fill(reused);
    io.reset();
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](unsigned char byte) { return byte == reused; }))
        << "a connection ended after the server wrote into the server's memory";
    ::close(idle);
    ::close(midBody);
}

}  // namespace
}  // namespace standintest
