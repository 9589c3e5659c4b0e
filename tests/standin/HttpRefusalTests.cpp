// SPDX-License-Identifier: Apache-2.0
// The stand-in's defences, in-process: the exact reply to each request it refuses, the bound on
// its connections, and the end of its accept loop.

#include "FailingSyscalls.h"
#include "StandinHarness.h"
#include "api/DeveloperAPI.h"
#include "api/Fixture.h"
#include "http/HttpServer.h"
#include "http/SocketFile.h"
#include "support/NamedCase.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <atomic>
#include <future>
#include <thread>

namespace standintest {
namespace {

using standin::http::maxHeadBytes;
using testsupport::TempFolder;
using testsupport::operator<<;

// The Developer API, counting the request heads it has been shown.
class CountingAPI : public standin::http::Handler {
  public:
    explicit CountingAPI(asio::io_context& io) : api_(io, standin::Config{}, standin::loadLibrary(std::nullopt)) {}
    standin::http::BodyPolicy bodyPolicy(const standin::http::Request& head) override {
        ++heads;
        return api_.bodyPolicy(head);
    }
    standin::http::Response handle(standin::http::Request& request) override {
        ++handled;
        return api_.handle(request);
    }
    std::atomic<int> heads{0};
    std::atomic<int> handled{0};

