// SPDX-License-Identifier: Apache-2.0
#pragma once
// A scripted peer on a private Unix socket for HTTP client tests: it serves one scripted
// connection after another on its own thread, records each request (the head and as many body
// bytes as its Content-Length says) and answers with the script's reply. The reply can come in
// pieces, slowly, cut off, or without end; a peer can also pick each script from the request it
// read, for a client that makes as many connections as it likes. No wait outlasts the peer, and
// none has a patience of its own: a connection is waited on until the client acts or closes it
// (a client that hangs is ended by the test's own bound, which closes its socket), and a new
// connection until one comes or the test asks for what the peer received.

#include "support/TempFolder.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport::http {

// What a reply without end writes at most before the peer gives up on the client.
inline constexpr std::size_t endlessCapBytes = 512u << 20;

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

// What the peer does on one connection. Once it has done it, it closes the connection.
struct Script {
    std::vector<std::string> reply;  // written one piece after another
    bool readRequest = true;         // read the whole request before answering
    bool drip = false;               // pause between the reply pieces
    bool awaitClientClose = true;    // after answering, keep the connection until the client closes it
    std::string endless;             // after the reply, written again and again until the client stops reading
};

// An HTTP/1.1 reply with `body` as JSON and its Content-Length.
inline std::string jsonReply(int status, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
}

// `whole` cut into pieces of `pieceSize` bytes (the last one shorter), for a reply sent in pieces.
inline std::vector<std::string> inPieces(const std::string& whole, std::size_t pieceSize) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < whole.size(); at += pieceSize) pieces.push_back(whole.substr(at, pieceSize));
    return pieces;
}

// Waits until `fd` is readable (a pending connection, data, or the end of the stream); false once
// `clientDone` was set before a look that found nothing. A client that is done has closed its
// connections, and any connection it made is pending by then.
inline bool waitReadable(int fd, const std::atomic<bool>& clientDone) {
    for (;;) {
        const bool done = clientDone.load();
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (done) return false;
    }
}

// Serves scripted connections on its own thread: a fixed list of scripts, one connection each,
// or every connection that comes until the peer is destroyed, each with a script picked for it.
class ScriptedPeer {
  public:
    // Picks the script for a connection from the request read on it (the request is always read
    // first, whatever the script says) and from the connection's index, 0 first.
    using Chooser = std::function<Script(const std::string& request, int index)>;

