// SPDX-License-Identifier: Apache-2.0
#include "PosixIO/SocketLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "PosixIO/PosixIO.h"

namespace PalavoxAPI {

std::string socketLockPath(const std::string& socketPath) { return socketPath + ".lock"; }

bool socketLockHeld(const std::string& socketPath) {
    // O_NONBLOCK: something other than a file put in its place must not make the open wait.
    FileDescriptor lock(
        ::open(socketLockPath(socketPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!lock) return false;
    // A shared lock is refused only while someone holds the exclusive one; granted, it goes when
    // the descriptor closes.
    int result = 0;
    while ((result = ::flock(lock.get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {}
    return result != 0 && errno == EWOULDBLOCK;
}

}  // namespace PalavoxAPI
