// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where a service's socket lives and how it is opened: a private folder (mode 0700, owned by this
// user), a socket named after the service, close-on-exec descriptors throughout.

#include <filesystem>
#include <string_view>

namespace TextDropHelper::ServiceSocket {

// Names the folder that holds service sockets, in place of the default location.
inline constexpr const char* folderVariable = "PALAVOX_HELPER_SOCKET_DIR";

// $PALAVOX_HELPER_SOCKET_DIR, else "palavox" under $XDG_RUNTIME_DIR, else /tmp/palavox-<uid>.
std::filesystem::path folder();
std::filesystem::path path(std::string_view serviceName);

// Creates the folder with mode 0700, or accepts an existing one only when it is a real directory
// of this user that nobody else may enter. Throws std::runtime_error otherwise.
void preparePrivateFolder(const std::filesystem::path& folder);

// A listening, non-blocking, close-on-exec socket at `socketPath`. A socket file left behind by a
// server that has gone is replaced; a live one is not. Throws std::runtime_error.
int listenAt(const std::filesystem::path& socketPath);

// A connected, close-on-exec socket; -1 with errno set on failure.
int connectTo(const std::filesystem::path& socketPath);

// Whether the peer of a connected socket runs as this user.
bool peerIsSameUser(int socket);

// Raises the soft limit on open descriptors to the hard one, so that a crowd of connections meets
// the largest limit the process may have; leaves the limit as it is when that fails.
void raiseDescriptorLimit();

}  // namespace TextDropHelper::ServiceSocket
