// SPDX-License-Identifier: Apache-2.0
#pragma once
// A Unix-domain socket served by a child process running as another user, as another user of a
// shared machine would serve a path that palavox is pointed at. Changing user needs root.

#include "support/TempFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// A folder that `uid` owns, inside `parent` (made reachable for it); nullopt when that fails.
inline std::optional<std::filesystem::path> folderOwnedBy(const TempFolder& parent, uid_t uid) {
    const std::filesystem::path folder = parent / "theirs";
    if (::chmod(parent.path().c_str(), 0711) != 0 || ::mkdir(folder.c_str(), 0700) != 0 ||
        ::chown(folder.c_str(), uid, static_cast<gid_t>(uid)) != 0) {
        return std::nullopt;
    }
    return folder;
}

// The message palavox refuses a socket that `uid` serves with: the user by name where the user
// database knows it.
inline std::string refusalOf(const std::filesystem::path& socket, uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    const std::string owner = entry ? "user \"" + std::string(entry->pw_name) + "\"" : "user id " + std::to_string(uid);
    return "Refusing the socket \"" + socket.string() + "\": it is served by " + owner +
           ", who is neither you nor root";
}

class ForeignServer {
  public:
    enum class State { serving, cannotChangeUser, cannotReachFolder, noAnswer };

    // What the child saw: connections accepted and request bytes received on them together.
    struct Traffic {
        std::uint64_t connections = 0;
        std::uint64_t bytes = 0;
    };

    // Forks a child that takes on `uid` as its user and group ids and listens on `socket`.
    ForeignServer(const std::filesystem::path& socket, uid_t uid) : socket_(socket) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        int control[2];
        int report[2];
        if (::pipe2(control, O_CLOEXEC) != 0) return;
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(control[0]);
            ::close(control[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(control[1]);
            ::close(report[0]);
            serve(address, uid, control[0], report[1]);
        }
        ::close(control[0]);
        ::close(report[1]);
        control_ = control[1];
        report_ = report[0];
        if (pid_ < 0) return;
        char answer = 0;
        pollfd entry{report_, POLLIN, 0};
        if (::poll(&entry, 1, 20000) == 1 && ::read(report_, &answer, 1) == 1) {
            state_ = answer == 'S'   ? State::serving
                     : answer == 'U' ? State::cannotChangeUser
                                     : State::cannotReachFolder;
        }
    }

    ~ForeignServer() { stop(); }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    State state() const { return state_; }

    // Ends the child (once) and returns what it saw.
    Traffic stop() {
        if (pid_ > 0) {
            ::close(control_);
            control_ = -1;
            pollfd entry{report_, POLLIN, 0};
            if (::poll(&entry, 1, 20000) != 1 || ::read(report_, &traffic_, sizeof traffic_) != sizeof traffic_) {
                ::kill(pid_, SIGKILL);
            }
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            pid_ = -1;
            ::unlink(socket_.c_str());
        }
        if (report_ >= 0) ::close(report_);
        if (control_ >= 0) ::close(control_);
        report_ = control_ = -1;
        return traffic_;
    }

  private:
    // In the child: only async-signal-safe calls, as the test may have other threads.
    [[noreturn]] static void serve(const sockaddr_un& address, uid_t uid, int control, int report) {
        const gid_t gid = static_cast<gid_t>(uid);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            (void)!::write(report, "U", 1);
            ::_exit(1);
        }
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0) {
            (void)!::write(report, "F", 1);
            ::_exit(1);
        }
        (void)!::write(report, "S", 1);
        Traffic traffic;
        for (bool stopping = false; !stopping;) {
            pollfd entries[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) continue;
            // The test closed its end: stop, once the connections already made are counted.
            stopping = entries[1].revents != 0;
            for (int connection; (connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                ++traffic.connections;
                // Whatever arrives until the client hangs up (or 10 s pass) is counted; nothing is
                // answered.
                for (;;) {
                    pollfd wait{connection, POLLIN, 0};
                    if (::poll(&wait, 1, 10000) != 1) break;
                    char buffer[4096];
                    const ssize_t n = ::read(connection, buffer, sizeof buffer);
                    if (n <= 0) break;
                    traffic.bytes += static_cast<std::uint64_t>(n);
                }
                ::close(connection);
            }
        }
        (void)!::write(report, &traffic, sizeof traffic);
        ::_exit(0);
    }

    std::filesystem::path socket_;
    pid_t pid_ = -1;
    int control_ = -1;
    int report_ = -1;
    State state_ = State::noAnswer;
    Traffic traffic_;
};

// A ForeignServer of `uid` on "api.sock" in a folder of that user's inside `parent`, as a test
// sets it up: `skip` says why the test cannot run here (not root, a folder the user cannot reach),
// else `server` serves or `failure` says what went wrong.
struct ForeignSocket {
    std::filesystem::path socket;
    std::unique_ptr<ForeignServer> server;
    std::string skip;
    std::string failure;
};

inline ForeignSocket serveAsAnotherUser(const TempFolder& parent, uid_t uid) {
    ForeignSocket made;
    if (::geteuid() != 0) {
        made.skip = "needs root to serve a socket as another user";
        return made;
    }
    const auto theirs = folderOwnedBy(parent, uid);
    if (!theirs) {
        made.failure = "cannot make a folder of user " + std::to_string(uid) + " in " + parent.path().string();
        return made;
    }
    made.socket = *theirs / "api.sock";
    auto server = std::make_unique<ForeignServer>(made.socket, uid);
    switch (server->state()) {
        case ForeignServer::State::serving: made.server = std::move(server); break;
        case ForeignServer::State::cannotReachFolder:
            made.skip = "user " + std::to_string(uid) + " cannot reach " + parent.path().string() +
                        " (a private temporary folder?)";
            break;
        case ForeignServer::State::cannotChangeUser: made.failure = "cannot take on user " + std::to_string(uid); break;
        case ForeignServer::State::noAnswer:
            made.failure = "the server of user " + std::to_string(uid) + " never answered";
            break;
    }
    return made;
}

}  // namespace testsupport
