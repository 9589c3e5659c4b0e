// SPDX-License-Identifier: Apache-2.0
#pragma once
// The lock file beside a Developer API socket ("<socket>.lock"). An instance serving the socket
// holds an exclusive flock(2) on it from before it looks at the socket file until it ends, so
// whether the lock is held tells whether an instance serves or is starting on that socket, with
// no look at the process table. The lock goes with the process: one that dies leaves it free.

#include <string>

namespace PalavoxAPI {

// "<socketPath>.lock".
std::string socketLockPath(const std::string& socketPath);

// Whether some process holds the lock of `socketPath` exclusively; false when the lock file is
// missing or cannot be opened. Never waits and never creates the file.
bool socketLockHeld(const std::string& socketPath);

}  // namespace PalavoxAPI
