// SPDX-License-Identifier: Apache-2.0
#pragma once
// The listening Unix-domain socket and its file: a private folder when we make one, no clobbering
// of a live instance or of files that are not sockets, and removal of exactly the socket we bound.
// Each instance holds a lock file beside the socket ("<socket>.lock", PosixIO/SocketLock.h)
// for its whole life: of instances starting at once only one goes on, and clients learn from it
// that an instance serves or is starting there. The file stays in place.

#include <sys/types.h>

#include <stdexcept>
#include <string>

#include "PosixIO/PosixIO.h"

namespace standin::http {

struct SocketSetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Creates the folder and its missing parents with mode 0700. A folder that is already there
// keeps its mode; it is refused (throws) when it belongs to another user, or when others may
// write to it and it lacks the sticky bit, since they could then swap the socket file.
void prepareFolder(const std::string& folder);

// The folder part of a socket path ("." for a bare file name).
std::string parentFolder(const std::string& path);

class ListeningSocket {
  public:
    // Prepares the folder, takes the lock (kept by this object), replaces a stale socket file,
    // binds and listens. The descriptor is close-on-exec and non-blocking. Throws
    // SocketSetupError with a message for the user, also when another instance holds the lock.
    static ListeningSocket open(const std::string& path);

    ListeningSocket(ListeningSocket&& other) noexcept;
    ListeningSocket& operator=(ListeningSocket&&) = delete;
    ~ListeningSocket();

    int descriptor() const { return fd_; }
    // Hands the descriptor to its new owner (who closes it).
    int release();
    const std::string& path() const { return path_; }

    // Unlinks the socket file if it is still the one this object bound (someone may have
    // replaced it meanwhile). The lock stays held until this object goes.
    void removeFile() const;

  private:
    ListeningSocket(std::string path, int fd, PalavoxAPI::FileDescriptor lock, dev_t device, ino_t inode);

    std::string path_;
    int fd_ = -1;
    PalavoxAPI::FileDescriptor lock_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// "<socket>.log": where an instance started in the background writes its messages once it serves.
std::string logPath(const std::string& socketPath);

// The log file of `socketPath`, opened for appending (created with mode 0600 when missing). A link,
// or a file of another user or not a regular file, is refused (throws SocketSetupError), as the
// lock file is.
PalavoxAPI::FileDescriptor openLog(const std::string& socketPath);

// Accepts only a peer running under our own effective user id.
bool peerIsSameUser(int fd);

}  // namespace standin::http
