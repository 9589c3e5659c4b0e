// SPDX-License-Identifier: Apache-2.0
#include "Transport/ServiceClient.h"

#include "Transport/Framing.h"
#include "Transport/ServiceSocket.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TextDropHelper {

namespace {

ServiceClientError systemError(const std::string& what, int error) {
    return ServiceClientError(what + ": " + std::strerror(error));
}

}  // namespace

ServiceClient::ServiceClient(const std::filesystem::path& socketPath, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
    fd_ = ServiceSocket::connectTo(socketPath);
    if (fd_ < 0) throw systemError("cannot connect to " + socketPath.string(), errno);
}

ServiceClient::~ServiceClient() {
    if (fd_ >= 0) ::close(fd_);
}

nlohmann::json ServiceClient::call(std::string_view selector, nlohmann::json arguments) {
    // A single deadline covers the whole call. With the default ten seconds, time spent sending
    // leaves that much less for the header and the body of the reply.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    // Ids start at 1 and grow by one per call. The reply must echo the id of its call.
    const std::uint64_t id = nextId_++;
    sendAll(Framing::encode({{"id", id}, {"selector", selector}, {"arguments", std::move(arguments)}}), deadline);

    std::array<unsigned char, 4> header{};
    // The 4-byte header comes first, because it alone says how many body bytes follow.
    receiveExactly(reinterpret_cast<char*>(header.data()), header.size(), deadline);
    const std::uint32_t length = Framing::decodeLength(header);
    // The length is checked before the body string is allocated, so an oversized announcement
    // costs nothing.
    if (length > Framing::maximumLength) throw ServiceClientError("reply too large");
    std::string body(length, '\0');
    receiveExactly(body.data(), body.size(), deadline);

    // Parsing is done without exceptions: text that is not JSON gives a discarded value, which is
    // reported below like any other malformed reply.
    auto reply = nlohmann::json::parse(body, nullptr, false);
    // A reply whose id differs from this call's id is treated as malformed.
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("id") || reply["id"] != id ||
        !reply.contains("reply") || !reply["reply"].is_array()) {
        throw ServiceClientError("malformed reply");
    }
    return std::move(reply["reply"]);
}

// The time left is recomputed on every pass. Retries after EINTR or a poll that timed out
// therefore never stretch the deadline, and once it truncates to 0 ms the wait throws.
void ServiceClient::waitFor(short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw ServiceClientError("timed out waiting for the service");
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // poll also reports ready on an error or hang-up. The send or recv that follows then
        // reports it.
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) throw systemError("poll", errno);
    }
}

void ServiceClient::sendAll(const std::string& bytes, std::chrono::steady_clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        waitFor(POLLOUT, deadline);
        // The socket from connectTo blocks. MSG_DONTWAIT keeps each send from waiting past the
        // deadline, and MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // Room can vanish between poll and send, so the loop waits again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw systemError("send", errno);
        }
        sent += static_cast<std::size_t>(n);
    }
}

void ServiceClient::receiveExactly(char* buffer, std::size_t length, std::chrono::steady_clock::time_point deadline) {
    std::size_t received = 0;
    while (received < length) {
        waitFor(POLLIN, deadline);
        const ssize_t n = ::recv(fd_, buffer + received, length - received, MSG_DONTWAIT);
        // recv returning 0 means the peer closed. Without this check the loop would poll and read
        // forever.
        if (n == 0) throw ServiceClientError("the service closed the connection");
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            throw systemError("recv", errno);
        }
        received += static_cast<std::size_t>(n);
    }
}

}  // namespace TextDropHelper
