// SPDX-License-Identifier: Apache-2.0
#include "Transport/ServiceSocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace TextDropHelper::ServiceSocket {

namespace {

std::runtime_error failure(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

// The address is zeroed first, so the copied path stays NUL-terminated. Empty paths are refused,
// and so are paths as long as sun_path: with Linux's 108 bytes, a 107-byte path fits and a
// 108-byte one does not.
bool makeAddress(const std::filesystem::path& socketPath, sockaddr_un& address) {
    const std::string& text = socketPath.native();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// Whether a server answers on the socket file.
bool isLive(const std::filesystem::path& socketPath) {
    // A connect only succeeds when a server is listening. The probe descriptor is closed at once.
    int probe = connectTo(socketPath);
    if (probe < 0) return false;
    ::close(probe);
    return true;
}

}  // namespace

std::filesystem::path folder() {
    // A non-empty variable is used exactly as given, relative or not.
    if (const char* chosen = std::getenv(folderVariable); chosen && *chosen) return chosen;
    // The runtime folder counts only when it is an absolute path.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        return std::filesystem::path(runtime) / "palavox";
    }
    // The fallback depends on the effective uid: uid 1000 gives /tmp/palavox-1000.
    return "/tmp/palavox-" + std::to_string(::geteuid());
}

std::filesystem::path path(std::string_view serviceName) { return folder() / std::string(serviceName); }

void preparePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the mode must be exactly 0700.
        if (::chmod(folder.c_str(), 0700) != 0) throw failure("cannot set the mode of " + folder.string(), errno);
        return;
    }
    // An existing folder is checked instead of created. lstat does not follow links, so a link to
    // a directory fails the S_ISDIR test.
    if (errno != EEXIST) throw failure("cannot create " + folder.string(), errno);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw failure("cannot inspect " + folder.string(), errno);
    if (!S_ISDIR(info.st_mode)) throw std::runtime_error(folder.string() + " is not a directory");
    if (info.st_uid != ::geteuid()) throw std::runtime_error(folder.string() + " belongs to another user");
    // Any group or other permission bit at all rejects the folder.
    if ((info.st_mode & 077) != 0) throw std::runtime_error(folder.string() + " is open to other users");
}

int listenAt(const std::filesystem::path& socketPath) {
    sockaddr_un address;
    if (!makeAddress(socketPath, address)) throw std::runtime_error("socket path too long: " + socketPath.string());

    struct stat info {};
    // A leftover socket file is removed before bind, which would otherwise fail on the existing
    // name.
    if (::lstat(socketPath.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) throw std::runtime_error(socketPath.string() + " exists and is not a socket");
        if (isLive(socketPath)) throw std::runtime_error("another server is listening on " + socketPath.string());
        ::unlink(socketPath.c_str());
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw failure("cannot create a socket", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        // errno is saved before close, which may change it.
        int error = errno;
        ::close(fd);
        throw failure("cannot listen on " + socketPath.string(), error);
    }
    return fd;
}

int connectTo(const std::filesystem::path& socketPath) {
    sockaddr_un address;
    if (!makeAddress(socketPath, address)) {
        // The same error is reported for an empty path.
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(fd);
        // errno is restored after close, so callers see why connect failed.
        errno = error;
        return -1;
    }
    return fd;
}

bool peerIsSameUser(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // A failed or short credentials query counts as another user.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
    return peer.uid == ::geteuid();
}

void raiseDescriptorLimit() {
    rlimit limit{};
    // Nothing happens when the soft limit already equals the hard one. The result of setrlimit is
    // ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace TextDropHelper::ServiceSocket
