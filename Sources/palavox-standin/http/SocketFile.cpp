// SPDX-License-Identifier: Apache-2.0
#include "http/SocketFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "PalavoxAPIClient/SocketLocation.h"
#include "PosixIO/SocketLock.h"

namespace standin::http {

namespace {

std::string systemError(int error) { return std::strerror(error); }

sockaddr_un addressFor(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty()) throw SocketSetupError("the socket path is empty");
    // palavox's limit, below sun_path's: a socket palavox cannot reach would serve nobody.
    static_assert(PalavoxAPI::maxSocketPathLength < sizeof(address.sun_path));
    if (path.size() > PalavoxAPI::maxSocketPathLength) {
        throw SocketSetupError(PalavoxAPI::socketPathTooLongMessage(path));
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Whether the folder was made now (false: it was there already).
bool makeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
    throw SocketSetupError("cannot create folder " + folder + ": " + systemError(error));
}

// Whether something accepts connections on the socket file. A full backlog counts as alive.
bool someoneListens(const sockaddr_un& address) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw SocketSetupError("cannot create a socket: " + systemError(errno));
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    int error = errno;
    ::close(fd);
    if (rc == 0 || error == EAGAIN || error == EINPROGRESS) return true;
    if (error == ECONNREFUSED || error == ENOENT) return false;
    throw SocketSetupError("cannot probe the existing socket " + std::string(address.sun_path) + ": " +
                           systemError(error));
}

// Opens (creating it with mode 0600) a file of ours beside the socket, `what` naming it in the
// messages: never through a link, and never a file of another user or one that is not a regular file.
// Opened without waiting: a pipe put in its place must not hold up the start.
int openOwnFile(const std::string& path, int flags, const char* what) {
    int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) throw SocketSetupError(std::string("cannot open the ") + what + " " + path + ": " + systemError(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        throw SocketSetupError(std::string("the ") + what + " " + path +
                               " is not a file of ours; refusing to serve there");
    }
    return fd;
}

// Opens "<socket>.lock" and takes the exclusive flock on it without waiting; the descriptor, which
// holds the lock until it is closed. Held by another instance, starting or serving: refused.
int takeInstanceLock(const std::string& socketPath) {
    const std::string path = PalavoxAPI::socketLockPath(socketPath);
    int fd = openOwnFile(path, O_RDWR, "lock file");
    int rc = 0;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) throw SocketSetupError("another instance is already serving on " + socketPath);
        throw SocketSetupError("cannot lock " + path + ": " + systemError(error));
    }
    return fd;
}

}  // namespace

std::string parentFolder(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void prepareFolder(const std::string& folder) {
    // Parents first, each created private; existing ones are left as they are.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
        makeFolder(folder.substr(0, slash));
    }
    if (makeFolder(folder)) return;

    // A folder we did not make is the user's choice: its mode is left alone.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        throw SocketSetupError("cannot inspect folder " + folder + ": " + systemError(errno));
    }
    if (info.st_uid != ::geteuid()) {
        throw SocketSetupError("folder " + folder + " belongs to another user; refusing to serve there");
    }
    // Without the sticky bit, anyone who may write to the folder may replace our socket file.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        throw SocketSetupError("folder " + folder + " is open to other users; refusing to serve there");
    }
}

ListeningSocket ListeningSocket::open(const std::string& path) {
    const sockaddr_un address = addressFor(path);
    prepareFolder(parentFolder(path));

    // Held from here to the end of the process: no other instance probes, unlinks or binds in
    // between our steps, and clients see that one serves or is starting here.
    PalavoxAPI::FileDescriptor lock(takeInstanceLock(path));
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            throw SocketSetupError(path + " exists and is not a socket; refusing to replace it");
        }
        if (someoneListens(address)) {
            throw SocketSetupError("another instance is already serving on " + path);
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw SocketSetupError("cannot remove the stale socket " + path + ": " + systemError(errno));
        }
    } else if (errno != ENOENT) {
        throw SocketSetupError("cannot inspect " + path + ": " + systemError(errno));
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw SocketSetupError("cannot create a socket: " + systemError(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) throw SocketSetupError("another instance is already serving on " + path);
        throw SocketSetupError("cannot bind " + path + ": " + systemError(error));
    }
    struct stat bound {};
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &bound) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        throw SocketSetupError("cannot listen on " + path + ": " + systemError(error));
    }
    return ListeningSocket(path, fd, std::move(lock), bound.st_dev, bound.st_ino);
}

ListeningSocket::ListeningSocket(std::string path, int fd, PalavoxAPI::FileDescriptor lock, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(fd), lock_(std::move(lock)), device_(device), inode_(inode) {}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      lock_(std::move(other.lock_)),
      device_(other.device_),
      inode_(other.inode_) {}

ListeningSocket::~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
}

int ListeningSocket::release() { return std::exchange(fd_, -1); }

void ListeningSocket::removeFile() const {
    // The lock is still ours, so no other instance can have started in between; the inode check
    // covers a socket file someone replaced by hand.
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == device_ &&
        info.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

std::string logPath(const std::string& socketPath) { return socketPath + ".log"; }

PalavoxAPI::FileDescriptor openLog(const std::string& socketPath) {
    return PalavoxAPI::FileDescriptor(openOwnFile(logPath(socketPath), O_WRONLY | O_APPEND, "log file"));
}

bool peerIsSameUser(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials)) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

}  // namespace standin::http