  private:
    standin::DeveloperAPI api_;
};

// The Developer API served on a socket in a fresh folder by a thread of its own, until the end of
// the test.
class ServedAPI {
  public:
    explicit ServedAPI(standin::http::ServerLimits limits = {.idleTimeout = 60s}) {
        auto listening = standin::http::ListeningSocket::open(socketPath);
        server_.emplace(io_, listening.release(), api, limits);
        asio::co_spawn(io_, server_->run(), [this](std::exception_ptr) { runEnded_.set_value(); });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ServedAPI() {
        asio::post(io_, [this] { io_.stop(); });
        thread_.join();
    }
    ServedAPI(const ServedAPI&) = delete;
    ServedAPI& operator=(const ServedAPI&) = delete;

    // Closes the listening socket, as a stop signal does.
    void stop() {
        asio::post(io_, [this] { server_->stop(); });
    }
    std::future<void> runEnded() { return runEnded_.get_future(); }

    TempFolder folder;
    const std::string socketPath = folder.path().string() + "/api.sock";

  private:
    asio::io_context io_{1};

  public:
    CountingAPI api{io_};

  private:
    std::optional<standin::http::Server> server_;
    std::promise<void> runEnded_;
    std::thread thread_;
};

// Every byte of an error reply: status line, headers, and the envelope.
std::string errorReply(const std::string& statusLine, const std::string& code, const std::string& message) {
    const std::string body = R"({"code":")" + code + R"(","error":")" + message + R"("})";
    return "HTTP/1.1 " + statusLine +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The smallest request that shows one refusal, and the reply to it.
struct Refusal {
    std::string name;
    std::string request;
    std::string reply;
};

const std::string statusLine = "GET /api/v1/status HTTP/1.1\r\n";
const std::string badRequest = "400 Bad Request";

// The reply to a malformed request.
std::string badRequestReply(const std::string& message) { return errorReply(badRequest, "bad_request", message); }

class RefusalTest : public ::testing::TestWithParam<Refusal> {
  protected:
    static void SetUpTestSuite() { served_ = new ServedAPI(); }
    static void TearDownTestSuite() {
        delete served_;
        served_ = nullptr;
    }
    static ServedAPI* served_;
};

ServedAPI* RefusalTest::served_ = nullptr;

TEST_P(RefusalTest, GetsExactlyItsReply) {
    RawConnection connection(served_->socketPath);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(GetParam().request));
    EXPECT_EQ(connection.receiveAll(), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusalTest,
    ::testing::Values(
        Refusal{"MethodNotAToken", "G(T /api/v1/status HTTP/1.1\r\n\r\n", badRequestReply("Malformed request method")},
        Refusal{"TargetNotAbsolute", "GET api/v1/status HTTP/1.1\r\n\r\n", badRequestReply("Malformed request target")},
        Refusal{"TargetWithAControlByte", "GET /api/v1/st\x01tus HTTP/1.1\r\n\r\n",
                badRequestReply("Malformed request target")},
        Refusal{
            "OtherVersion", "GET /api/v1/status HTTP/2.0\r\n\r\n",
            errorReply("505 HTTP Version Not Supported", "http_version_not_supported", "Only HTTP/1.1 is supported")},
        Refusal{"FoldedHeader", statusLine + "X-A: 1\r\n 2\r\n\r\n",
                badRequestReply("Folded header lines are not accepted")},
        Refusal{"HeaderWithoutAColon", statusLine + "X-A 1\r\n\r\n", badRequestReply("Malformed header line")},
        Refusal{"ControlByteInAHeader", statusLine + "X-A: \x1b[2J\r\n\r\n",
                badRequestReply("Control character in a header value")},
        Refusal{"LengthEmpty", statusLine + "Content-Length: \r\n\r\n", badRequestReply("Malformed Content-Length")},
        Refusal{"LengthOver64Bits", statusLine + "Content-Length: 99999999999999999999\r\n\r\n",
                badRequestReply("Malformed Content-Length")},
        Refusal{"LengthsThatDiffer", statusLine + "Content-Length: 0\r\nContent-Length: 1\r\n\r\n",
                badRequestReply("Conflicting Content-Length headers")},
        Refusal{"ChunkedBody", statusLine + "Transfer-Encoding: chunked\r\n\r\n",
                errorReply("501 Not Implemented", "not_implemented",
                           "Transfer-Encoding is not supported; send a Content-Length")},
        Refusal{"BadEscapeInThePath", "GET /api/v1/transcriptions/%G1 HTTP/1.1\r\n\r\n",
                badRequestReply("Malformed percent-encoding in the path")},
        Refusal{"TruncatedEscapeInThePath", "GET /api/v1/transcriptions/%4 HTTP/1.1\r\n\r\n",
                badRequestReply("Malformed percent-encoding in the path")},
        Refusal{"BadEscapeInTheQuery", "GET /api/v1/prompts?scope=%zz HTTP/1.1\r\n\r\n",
                badRequestReply("Malformed percent-encoding in the query")},
        Refusal{"HeadTooLarge", statusLine + "X-Padding: " + std::string(maxHeadBytes, 'a') + "\r\n\r\n",
                errorReply("431 Request Header Fields Too Large", "headers_too_large", "Request head too large")},
        Refusal{"EndlessEmptyLines", std::string(maxHeadBytes + 2, '\n'),
                errorReply("431 Request Header Fields Too Large", "headers_too_large", "Request head too large")}),
    testsupport::caseName);

// A request after empty lines is served: a client may end its previous request with a spare line
// break.
TEST_F(RefusalTest, EmptyLinesBeforeTheRequestLineAreSkipped) {
    for (const std::string lead : {"\r\n", "\r\n\r\n", "\n\n\n", "\r\n\n"}) {
        SCOPED_TRACE(testing::PrintToString(lead));
        const Reply reply = roundTrip(served_->socketPath, lead + statusLine + "\r\n");
        EXPECT_EQ(reply.status, 200) << reply.raw;
        EXPECT_EQ(reply.bodyJSON().value("apiVersion", ""), "v1") << reply.raw;
    }
}

// Beyond the bound the server hangs up on a new connection at once, and the ones it serves are
// not disturbed; one that ends frees its place.
TEST(ConnectionBoundTest, NewConnectionsBeyondTheBoundAreClosedUnanswered) {
    ServedAPI served({.idleTimeout = 60s, .maxConnections = 2});
    const std::string body = R"({"caseSensitive":true})";
    const std::string request = requestBytes("PUT", "/api/v1/replacements/settings", body);
    const std::string head = request.substr(0, request.size() - body.size());
    RawConnection first(served.socketPath);
    RawConnection second(served.socketPath);
    ASSERT_TRUE(first.connected() && second.connected());
    ASSERT_TRUE(first.send(head));
    ASSERT_TRUE(second.send(head));
    // Both are counted once their heads have been read: wait for that, within a bound.
    for (int i = 0; i < 4000 && served.api.heads < 2; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(served.api.heads, 2);

    RawConnection third(served.socketPath);
    ASSERT_TRUE(third.connected());
    third.send(requestBytes("GET", "/api/v1/status"));
    EXPECT_EQ(third.receiveAll(), "");
    EXPECT_EQ(served.api.heads, 2);

    ASSERT_TRUE(first.send(body));
    EXPECT_EQ(parseReply(first.receiveAll()).status, 200);
    // The place is free once the server has ended that connection: bounded retries until it has.
    int status = 0;
    for (int attempt = 0; attempt < 2000 && status != 200; ++attempt) {
        status = roundTrip(served.socketPath, requestBytes("GET", "/api/v1/status")).status;
        if (status != 200) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(second.send(body));
    EXPECT_EQ(parseReply(second.receiveAll()).status, 200);
}

// A stop signal closes the listening socket: the accept loop ends, and nobody new is taken.
TEST(ServerStopTest, EndsTheAcceptLoop) {
    ServedAPI served;
    auto ended = served.runEnded();
    served.stop();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    RawConnection late(served.socketPath);
    if (late.connected()) {
        late.send(requestBytes("GET", "/api/v1/status"));
        EXPECT_EQ(late.receiveAll(), "");
    }
}

// A client that holds its body back for "100 Continue" but reads nothing more gets no body read
// for it: the connection ends at once instead of waiting for bytes that will not come.
TEST(ContinueTest, AClientThatCannotReadTheInterimReplyIsLeft) {
    ServedAPI served;
    RawConnection connection(served.socketPath);
    ASSERT_TRUE(connection.connected());
    ASSERT_EQ(::shutdown(connection.descriptor(), SHUT_RD), 0);
    ASSERT_TRUE(
        connection.send("PUT /api/v1/replacements/settings HTTP/1.1\r\nContent-Length: 22\r\n"
                        "Expect: 100-continue\r\n\r\n"));
    // Hung up once the server has closed its end too (our reading is shut already): bounded.
    pollfd ended{connection.descriptor(), 0, 0};
    ASSERT_EQ(::poll(&ended, 1, 20'000), 1);
    EXPECT_NE(ended.revents & POLLHUP, 0) << ended.revents;
    EXPECT_EQ(served.api.heads, 1);
    EXPECT_EQ(served.api.handled, 0);
}

struct AcceptFailureCase {
    std::string name;
    int error;
    standin::http::AcceptFailure next;
};

class AcceptFailureTest : public ::testing::TestWithParam<AcceptFailureCase> {};

TEST_P(AcceptFailureTest, DecidesTheNextTry) {
    EXPECT_EQ(standin::http::afterAcceptFailure(GetParam().error), GetParam().next);
}

using standin::http::AcceptFailure;

INSTANTIATE_TEST_SUITE_P(Errors, AcceptFailureTest,
                         ::testing::Values(AcceptFailureCase{"Interrupted", EINTR, AcceptFailure::retry},
                                           AcceptFailureCase{"ClientGaveUp", ECONNABORTED, AcceptFailure::retry},
                                           AcceptFailureCase{"NoDescriptorLeft", EMFILE, AcceptFailure::pause},
                                           AcceptFailureCase{"NoneInTheSystem", ENFILE, AcceptFailure::pause},
                                           AcceptFailureCase{"NoBuffers", ENOBUFS, AcceptFailure::pause},
                                           AcceptFailureCase{"NoMemory", ENOMEM, AcceptFailure::pause},
                                           AcceptFailureCase{"NothingPending", EAGAIN, AcceptFailure::wait},
                                           AcceptFailureCase{"Other", EPROTO, AcceptFailure::wait}),
                         testsupport::caseName);

// A server in this (child) process with one client connected, run until `done` says so or the
// bound has passed; what `done` last said.
std::string serveInChild(const std::vector<FailingCall>& failing,
                         const std::function<std::optional<std::string>(RawConnection&)>& done) {
    return inChild([&]() -> std::string {
        TempFolder folder;
        const std::string socketPath = folder.path().string() + "/api.sock";
        asio::io_context io(1);
        CountingAPI api(io);
        standin::http::Server server(io, standin::http::ListeningSocket::open(socketPath).release(), api,
                                     {.idleTimeout = 60s});
        bool runEnded = false;
        asio::co_spawn(io, server.run(), [&](std::exception_ptr) { runEnded = true; });
        RawConnection client(socketPath);
        if (!client.connected() || !client.send(requestBytes("GET", "/api/v1/status"))) return "no client";
        if (auto problem = failFromNowOn(failing)) return *problem;
        std::optional<std::string> said;
        for (int i = 0; i < 1000 && !(said = done(client)); ++i) io.run_for(10ms);
        if (runEnded) return "the server stopped";
        return said.value_or("nothing happened");
    });
}

// What a client has been sent so far, without waiting: nothing yet, or all of it once the server
// has closed.
std::optional<std::string> closedWith(RawConnection& client) {
    std::string received;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(client.descriptor(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            received.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return "closed after " + std::to_string(received.size()) + " bytes";
        return std::nullopt;
    }
}

// Out of descriptors, the server pauses and keeps the connection waiting, and keeps listening.
TEST(AcceptFailureTest, OutOfDescriptorsTheServerWaitsAndGoesOn) {
#ifndef __x86_64__
    GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    int rounds = 0;
    EXPECT_EQ(serveInChild({{SYS_accept4, EMFILE, {}}},
                           [&](RawConnection& client) -> std::optional<std::string> {
                               if (auto closed = closedWith(client)) return closed;
                               // Some rounds of pauses, then the verdict: still waiting.
                               if (++rounds < 20) return std::nullopt;
                               return "waiting";
                           }),
              "waiting");
}

// A connection that cannot be watched for reading is closed unanswered, and the server goes on.
TEST(AcceptFailureTest, AConnectionTheReactorCannotTakeIsClosed) {
#ifndef __x86_64__
    GTEST_SKIP() << "the filter is written for x86-64 system calls";
#endif
    EXPECT_EQ(serveInChild({{SYS_epoll_ctl, ENOMEM, {}}}, closedWith), "closed after 0 bytes");
}

TEST(PeerTest, ADescriptorThatIsNoSocketIsNoPeerOfOurs) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_FALSE(standin::http::peerIsSameUser(ends[0]));
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace standintest
