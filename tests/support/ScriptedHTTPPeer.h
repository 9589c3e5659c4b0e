// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scripted peer on a private Unix socket for HTTP client tests: it serves one scripted
// connection after another on its own thread, records each request (the head and as many body
// bytes as its Content-Length says) and answers with the script's reply. Every wait is bounded.

#include "support/TempFolder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport::http {

inline constexpr int kPeerPatienceMs = 5000;  // no wait of the peer lasts longer than this

// Set on the peer's thread, so that code watching the client's writes can leave the peer's out.
inline thread_local bool onPeerThread = false;

// A socket bound to the folder's path; listening unless told otherwise.
class Listener {
  public:
    explicit Listener(bool listening = true, int backlog = 16) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = addressOf((folder_ / "s").string());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("bind failed");
        }
        if (listening && ::listen(fd_, backlog) != 0) throw std::runtime_error("listen failed");
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string path() const { return (folder_ / "s").string(); }
    int fd() const { return fd_; }
    bool hasPendingConnection() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    // Connects without accepting anything; the descriptor belongs to the caller.
    int connectRaw() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = addressOf(path());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("raw connect failed");
        }
        return fd;
    }

    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        return address;
    }

  private:
    TempFolder folder_;
    int fd_ = -1;
};

// What the peer does on one connection.
struct Script {
    std::vector<std::string> reply;  // written one piece after another
    bool readRequest = true;         // read the whole request before answering
    bool drip = false;               // pause between the reply pieces
    bool awaitClientClose = true;    // after answering, keep the connection until the client closes it
};

inline bool waitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kPeerPatienceMs) == 1;
}

// Reads one request: the head, then as many body bytes as its first Content-Length line says.
inline std::string readRequest(int fd) {
    std::string received;
    std::size_t wanted = std::string::npos;
    char chunk[4096];
    while (wanted == std::string::npos || received.size() < wanted) {
        if (!waitReadable(fd)) break;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
        const std::size_t headEnd = received.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
            const std::size_t at = received.find("\r\nContent-Length: ");
            const std::size_t length = at < headEnd ? std::stoul(received.substr(at + 18)) : 0;
            wanted = headEnd + 4 + length;
        }
    }
    return received;
}

// Serves one scripted connection after another on its own thread.
class ScriptedPeer {
  public:
    explicit ScriptedPeer(std::vector<Script> scripts, Listener* shared = nullptr, int skipConnections = 0)
        : owned_(shared ? nullptr : std::make_unique<Listener>()), listener_(shared ? shared : owned_.get()) {
        thread_ = std::thread([this, scripts = std::move(scripts), skipConnections] {
            onPeerThread = true;
            for (int i = 0; i < skipConnections; ++i) {
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(50));  // lets the client find the backlog full first
                if (const int fd = acceptOne(); fd >= 0) ::close(fd);
            }
            for (const Script& script : scripts) serve(script);
        });
    }
    explicit ScriptedPeer(Script script) : ScriptedPeer(std::vector<Script>{std::move(script)}) {}
    ~ScriptedPeer() { finish(); }

    std::string path() const { return listener_->path(); }
    // Waits for the peer to finish; then the requests it received, one per served connection.
    const std::vector<std::string>& requests() {
        finish();
        return requests_;
    }
    // Whether the client closed each connection (seen only where the script awaits it).
    const std::vector<bool>& clientClosed() {
        finish();
        return clientClosed_;
    }

  private:
    int acceptOne() {
        if (!waitReadable(listener_->fd())) return -1;
        return ::accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    }

    void serve(const Script& script) {
        const int fd = acceptOne();
        if (fd < 0) return;
        requests_.push_back(script.readRequest ? readRequest(fd) : std::string());
        for (const std::string& piece : script.reply) {
            if (script.drip) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
        }
        bool closed = false;
        if (script.awaitClientClose) {
            char byte;
            // A client that closes with our bytes still unread resets the connection instead.
            if (waitReadable(fd)) {
                const ssize_t n = ::read(fd, &byte, 1);
                closed = n == 0 || (n < 0 && errno == ECONNRESET);
            }
        }
        clientClosed_.push_back(closed);
        ::close(fd);
    }

    void finish() {
        if (thread_.joinable()) thread_.join();
    }

    std::unique_ptr<Listener> owned_;
    Listener* listener_;
    std::vector<std::string> requests_;
    std::vector<bool> clientClosed_;
    std::thread thread_;
};

// The head of a recorded request, up to and including its empty line, and the body after it.
struct RecordedRequest {
    bool received = false;
    std::string head;
    std::string body;
};

inline RecordedRequest splitRequest(const std::string& request) {
    const std::size_t headEnd = request.find("\r\n\r\n");
    if (headEnd == std::string::npos) return {};
    return {true, request.substr(0, headEnd + 4), request.substr(headEnd + 4)};
}

}  // namespace testsupport::http
