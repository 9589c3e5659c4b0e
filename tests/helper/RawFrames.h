// SPDX-License-Identifier: Apache-2.0
#pragma once
// Frames as a peer writes and reads them on a socket of its own, byte for byte, with no client in
// between: for peers that send what no client would, or read a reply themselves.

#include "Transport/Framing.h"

#include <cstdint>
#include <string>

#include <poll.h>
#include <sys/socket.h>

namespace TextDropHelper::testing {

// A frame around the body exactly as given, which need not be JSON the encoder would write.
inline std::string rawFrame(const std::string& body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                       static_cast<char>(length)} +
           body;
}

// The body of the next frame, or empty when the connection closes or stays silent for 5 s first.
inline std::string receiveFrame(int fd) {
    std::string received;
    while (received.size() < 4 ||
           received.size() <
               4 + Framing::decodeLength(
                       {static_cast<unsigned char>(received[0]), static_cast<unsigned char>(received[1]),
                        static_cast<unsigned char>(received[2]), static_cast<unsigned char>(received[3])})) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 5000) != 1) return {};
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received.substr(4);
}

}  // namespace TextDropHelper::testing
