// SPDX-License-Identifier: Apache-2.0
// The HTTP layer: reply framing, malformed and oversized requests, slow, vanishing and
// concurrent clients.

#include "StandinHarness.h"
#include "support/NamedCase.h"

#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace standintest {
namespace {

class HttpTransportTest : public StandinTest {};

TEST_F(HttpTransportTest, EveryReplyClosesAndStatesItsLength) {
    start();
    Reply reply = get("/api/v1/status");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["connection"], "close");
    EXPECT_EQ(reply.headers["content-type"], "application/json");
    // Content-Length must be the decimal text of the body's byte count.
    EXPECT_EQ(reply.headers["content-length"], std::to_string(reply.body.size()));
    // rfind with a start position of 0 can only match at the very beginning, so this checks that
    // the raw reply starts with the status line.
    EXPECT_EQ(reply.raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(HttpTransportTest, NoContentRepliesCarryNoBodyAndNoLength) {
    start();
    Reply reply = roundTrip(socketPath_, requestBytes("DELETE", "/api/v1/replacements/" + tehReplacementId));
    EXPECT_EQ(reply.status, 204) << reply.raw;
    EXPECT_EQ(reply.body, "");
    // A 204 must leave the header out entirely; a Content-Length of 0 would fail this check.
    EXPECT_FALSE(reply.hasHeader("content-length"));
    EXPECT_EQ(reply.headers["connection"], "close");
}

TEST_F(HttpTransportTest, AcceptsBareLineFeedsAndTheMinimalHead) {
    start();
    // The first request ends its lines with bare line feeds; the second has no headers at all and
    // declares HTTP/1.0. Both must be served.
    EXPECT_EQ(roundTrip(socketPath_, "GET /api/v1/status HTTP/1.1\n\n").status, 200);
    EXPECT_EQ(roundTrip(socketPath_, "GET /api/v1/status HTTP/1.0\r\n\r\n").status, 200);
}

TEST_F(HttpTransportTest, IgnoresBytesAfterTheAnnouncedBody) {
    start();
    std::string request = requestBytes("PUT", "/api/v1/replacements/settings", R"({"caseSensitive":true})",
                                       {{"Content-Type", "application/json"}});
    // The appended GET lies past the body the PUT announces. The reply must be the PUT's own
    // result, the settings it stored, so those extra bytes were neither read as body nor answered.
    Reply reply = roundTrip(socketPath_, request + "GET /api/v1/status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.bodyJSON(), json({{"caseSensitive", true}}));
}

// name becomes the test name through caseName; request is sent verbatim; status and code are what
// the error envelope must carry.
struct MalformedCase {
    const char* name;
    std::string request;
    int status;
    const char* code;
};

class MalformedRequestTest : public HttpTransportTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedRequestTest, IsAnsweredWithAnEnvelope) {
    start();
    expectEnvelope(roundTrip(socketPath_, GetParam().request), GetParam().status, GetParam().code);
    // The server goes on serving.
    EXPECT_EQ(get("/api/v1/status").status, 200);
}

// Most faults give 400. An unknown version gives 505 and chunked transfer gives 501, so those
// requests are recognised rather than rejected as garbage. EndlessHead never sends the blank line
// that ends a head, so the size limit has to apply while the head is still being read.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequestTest,
    ::testing::Values(
        MalformedCase{"NotHTTP", "HELLO\r\n\r\n", 400, "bad_request"},
        MalformedCase{"NoVersion", "GET /api/v1/status\r\n\r\n", 400, "bad_request"},
        MalformedCase{"OtherVersion", "GET /api/v1/status HTTP/2.0\r\n\r\n", 505, "http_version_not_supported"},
        MalformedCase{"RelativeTarget", "GET api/v1/status HTTP/1.1\r\n\r\n", 400, "bad_request"},
        MalformedCase{"DoubleSpace", "GET  /api/v1/status HTTP/1.1\r\n\r\n", 400, "bad_request"},
        MalformedCase{"HeaderWithoutColon", "GET /api/v1/status HTTP/1.1\r\nHost localhost\r\n\r\n", 400,
                      "bad_request"},
        MalformedCase{"SpaceBeforeColon", "GET /api/v1/status HTTP/1.1\r\nHost : localhost\r\n\r\n", 400,
                      "bad_request"},
        MalformedCase{"FoldedHeader", "GET /api/v1/status HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", 400, "bad_request"},
        MalformedCase{"LengthNotANumber", "POST /api/v1/prompts HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400,
                      "bad_request"},
        MalformedCase{"NegativeLength", "POST /api/v1/prompts HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400,
                      "bad_request"},
        MalformedCase{"ConflictingLengths",
                      "POST /api/v1/prompts HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400,
                      "bad_request"},
        MalformedCase{"Chunked", "POST /api/v1/prompts HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501,
                      "not_implemented"},
        MalformedCase{"BadEscapeInPath", "GET /api/v1/transcriptions/%G1 HTTP/1.1\r\n\r\n", 400, "bad_request"},
        MalformedCase{"TruncatedEscapeInPath", "GET /api/v1/transcriptions/%4 HTTP/1.1\r\n\r\n", 400, "bad_request"},
        MalformedCase{"BadEscapeInQuery", "GET /api/v1/prompts?scope=%zz HTTP/1.1\r\n\r\n", 400, "bad_request"},
        MalformedCase{"HeadTooLarge",
                      "GET /api/v1/status HTTP/1.1\r\nX-Padding: " + std::string(20000, 'a') + "\r\n\r\n", 431,
                      "headers_too_large"},
        MalformedCase{"EndlessHead", "GET /api/v1/status HTTP/1.1\r\nX-Padding: " + std::string(40000, 'a'), 431,
                      "headers_too_large"}),
    testsupport::caseName);

TEST_F(HttpTransportTest, RefusesTooManyHeaderLines) {
    start();
    std::string request = "GET /api/v1/status HTTP/1.1\r\n";
    // The 120 lines total about 1.2 KB, far below the 20000-byte header of HeadTooLarge, and must
    // still be refused with 431.
    for (int i = 0; i < 120; ++i) request += "X-H" + std::to_string(i) + ": v\r\n";
    expectEnvelope(roundTrip(socketPath_, request + "\r\n"), 431, "headers_too_large");
}

TEST_F(HttpTransportTest, OversizedUploadGets413AfterTheClientFinishedWriting) {
    // Uploads over 1000 bytes are refused.
    start({{"PALAVOX_STANDIN_MAX_UPLOAD", "1000"}});
    RawConnection connection(socketPath_);
    ASSERT_TRUE(connection.connected());
    // The client writes its whole request before reading, like the real one: that must succeed.
    ASSERT_TRUE(connection.send(
        requestBytes("POST", "/api/v1/transcriptions", std::string(300000, 'x'), {{"X-Palavox-Filename", "big.wav"}})));
    // receiveAll reads until the server closes. The 413 envelope must arrive even though the
    // client only starts reading after writing all 300000 bytes.
    expectEnvelope(parseReply(connection.receiveAll()), 413, "payload_too_large");
}

TEST_F(HttpTransportTest, UploadAtTheLimitIsAccepted) {
    start({{"PALAVOX_STANDIN_MAX_UPLOAD", "1000"}});
    // A body of exactly the limit is accepted, so the limit is inclusive.
    EXPECT_EQ(upload("exact.wav", std::string(1000, 'x')).status, 202);
}

TEST_F(HttpTransportTest, OversizedJSONBodyGets413) {
    start();
    // 2 << 20 is 2097152 bytes of spaces. No upload limit is set here, and the JSON body is still
    // refused.
    Reply reply = sendRaw("POST", "/api/v1/prompts", std::string(2 << 20, ' '), {{"Content-Type", "application/json"}});
    expectEnvelope(reply, 413, "payload_too_large");
}

TEST_F(HttpTransportTest, AClientThatVanishesMidRequestHurtsNobody) {
    start();
    // One client stops inside the request line; the other announces a 50-byte body and sends only
    // four bytes of it.
    for (const std::string partial :
         {"GET /api/v1/sta", "POST /api/v1/prompts HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"ti"}) {
        RawConnection vanishing(socketPath_);
        ASSERT_TRUE(vanishing.connected());
        ASSERT_TRUE(vanishing.send(partial));
        vanishing.close();
    }
    EXPECT_EQ(get("/api/v1/status").status, 200);
    // Nothing of the half-sent prompt was created.
    EXPECT_EQ(get("/api/v1/prompts").bodyJSON()["prompts"].size(), 5u);
}

TEST_F(HttpTransportTest, ASlowClientDoesNotHoldUpOthers) {
    start();
    RawConnection slow(socketPath_);
    ASSERT_TRUE(slow.connected());
    // The slow client holds an unfinished request line open while another client is served in
    // full, so one connection's wait does not block the rest.
    ASSERT_TRUE(slow.send("GET /api/v1/sta"));
    Reply other = get("/api/v1/status");
    EXPECT_EQ(other.status, 200);
    // The slow client can still finish its request.
    ASSERT_TRUE(slow.send("tus HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(parseReply(slow.receiveAll()).status, 200);
}

// A client that stops sending part way through its request.
struct StalledRequest {
    const char* name;
    const char* sent;
};

class StalledRequestTest : public HttpTransportTest, public ::testing::WithParamInterface<StalledRequest> {};

TEST_P(StalledRequestTest, IsDroppedWith408) {
    // With a 100 ms idle limit, a request that stops arriving is answered with a 408 envelope.
    start({{"PALAVOX_STANDIN_IDLE_MS", "100"}});
    RawConnection stalled(socketPath_);
    ASSERT_TRUE(stalled.connected());
    ASSERT_TRUE(stalled.send(GetParam().sent));
    expectEnvelope(parseReply(stalled.receiveAll()), 408, "request_timeout");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledRequestTest,
    ::testing::Values(StalledRequest{"SilentAfterTheRequestLine", "GET /api/v1/status HTTP/1.1\r\n"},
                      StalledRequest{"BodyStopsArriving",
                                     "POST /api/v1/prompts HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"title\""}),
    testsupport::caseName);

TEST_F(HttpTransportTest, AConnectionWithoutAnyRequestIsClosedQuietly) {
    start({{"PALAVOX_STANDIN_IDLE_MS", "100"}});
    RawConnection idle(socketPath_);
    ASSERT_TRUE(idle.connected());
    // A connection that never sent a byte gets no 408; the server just closes it, so receiveAll
    // returns nothing.
    EXPECT_EQ(idle.receiveAll(), "");
}

TEST_F(HttpTransportTest, ServesManyClientsAtOnce) {
    start();
    constexpr std::size_t clients = 64;
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (std::size_t i = 0; i < clients; ++i) {
        connections.push_back(std::make_unique<RawConnection>(socketPath_));
        ASSERT_TRUE(connections.back()->connected()) << i;
    }
    // All requests are in flight before the first reply is read; half send their head in two parts.
    for (std::size_t i = 0; i < clients; ++i) {
        // Even-numbered clients ask for the transcription list and odd-numbered clients ask for
        // the status.
        std::string request = requestBytes("GET", i % 2 ? "/api/v1/status" : "/api/v1/transcriptions");
        // Clients whose index is a multiple of 3 send only the first 10 bytes. For i = 0 that is
        // "GET /api/v" and the rest follows in the next loop; the other clients send the whole
        // request.
        ASSERT_TRUE(connections[i]->send(std::string_view(request).substr(0, i % 3 ? request.size() : 10)));
    }
    // Steps by 3, the same indices whose requests were cut at 10 bytes.
    for (std::size_t i = 0; i < clients; i += 3) {
        std::string request = requestBytes("GET", i % 2 ? "/api/v1/status" : "/api/v1/transcriptions");
        ASSERT_TRUE(connections[i]->send(std::string_view(request).substr(10)));
    }
    // Replies are read in reverse order, so each later connection must be answered without the
    // earlier ones having been read.
    for (std::size_t i = clients; i-- > 0;) {
        Reply reply = parseReply(connections[i]->receiveAll());
        EXPECT_EQ(reply.status, 200) << i;
        // The body's key shows which route answered, matching the even/odd split above.
        EXPECT_TRUE(reply.bodyJSON().contains(i % 2 ? "apiVersion" : "transcriptions")) << i;
    }
}

TEST_F(HttpTransportTest, ServesClientsOnSeveralThreads) {
    start();
    std::vector<std::thread> threads;
    // Atomic because all eight threads increment it: 8 threads times 10 round trips must give 80
    // successes.
    std::atomic<int> succeeded{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (roundTrip(socketPath_, requestBytes("GET", "/api/v1/prompts")).status == 200) ++succeeded;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded.load(), 80);
}

}  // namespace
}  // namespace standintest