    // Before the scripts, it accepts and closes `skipConnections` connections, each once
    // `mayAccept` says so (for a client that must find the backlog full first).
    explicit ScriptedPeer(std::vector<Script> scripts, Listener* shared = nullptr, int skipConnections = 0,
                          std::function<bool()> mayAccept = [] { return true; })
        : owned_(shared ? nullptr : std::make_unique<Listener>()), listener_(shared ? shared : owned_.get()) {
        thread_ = std::thread([this, scripts = std::move(scripts), skipConnections, mayAccept = std::move(mayAccept)] {
            onPeerThread = true;
            for (int i = 0; i < skipConnections; ++i) {
                while (!mayAccept() && !stopping_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (const int fd = acceptOne(); fd >= 0) ::close(fd);
            }
            for (const Script& script : scripts) {
                if (const int fd = acceptOne(); fd >= 0) serve(fd, script, script.readRequest ? readRequest(fd) : "");
            }
        });
    }
    // The script is moved in whole: a reply of hundreds of MiB is held once.
    explicit ScriptedPeer(Script script) : ScriptedPeer(only(std::move(script))) {}
    // Serves until destroyed, so its waits last as long as the client's do.
    explicit ScriptedPeer(Chooser choose)
        : owned_(std::make_unique<Listener>()), listener_(owned_.get()), untilStopped_(true) {
        thread_ = std::thread([this, choose = std::move(choose)] {
            onPeerThread = true;
            for (int index = 0; !stopping_.load(); ++index) {
                const int fd = acceptOne();
                if (fd < 0) continue;
                std::string request = readRequest(fd);
                const Script script = choose(request, index);
                serve(fd, script, std::move(request));
            }
        });
    }
    ~ScriptedPeer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::string path() const { return listener_->path(); }
    // Waits for the peer to finish (stopping one that serves until destroyed); then the requests it
    // received, one per served connection.
    const std::vector<std::string>& requests() {
        finish();
        return requests_;
    }
    // Whether the client closed each connection (seen only where the script awaits it).
    const std::vector<bool>& clientClosed() {
        finish();
        return clientClosed_;
    }
    // Waits until `count` connections have been accepted; false after `timeout`.
    bool waitForAccepted(int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return acceptedChanged_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
    }

  private:
    static std::vector<Script> only(Script script) {
        std::vector<Script> scripts;
        scripts.push_back(std::move(script));
        return scripts;
    }

    // Waits on a connection for as long as the client keeps it open, in short slices so that a
    // peer being destroyed stops waiting at once. A client that has closed its end makes the
    // socket ready (end of stream, or an error on writing).
    bool waitFor(int fd, short events) const {
        while (!stopping_.load()) {
            pollfd p{fd, events, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
        return false;
    }

    // The next connection; -1 when the peer is stopped, or when the test has asked for the record
    // and none is pending (the client is done then, so any connection it made is pending).
    int acceptOne() {
        for (;;) {
            if (stopping_.load()) return -1;
            const bool finishing = finishing_.load();
            pollfd p{listener_->fd(), POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return -1;
            if (finishing) return -1;
        }
        const int fd = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            {
                std::lock_guard lock(mutex_);
                ++accepted_;
            }
            acceptedChanged_.notify_all();
        }
        return fd;
    }

    // Reads one request: the head, then as many body bytes as its first Content-Length line says.
    std::string readRequest(int fd) const {
        std::string received;
        std::size_t wanted = std::string::npos;
        char chunk[4096];
        while (wanted == std::string::npos || received.size() < wanted) {
            if (!waitFor(fd, POLLIN)) break;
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

    // Writes all of `bytes`; false once the client has gone or stopped reading.
    bool sendAll(int fd, std::string_view bytes) const {
        while (!bytes.empty()) {
            if (!waitFor(fd, POLLOUT)) return false;
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Writes the script's reply, as far as the client takes it.
    void sendReply(int fd, const Script& script) const {
        for (const std::string& piece : script.reply) {
            if (script.drip) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!sendAll(fd, piece)) return;
        }
        if (script.endless.empty()) return;
        std::string block;
        while (block.size() < 64 * 1024) block += script.endless;
        for (std::size_t sent = 0; sent < endlessCapBytes && sendAll(fd, block); sent += block.size()) {}
    }

    void serve(int fd, const Script& script, std::string request) {
        requests_.push_back(std::move(request));
        sendReply(fd, script);
        bool closed = false;
        if (script.awaitClientClose) {
            char byte;
            // A client that closes with our bytes still unread resets the connection instead.
            if (waitFor(fd, POLLIN)) {
                const ssize_t n = ::read(fd, &byte, 1);
                closed = n == 0 || (n < 0 && errno == ECONNRESET);
            }
        }
        clientClosed_.push_back(closed);
        ::close(fd);
    }

    void finish() {
        finishing_ = true;
        if (untilStopped_) stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

    std::unique_ptr<Listener> owned_;
    Listener* listener_;
    const bool untilStopped_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> finishing_{false};  // the test wants the record: no more connections will come
    std::mutex mutex_;
    std::condition_variable acceptedChanged_;
    int accepted_ = 0;
    std::vector<std::string> requests_;
    std::vector<bool> clientClosed_;
    std::thread thread_;
};

// For a peer that serves until destroyed: the same script on every connection.
inline ScriptedPeer::Chooser everyConnection(Script script) {
    return [script = std::move(script)](const std::string&, int) { return script; };
}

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
