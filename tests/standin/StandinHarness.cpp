// SPDX-License-Identifier: Apache-2.0
#include "StandinHarness.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace standintest {

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower's argument in range for bytes above 127.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::unique_ptr<ChildProcess> launchStandin(const std::filesystem::path& logFolder, const LaunchOptions& options,
                                            const std::filesystem::path& executable) {
    return std::make_unique<ChildProcess>(executable, logFolder, options);
}

// Parsing with exceptions off gives a discarded value on bad JSON, so callers such as
// expectEnvelope fail on is_object instead of throwing.
json Reply::bodyJSON() const { return json::parse(body, nullptr, false); }

RawConnection::RawConnection(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero in sun_path; otherwise the connection
    // stays unconnected.
    if (socketPath.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A bound for a stand-in that hangs, not a patience: a loaded machine may take seconds to answer.
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // On failure the descriptor is closed, and fd_ is never set, so connected() stays false.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    // fd_ is set only once connect has succeeded.
    fd_ = fd;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
    // Safe to call again: fd_ is set to -1 after the first close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE that
        // would end the test run.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Either 0 bytes or any error other than EINTR ends the send as a failure; partial sends
        // go around the loop again.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string RawConnection::receiveAll() {
    std::string received;
    char chunk[65536];
    for (;;) {
        // Reads until end of stream, an error, or the 60-second receive timeout. It relies on the
        // peer closing the connection, which "Connection: close" asks for.
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

std::string requestBytes(const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
    // "Connection: close" makes the reply end at end of stream, which is where receiveAll stops.
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    // Content-Length is always sent, even 0 for an empty body.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Caller headers follow the fixed ones, so a test can add a second Host or Content-Length
    // header.
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    return out + "\r\n" + body;
}

Reply parseReply(const std::string& raw) {
    Reply reply;
    reply.raw = raw;
    std::size_t headEnd = raw.find("\r\n\r\n");
    // Without a blank line, only raw is set and the status keeps its default.
    if (headEnd == std::string::npos) return reply;
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // For example, "HTTP/1.1 404 Not Found" gives 404. A status line of another version leaves the
    // status unset.
    if (line.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
        // getline splits on "\n" only, so the "\r" each line keeps is dropped here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Names are lower-cased for lookup, and a repeated header keeps its last value.
        reply.headers[lower(line.substr(0, colon))] = value;
    }
    // The body is everything after the blank line; Content-Length does not bound it.
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

Reply roundTrip(const std::string& socketPath, const std::string& rawRequest) {
    RawConnection connection(socketPath);
    // An empty Reply stands for no connection or a failed send.
    if (!connection.connected() || !connection.send(rawRequest)) return {};
    return parseReply(connection.receiveAll());
}

void expectEnvelope(const Reply& reply, int status, const std::string& code) {
    EXPECT_EQ(reply.status, status) << reply.raw;
    const json body = reply.bodyJSON();
    ASSERT_TRUE(body.is_object()) << reply.raw;
    ASSERT_TRUE(body.contains("error") && body["error"].is_string()) << reply.raw;
    EXPECT_FALSE(body["error"].get<std::string>().empty()) << reply.raw;
    // A missing "code" reads as "", so passing "" expects a reply with no code.
    EXPECT_EQ(body.value("code", ""), code) << reply.raw;
}

void StandinTest::TearDown() {
    if (process_) {
        // Every test ends with a clean stop: exit status 0 (a sanitizer report would change it)
        // and nothing written on standard output.
        process_->signal(SIGTERM);
        // Waits up to 10 s. On failure, what the process wrote on standard error is shown.
        EXPECT_EQ(process_->waitForExit(10s), 0) << process_->standardError();
        EXPECT_EQ(process_->standardOutput(), "");
    }
}

void StandinTest::start(std::map<std::string, std::string> environment) {
    // emplace keeps any value the caller gave, so these are defaults that a test can override; 300
    // ms shortens jobs from the 1500 ms default.
    environment.emplace("PALAVOX_SOCKET", socketPath_);
    environment.emplace("PALAVOX_STANDIN_JOB_MS", "300");
    process_ = launchStandin(folder_.path(), {.environment = environment});
    // The test stops here, through ASSERT, when the socket is not serving within 10 s.
    ASSERT_TRUE(process_->waitUntilServing(socketPath_, 10s)) << process_->standardError();
}

Reply StandinTest::get(const std::string& target) { return roundTrip(socketPath_, requestBytes("GET", target)); }

Reply StandinTest::send(const std::string& method, const std::string& target, const json& body) {
    return sendRaw(method, target, body.dump(), {{"Content-Type", "application/json"}});
}

Reply StandinTest::sendRaw(const std::string& method, const std::string& target, const std::string& body,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    return roundTrip(socketPath_, requestBytes(method, target, body, headers));
}

Reply StandinTest::upload(const std::string& filename, const std::string& bytes,
                          const std::vector<std::pair<std::string, std::string>>& extraHeaders) {
    // The filename header goes first, before the caller's extra headers.
    std::vector<std::pair<std::string, std::string>> headers{{"X-Palavox-Filename", filename}};
    headers.insert(headers.end(), extraHeaders.begin(), extraHeaders.end());
    return sendRaw("POST", "/api/v1/transcriptions", bytes, headers);
}

// Returns every body seen. The last is either the final state, the reply at a non-200 status, or
// still pending or running when the 10 s deadline passes.
std::vector<json> StandinTest::pollJob(const std::string& statusPath, std::chrono::milliseconds pause) {
    std::vector<json> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        Reply reply = get(statusPath);
        EXPECT_EQ(reply.status, 200) << reply.raw;
        if (reply.status != 200) break;
        seen.push_back(reply.bodyJSON());
        const std::string status = seen.back().value("status", "");
        // Any status other than "pending" or "running", including a missing one, ends the polling.
        if (status != "pending" && status != "running") break;
        std::this_thread::sleep_for(pause);
    }
    return seen;
}

}  // namespace standintest
