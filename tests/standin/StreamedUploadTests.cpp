// SPDX-License-Identifier: Apache-2.0
// Uploads stream through the stand-in: a body of hundreds of megabytes leaves its memory as it
// was, a body of several gigabytes is accepted, and clients that wait for "100 Continue" get it.

#include "StandinHarness.h"

#include <sys/socket.h>

#include <fstream>

namespace standintest {
namespace {

class StreamedUploadTest : public StandinTest {};

// The peak resident set of a process in KiB, from /proc.
std::optional<long> peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return std::nullopt;
}

// Reads until the received bytes end a reply head, or the connection's 5 s time-out passes.
std::string receiveHead(RawConnection& connection) {
    std::string received;
    char chunk[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(connection.descriptor(), chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

std::string uploadHead(std::uint64_t length, bool expectContinue) {
    std::string head = "POST /api/v1/transcriptions HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (expectContinue) head += "Expect: 100-continue\r\n";
    return head + "X-Palavox-Filename: lecture.wav\r\n\r\n";
}

TEST_F(StreamedUploadTest, HundredsOfMegabytesPassWithoutGrowingTheServer) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    const auto before = peakResidentKiB(process_->pid());
    ASSERT_TRUE(before.has_value());

    constexpr std::uint64_t size = 256ull << 20;
    RawConnection connection(socketPath_);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(uploadHead(size, false)));
    const std::string block(1 << 20, 'a');
    for (std::uint64_t sent = 0; sent < size; sent += block.size()) ASSERT_TRUE(connection.send(block)) << sent;
    Reply reply = parseReply(connection.receiveAll());
    ASSERT_EQ(reply.status, 202) << reply.raw;

    const auto after = peakResidentKiB(process_->pid());
    ASSERT_TRUE(after.has_value());
    // The body is 256 MiB; the server may grow by buffers, never by the body.
    EXPECT_LT(*after - *before, 32 * 1024)
        << "peak resident set grew from " << *before << " KiB to " << *after << " KiB";

    const std::string id = reply.bodyJSON()["jobId"];
    const json done = pollJob("/api/v1/transcriptions/status/" + id).back();
    EXPECT_EQ(done["status"], "done");
    EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"][0]["name"], "lecture.wav");
}

TEST_F(StreamedUploadTest, ABodyOfSeveralGigabytesIsAccepted) {
    start();
    RawConnection connection(socketPath_);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(uploadHead(6ull << 30, true)));
    // The server agrees to read the whole body; the test stops sending there.
    EXPECT_EQ(receiveHead(connection), "HTTP/1.1 100 Continue\r\n\r\n");
    connection.close();
    EXPECT_EQ(get("/api/v1/status").status, 200);
}

TEST_F(StreamedUploadTest, AWaitingClientGetsContinueThenTheReply) {
    start();
    const std::string body(3000, 'b');
    RawConnection connection(socketPath_);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(uploadHead(body.size(), true)));
    ASSERT_EQ(receiveHead(connection), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(connection.send(body));
    Reply reply = parseReply(connection.receiveAll());
    EXPECT_EQ(reply.status, 202) << reply.raw;
}

TEST_F(StreamedUploadTest, ATooLargeBodyIsRefusedBeforeAWaitingClientSendsIt) {
    start({{"PALAVOX_STANDIN_MAX_UPLOAD", "1000"}});
    RawConnection connection(socketPath_);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(uploadHead(5000, true)));
    Reply reply = parseReply(receiveHead(connection));
    EXPECT_EQ(reply.status, 413) << reply.raw;
}

TEST_F(StreamedUploadTest, NoContinueForABodyThatAlreadyArrived) {
    start();
    Reply reply =
        roundTrip(socketPath_, requestBytes("PUT", "/api/v1/replacements/settings", R"({"caseSensitive":true})",
                                            {{"Content-Type", "application/json"}, {"Expect", "100-continue"}}));
    EXPECT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.raw.find("100 Continue"), std::string::npos);
}

}  // namespace
}  // namespace standintest
