// SPDX-License-Identifier: Apache-2.0
// The HTTP transport against a scripted peer: a Unix-domain server on its own thread that
// records the exact request bytes and answers with a scripted reply.

#include "PalavoxAPIClient/SocketLayer.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxAPIClient/UnixHTTPClient.h"
#include "support/ForeignServer.h"
#include "support/NamedCase.h"
#include "support/ScriptedHTTPPeer.h"
#include "support/TempFolder.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using PalavoxAPI::Bytes;
using PalavoxAPI::ClientError;
using PalavoxAPI::Headers;
using PalavoxAPI::UnixHTTPClient;
using testsupport::TempFolder;
using namespace testsupport::http;  // the scripted peer and its listener
using namespace std::chrono_literals;

namespace PalavoxAPI {
// gtest finds this overload by argument-dependent lookup when it prints a ClientError in a failed
// expectation. It prints the error's what() text instead of the object's raw bytes, so a mismatch
// in EXPECT_EQ(error, ...) shows both messages.
void PrintTo(const ClientError& error, std::ostream* out) { *out << error.what(); }
}  // namespace PalavoxAPI

// ---------------------------------------------------------------------------------------------
// Write observation: the client's writes go through send()/sendmsg(); these wrappers log each
// call made outside the peer's thread, so a test can tell how many writes a request took.

namespace {

// One logged write: the byte count the caller asked to send, which may be more than the call
// actually sent, and whether the descriptor had FD_CLOEXEC set when the call was made.
struct WriteRecord {
    std::size_t size = 0;
    // Stays false when fcntl fails, for example on a descriptor that is already closed, so such a
    // write fails the close-on-exec check.
    bool closeOnExec = false;
};

// Guards writeLog. The send and sendmsg wrappers append from whichever thread writes, and the test
// thread drains the log with takeWriteLog.
std::mutex writeLogMutex;
std::vector<WriteRecord> writeLog;

// Calls on the scripted peer's thread are skipped, so that the log holds only the client's writes.
// The descriptor flags are read before the lock is taken. A record is made whatever the write
// returned, so a failed write is counted too.
void logWrite(int fd, std::size_t size) {
    if (onPeerThread) return;
    const int fdFlags = ::fcntl(fd, F_GETFD);
    std::lock_guard lock(writeLogMutex);
    writeLog.push_back({size, fdFlags >= 0 && (fdFlags & FD_CLOEXEC) != 0});
}

// Swaps the log for an empty vector under the lock. Each call therefore returns only the writes
// made since the previous call. A test calls it once before its request to throw away writes left
// over from earlier tests.
std::vector<WriteRecord> takeWriteLog() {
    std::lock_guard lock(writeLogMutex);
    return std::exchange(writeLog, {});
}

// RTLD_NEXT finds the next definition of the symbol after this executable in lookup order, which
// is the libc function that the wrappers below stand in front of. The pointer is cast to the
// caller's function type.
template <typename F>
F nextSymbol(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Because this is defined with C linkage in the test binary, it takes the place of the libc send
// for the client's calls. The function-local static looks up the real function once, on the first
// call. Logging happens after the real call, so the record reflects a write that was already
// attempted.
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
    static const auto real = nextSymbol<ssize_t (*)(int, const void*, size_t, int)>("send");
    const ssize_t result = real(fd, data, size, flags);
    logWrite(fd, size);
    return result;
}

// The size is summed over every iovec entry before the call. For example, a head of 80 bytes and a
// body of 7 bytes sent in one sendmsg are logged as one write of 87 bytes.
extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static const auto real = nextSymbol<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
    std::size_t size = 0;
    for (std::size_t i = 0; i < message->msg_iovlen; ++i) size += message->msg_iov[i].iov_len;
    const ssize_t result = real(fd, message, flags);
    logWrite(fd, size);
    return result;
}

// Connects refused for a full backlog, made outside the peer's thread: a peer that accepts late
// waits for the client to have met a full backlog at least once.
std::atomic<int> refusedConnects{0};

// A non-blocking connect to a Unix-domain socket whose backlog is full fails with EAGAIN; only
// such failures, made outside the peer's thread, are counted. errno is saved and put back around
// the increment, so the caller still sees the original EAGAIN.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
    static const auto real = nextSymbol<int (*)(int, const struct sockaddr*, socklen_t)>("connect");
    const int result = real(fd, address, length);
    if (result != 0 && errno == EAGAIN && !onPeerThread) {
        const int err = errno;
        ++refusedConnects;
        errno = err;
    }
    return result;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// Runs one coroutine on a fresh io_context; fails instead of hanging when it does not finish.
template <typename T>
T runBounded(asio::awaitable<T> operation, std::chrono::seconds bound = 10s) {
    // Each call gets a fresh io_context, so no work left over from another test can run here.
    // run_for returns once the bound has passed, even if the coroutine is still suspended.
    asio::io_context context;
    // Only the completion handler sets this. If run_for stops at the bound first, it stays false
    // and the call throws below.
    bool done = false;
    std::exception_ptr failure;
    std::optional<T> value;
    // The handler receives an exception_ptr and a value. The value is kept only when no exception
    // was passed, and the handler records the outcome in locals that runBounded reads after
    // run_for returns.
    asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error, T result) {
        done = true;
        failure = error;
        if (!error) value = std::move(result);
    });
    // With the default bound the coroutine has 10 seconds. A client time-out longer than that
    // shows up as "the request did not finish", not as a ClientError.
    context.run_for(bound);
    // This is a std::runtime_error, not a ClientError. failureOf lets it pass through, so a hang
    // fails the test instead of counting as the failure a test expected.
    if (!done) throw std::runtime_error("the request did not finish");
    if (failure) std::rethrow_exception(failure);
    // At this point the handler ran without an exception, so value has been set.
    return std::move(*value);
}

// These convert between the body byte vector and a string, byte for byte, including NUL and high
// bytes.
std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The ClientError a request fails with; fails the test when it succeeds.
ClientError failureOf(std::function<asio::awaitable<HTTPResult>()> request, std::chrono::seconds bound = 10s) {
    // Only ClientError is caught. Any other exception, such as the time-out from runBounded,
    // propagates and fails the test.
    try {
        runBounded(request(), bound);
    } catch (const ClientError& error) {
        return error;
    }
    // ADD_FAILURE is non-fatal, so the caller keeps running. The placeholder error it returns then
    // also fails the caller's comparison against the expected error.
    ADD_FAILURE() << "the request succeeded";
    return ClientError::connectionFailed("<no failure>");
}

// This is the smallest complete reply: a status line and Content-Length 0. The client can finish
// the exchange without waiting for any body.
const std::string emptyOK = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// These are the fixed lines every request starts with, in this order. The caller appends its own
// header lines and the blank line. For example, fixedHead("GET /x HTTP/1.1", 0) gives the request
// line, then "Host: localhost", "Connection: close" and "Content-Length: 0", each ending in CRLF.
std::string fixedHead(const std::string& requestLine, std::size_t length) {
    return requestLine + "\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
           "\r\n";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The request on the wire

struct RequestCase {
    std::string name;
    // Takes the client by const reference and starts one request on it. The returned awaitable is
    // run by runBounded.
    std::function<asio::awaitable<HTTPResult>(const UnixHTTPClient&)> call;
    // The exact bytes the peer must record for the one connection, head and body together.
    std::string expectedRequest;
    // For example, {head.size(), 7} means the head went out in one write and a 7-byte body in a
    // second one.
    std::vector<std::size_t> expectedWrites;  // sizes of the writes, in order
};

class RequestOnTheWire : public testing::TestWithParam<RequestCase> {};

// Checks three things for each case: the bytes on the wire, the number and sizes of the client's
// writes, and that every written descriptor is close-on-exec. The reply is always emptyOK.
TEST_P(RequestOnTheWire, IsWrittenExactlyAndInAsManyWritesAsExpected) {
    const RequestCase& c = GetParam();
    ScriptedPeer peer(Script{{emptyOK}});
    const UnixHTTPClient client{peer.path(), 10.0};
    // Throws away writes logged before this point, such as those of earlier tests, so the
    // comparison below sees only this request's writes.
    takeWriteLog();

    const HTTPResult result = runBounded(c.call(client));

    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(result.body.empty());
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], c.expectedRequest);
    // Every record must show close-on-exec. The sizes are collected in order and compared as a
    // whole, so an extra or split write changes the vector.
    std::vector<std::size_t> sizes;
    for (const WriteRecord& record : takeWriteLog()) {
        sizes.push_back(record.size);
        EXPECT_TRUE(record.closeOnExec) << "a child process could inherit the socket";
    }
    EXPECT_EQ(sizes, c.expectedWrites);
    // Exactly one connection is expected, and the client must have closed its end of it.
    EXPECT_THAT(peer.clientClosed(), testing::ElementsAre(true));
}

namespace {

// Builds a case for any of the four methods that take a path, headers and a body, passed in as a
// member pointer. The expected request is the fixed head with Content-Length 7, the caller's
// Content-Type, a blank line, and then the 7-byte JSON body in a second write.
RequestCase withBody(std::string name, std::string method,
                     asio::awaitable<HTTPResult> (UnixHTTPClient::*call)(std::string, Headers, Bytes) const) {
    const std::string head = fixedHead(method + " /api/v1/x HTTP/1.1", 7) + "Content-Type: application/json\r\n\r\n";
    return {std::move(name),
            [call](const UnixHTTPClient& client) {
                // The member pointer is captured by value, so the lambda stays usable after
                // withBody has returned.
                return (client.*call)("/api/v1/x", {{"Content-Type", "application/json"}}, bytes("{\"a\":1}"));
            },
            head + "{\"a\":1}",
            {head.size(), 7}};
}

// Builds the expected head of a request without a body: the fixed lines with Content-Length 0,
// then the caller's lines, then the blank line. The cases expect such a request to go out as a
// single write of exactly this size.
std::string headOnly(const std::string& requestLine, const std::string& callerLines = "") {
    return fixedHead(requestLine, 0) + callerLines + "\r\n";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestOnTheWire,
    testing::Values(
        RequestCase{"GetStatus",
                    [](const UnixHTTPClient& c) { return c.get("/api/v1/status"); },
                    "GET /api/v1/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
                    {headOnly("GET /api/v1/status HTTP/1.1").size()}},
        RequestCase{"EmptyBodyIsOneWrite",
                    [](const UnixHTTPClient& c) { return c.post("/api/v1/x", {}, {}); },
                    headOnly("POST /api/v1/x HTTP/1.1"),
                    {headOnly("POST /api/v1/x HTTP/1.1").size()}},
        withBody("Post", "POST", &UnixHTTPClient::post), withBody("Put", "PUT", &UnixHTTPClient::put),
        withBody("Patch", "PATCH", &UnixHTTPClient::patch), withBody("Delete", "DELETE", &UnixHTTPClient::del),
        RequestCase{"CallerHeadersSortedByName",
                    [](const UnixHTTPClient& c) {
                        // The headers are given out of order; the expected head lists them sorted
                        // by name, Content-Type first, then X-A, then X-B.
                        return c.post("/p", {{"X-B", "2"}, {"Content-Type", "text/plain"}, {"X-A", "1"}}, {});
                    },
                    headOnly("POST /p HTTP/1.1", "Content-Type: text/plain\r\nX-A: 1\r\nX-B: 2\r\n"),
                    {headOnly("POST /p HTTP/1.1", "Content-Type: text/plain\r\nX-A: 1\r\nX-B: 2\r\n").size()}},
        RequestCase{"CapitalsSortBeforeLowerCase",
                    [](const UnixHTTPClient& c) {
                        // The sort compares plain bytes, not names folded to one case. 'Z' is 0x5A
                        // and 'a' is 0x61, so "Z: 2" comes before "a: 1".
                        return c.del("/p", {{"a", "1"}, {"Z", "2"}}, {});
                    },
                    headOnly("DELETE /p HTTP/1.1", "Z: 2\r\na: 1\r\n"),
                    {headOnly("DELETE /p HTTP/1.1", "Z: 2\r\na: 1\r\n").size()}},
        RequestCase{"CallerContentLengthAndHostAreExtraLines",
                    [](const UnixHTTPClient& c) {
                        // Caller headers named Host and Content-Length are not merged with the
                        // fixed ones. They appear as extra sorted lines after the fixed lines, and
                        // the fixed "Content-Length: 0" stays in place.
                        return c.put("/p", {{"Host", "example.org"}, {"Content-Length", "99"}}, {});
                    },
                    headOnly("PUT /p HTTP/1.1", "Content-Length: 99\r\nHost: example.org\r\n"),
                    {headOnly("PUT /p HTTP/1.1", "Content-Length: 99\r\nHost: example.org\r\n").size()}},
        RequestCase{
            "TextsGoOutUnchanged",
            [](const UnixHTTPClient& c) {
                // The non-ASCII bytes, percent escapes, the colon inside the value and the
                // surrounding spaces are all sent as given. Each header line is the name, ": ",
                // and then the value, so the value's two leading spaces make three spaces after
                // the colon.
                return c.patch("/api/v1/t?q=caf\xC3\xA9&x=%20", {{"x-Name", "  na\xC3\xAFve: a  "}}, {});
            },
            headOnly("PATCH /api/v1/t?q=caf\xC3\xA9&x=%20 HTTP/1.1", "x-Name:   na\xC3\xAFve: a  \r\n"),
            {headOnly("PATCH /api/v1/t?q=caf\xC3\xA9&x=%20 HTTP/1.1", "x-Name:   na\xC3\xAFve: a  \r\n").size()}}),
    [](const testing::TestParamInfo<RequestCase>& testInfo) { return testInfo.param.name; });

// A 300000-byte body must reach the peer whole and in order, after the usual head, however many
// writes that takes.
TEST(UnixHTTPClient, LargeBodyArrivesWhole) {
    std::string body(300000, '\0');
    // i * 7 wraps modulo 256, so neighbouring bytes differ. A duplicated or reordered piece would
    // therefore change the recorded request.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    ScriptedPeer peer(Script{{emptyOK}});
    const UnixHTTPClient client{peer.path(), 10.0};

    runBounded(client.post("/upload", {{"Content-Type", "audio/wav"}}, bytes(body)));

    const std::string head = fixedHead("POST /upload HTTP/1.1", body.size()) + "Content-Type: audio/wav\r\n\r\n";
    EXPECT_EQ(peer.requests().at(0), head + body);
}

// ---------------------------------------------------------------------------------------------
// Bodies streamed from a file

namespace {

// An unnamed temporary file holding `content`, open for reading and writing.
class BodyFile {
  public:
    // mkstemp creates and opens the file, and unlink removes its name at once. The data stays
    // reachable through fd_ until the destructor closes it. After the write, the file position
    // sits at the end of the content.
    explicit BodyFile(const std::string& content) {
        std::string path = (std::filesystem::temp_directory_path() / "httpbody-XXXXXX").string();
        fd_ = ::mkstemp(path.data());
        if (fd_ < 0) throw std::runtime_error("mkstemp failed");
        ::unlink(path.c_str());
        // A short write counts as a failure, because the tests depend on the file holding exactly
        // `content`.
        if (::write(fd_, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            throw std::runtime_error("write failed");
        }
    }
    ~BodyFile() { ::close(fd_); }
    // Copying is deleted so that only one object ever closes fd_.
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Bytes that differ from their neighbours, so a piece sent twice or out of order shows.
std::string patternedBody(std::size_t size) {
    // i * 7 on its own repeats every 256 bytes, since 7 and 256 share no factor. Adding i / 251
    // shifts the pattern every 251 bytes, so a piece that lands 256 bytes off from where it
    // belongs still shows up as different bytes.
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return body;
}

// This is the head the upload tests expect: the fixed lines with the announced length, then the
// one caller header, then the blank line.
std::string uploadHead(std::uint64_t length) {
    return fixedHead("POST /upload HTTP/1.1", length) + "X-Palavox-Filename: a.wav\r\n\r\n";
}

// The FileReadError a request fails with, or "<no failure>".
std::string fileBodyFailureOf(std::function<asio::awaitable<HTTPResult>()> request) {
    // Returns the FileReadError's text. Other exceptions are turned into text with a prefix, so a
    // comparison against an expected message fails and shows what happened instead. A request that
    // succeeds gives "<no failure>".
    try {
        runBounded(request());
    } catch (const PalavoxAPI::FileReadError& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("other failure: ") + other.what();
    }
    return "<no failure>";
}

const std::string gotShorter = "The file got shorter while it was being uploaded; the upload was stopped.";
const std::string gotLonger = "The file got longer while it was being uploaded; the upload was stopped.";

}  // namespace

// File bodies go out in pieces of this size here: the boundaries are then a few bytes apart.
constexpr std::size_t smallPiece = 16;

struct FileBodyCase {
    std::size_t pieceBytes;
    std::size_t size;
};

class FileBodyOnTheWire : public testing::TestWithParam<FileBodyCase> {};

// lseek moves the file position to the end before the upload. If the client read through the
// shared position, it would read nothing, so the expectations below require reads at explicit
// offsets.
TEST_P(FileBodyOnTheWire, IsTheRequestThatTheBytesWouldMake) {
    const std::string content = patternedBody(GetParam().size);
    const BodyFile file(content);
    ::lseek(file.fd(), 0, SEEK_END);
    // There are two scripts, one for each connection: the first answers postFile and the second
    // answers post.
    ScriptedPeer peer(std::vector<Script>{Script{{emptyOK}}, Script{{emptyOK}}});
    const UnixHTTPClient client{.socketPath = peer.path(), .fileBodyPieceBytes = GetParam().pieceBytes};
    const Headers headers{{"X-Palavox-Filename", "a.wav"}};

    // postFile takes the descriptor and the length to announce. The same bytes are then sent from
    // memory with post, for comparison.
    EXPECT_EQ(runBounded(client.postFile("/upload", headers, {file.fd(), content.size()})).status, 200);
    EXPECT_EQ(runBounded(client.post("/upload", headers, bytes(content))).status, 200);

    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.requests()[0], uploadHead(content.size()) + content);
    // A body read from the file and the same body held in memory must give identical requests.
    EXPECT_EQ(peer.requests()[0], peer.requests()[1]);
    EXPECT_THAT(peer.clientClosed(), testing::ElementsAre(true, true));
    EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), static_cast<off_t>(content.size())) << "the position is not used";
}

// Builds names such as "Piece16Size17" from the piece size and the file size.
std::string fileBodyCaseName(const testing::TestParamInfo<FileBodyCase>& testInfo) {
    return "Piece" + std::to_string(testInfo.param.pieceBytes) + "Size" + std::to_string(testInfo.param.size);
}

// Around the piece size, and the held-back last byte.
INSTANTIATE_TEST_SUITE_P(Sizes, FileBodyOnTheWire,
                         testing::Values(FileBodyCase{smallPiece, 0}, FileBodyCase{smallPiece, 1},
                                         FileBodyCase{smallPiece, 2}, FileBodyCase{smallPiece, smallPiece - 1},
                                         FileBodyCase{smallPiece, smallPiece}, FileBodyCase{smallPiece, smallPiece + 1},
                                         FileBodyCase{smallPiece, smallPiece + 2},
                                         FileBodyCase{smallPiece, 3 * smallPiece + 7}),
                         fileBodyCaseName);

// The piece size the client uses, over several pieces.
INSTANTIATE_TEST_SUITE_P(FullSize, FileBodyOnTheWire,
                         testing::Values(FileBodyCase{UnixHTTPClient{}.fileBodyPieceBytes,
                                                      3 * UnixHTTPClient{}.fileBodyPieceBytes + 7}),
                         fileBodyCaseName);

struct LengthMismatchCase {
    std::string name;
    // The number of bytes the file really holds.
    std::size_t actual;
    // The length passed to postFile, which goes out as Content-Length.
    std::uint64_t announced;
    std::string message;
    // How many body bytes the peer should have received before the client stopped.
    std::size_t bodyBytesSent;
};

class FileOfAnotherLength : public testing::TestWithParam<LengthMismatchCase> {};

// The upload must fail with the given message, and the peer must have received only what was sent
// before the mismatch was found.
TEST_P(FileOfAnotherLength, IsCutOffBeforeTheBodyIsWhole) {
    const LengthMismatchCase& c = GetParam();
    const std::string content = patternedBody(c.actual);
    const BodyFile file(content);
    ScriptedPeer peer(Script{{emptyOK}});
    const UnixHTTPClient client{.socketPath = peer.path(), .fileBodyPieceBytes = smallPiece};

    EXPECT_EQ(fileBodyFailureOf([&] {
                  return client.postFile("/upload", {{"X-Palavox-Filename", "a.wav"}}, {file.fd(), c.announced});
              }),
              c.message);

    ASSERT_EQ(peer.requests().size(), 1u);
    // With an announced length of 0 and a file that holds a byte, the peer records nothing at all:
    // no head is sent. Otherwise the head carries the announced length and is followed by the
    // first bodyBytesSent bytes of the file.
    const std::string expected = c.announced == 0 ? "" : uploadHead(c.announced) + content.substr(0, c.bodyBytesSent);
    EXPECT_EQ(peer.requests()[0], expected);
}

// In the "Longer" cases the peer gets one byte fewer than announced. For example, with 11 bytes in
// the file and 10 announced, 9 body bytes arrive: the last announced byte is held back until the
// client knows the file ends there. In the "Shorter" cases every byte the file holds is sent
// before the failure.
INSTANTIATE_TEST_SUITE_P(Cases, FileOfAnotherLength,
                         testing::Values(LengthMismatchCase{"Shorter", 5, 10, gotShorter, 5},
                                         LengthMismatchCase{"ShorterByTheLastByte", 9, 10, gotShorter, 9},
                                         LengthMismatchCase{"LongerByOneByte", 11, 10, gotLonger, 9},
                                         LengthMismatchCase{"Longer", 100, 10, gotLonger, 9},
                                         LengthMismatchCase{"EmptyButAnnouncedOne", 0, 1, gotShorter, 0},
                                         LengthMismatchCase{"AnnouncedEmptyButHoldsBytes", 1, 0, gotLonger, 0},
                                         LengthMismatchCase{"ShorterAfterSeveralPieces", 3 * smallPiece + 5,
                                                            3 * smallPiece + 9, gotShorter, 3 * smallPiece + 5},
                                         LengthMismatchCase{"LongerAfterSeveralPieces", 3 * smallPiece + 9,
                                                            3 * smallPiece + 5, gotLonger, 3 * smallPiece + 4}),
                         [](const testing::TestParamInfo<LengthMismatchCase>& testInfo) {
                             return testInfo.param.name;
                         });

namespace {

// Accepts one connection, reads the head and the first body byte, runs `change`, then reads until
// the client closes. Returns the number of body bytes received; 0 when the client was done
// without connecting.
std::size_t receiveWhileChanging(Listener& listener, const std::function<void()>& change,
                                 const std::atomic<bool>& clientDone) {
    // Marks this thread so that the write and connect wrappers ignore its calls.
    onPeerThread = true;
    if (!waitReadable(listener.fd(), clientDone)) return 0;
    // The accepted socket is opened close-on-exec.
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    std::string received;
    std::vector<char> chunk(64 * 1024);
    bool changed = false;
    for (;;) {
        if (!waitReadable(fd, clientDone)) break;
        // Until the change has been made, the peer reads one byte at a time. That way the change
        // happens just after the first body byte arrives, not after one large read has already
        // taken in more. After the change it reads 64 KiB at a time.
        const ssize_t n = ::read(fd, chunk.data(), changed ? chunk.size() : 1);
        if (n <= 0) break;
        received.append(chunk.data(), static_cast<std::size_t>(n));
        const std::size_t headEnd = received.find("\r\n\r\n");
        // The head is complete and at least one byte follows the blank line, so the first body
        // byte has arrived.
        if (!changed && headEnd != std::string::npos && received.size() > headEnd + 4) {
            change();
            changed = true;
        }
    }
    ::close(fd);
    const std::size_t headEnd = received.find("\r\n\r\n");
    // The count is everything after the head's four-byte blank-line terminator. For example, 100
    // bytes received with "\r\n\r\n" starting at offset 60 give 100 - 60 - 4 = 36 body bytes.
    return headEnd == std::string::npos ? 0 : received.size() - headEnd - 4;
}

}  // namespace

// A file of `size` bytes, sent in pieces of `pieceBytes`, changed by `change` (given the file's
// descriptor) once the peer has the first body byte: the upload fails with `failure`, the peer
// having received `bodyBytesSent` body bytes.
void expectChangedFileStopsTheUpload(std::size_t pieceBytes, std::size_t size, const std::function<void(int)>& change,
                                     const std::string& failure, std::size_t bodyBytesSent) {
    // The file is filled with 'm' bytes, because only the amount that arrives is checked here, not
    // the content.
    const BodyFile file(std::string(size, 'm'));
    Listener listener;
    std::size_t bodyBytes = 0;
    std::atomic<bool> clientDone = false;
    // The peer runs on its own thread. bodyBytes is written there and read only after join, so no
    // lock is needed.
    std::thread peer([&] { bodyBytes = receiveWhileChanging(listener, [&] { change(file.fd()); }, clientDone); });
    const UnixHTTPClient client{.socketPath = listener.path(), .fileBodyPieceBytes = pieceBytes};

    EXPECT_EQ(fileBodyFailureOf([&] { return client.postFile("/upload", {}, {file.fd(), size}); }), failure);
    // Setting this lets the peer stop waiting once the client has given up, so join does not
    // block.
    clientDone = true;
    peer.join();
    EXPECT_EQ(bodyBytes, bodyBytesSent);
}

// The file cut to `truncatedTo`.
void expectShrinkingFileStopsTheUpload(std::size_t pieceBytes, std::size_t size, std::size_t truncatedTo) {
    // The file is cut to truncatedTo while the upload is running. Every byte before the cut still
    // arrives, so the peer counts exactly truncatedTo body bytes.
    expectChangedFileStopsTheUpload(
        pieceBytes, size, [&](int fd) { EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(truncatedTo)), 0); },
        gotShorter, truncatedTo);
}

// Four bytes written past the end instead.
void expectGrowingFileStopsBeforeItsLastByte(std::size_t pieceBytes, std::size_t size) {
    // Four bytes are written just past the announced end. The client has to fail before it sends
    // the last announced byte, so the peer gets size - 1 body bytes.
    expectChangedFileStopsTheUpload(
        pieceBytes, size, [&](int fd) { EXPECT_EQ(::pwrite(fd, "more", 4, static_cast<off_t>(size)), 4); }, gotLonger,
        size - 1);
}

// While the peer holds the upload, the client has read at most what its socket's send buffer takes
// (its payload stays below one and a half times the buffer's size) and one piece more: a change
// twice that far into the file comes before the client reads there.
std::size_t beyondTheClientsReach(std::size_t pieceBytes) {
    // The default SO_SNDBUF of a fresh Unix stream socket is used as the estimate for the client's
    // sockets.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int sendBuffer = 0;
    socklen_t length = sizeof sendBuffer;
    const int got = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length);
    ::close(fd);
    if (got != 0) throw std::runtime_error("no send buffer size");
    // For example, with a send buffer of 212992 bytes and a piece of 4096 bytes, this returns 2 *
    // (212992 + 4096) = 434176.
    return 2 * (static_cast<std::size_t>(sendBuffer) + pieceBytes);
}

// A small piece, so that one upload spans many pieces.
constexpr std::size_t uploadPiece = 4096;

TEST(UnixHTTPClient, AFileThatShrinksWhileSentStopsTheUpload) {
    const std::size_t reach = beyondTheClientsReach(uploadPiece);
    // The file is twice the reach long and is cut at the reach. The client cannot have read that
    // far when the change happens, so it must notice the shorter file.
    expectShrinkingFileStopsTheUpload(uploadPiece, 2 * reach, reach);
}

TEST(UnixHTTPClient, AFileThatGrowsWhileSentStopsBeforeItsLastByte) {
    // The file is as long as the reach. The growth past its end happens before the client reads
    // near the end, so the client must see the extra bytes.
    expectGrowingFileStopsBeforeItsLastByte(uploadPiece, beyondTheClientsReach(uploadPiece));
}

// At the client's own piece size.
TEST(UnixHTTPClientFullSize, AFileThatShrinksWhileSentStopsTheUpload) {
    // A 32 MiB file is cut at 4 MiB, using the client's default piece size.
    expectShrinkingFileStopsTheUpload(UnixHTTPClient{}.fileBodyPieceBytes, 32u << 20, 4u << 20);
}

TEST(UnixHTTPClientFullSize, AFileThatGrowsWhileSentStopsBeforeItsLastByte) {
    expectGrowingFileStopsBeforeItsLastByte(UnixHTTPClient{}.fileBodyPieceBytes, 32u << 20);
}

// Reading from a directory descriptor fails with EISDIR. The error text must carry the system's
// words for it.
TEST(UnixHTTPClient, AFileBodyThatCannotBeReadFailsWithTheSystemsWords) {
    // The directory is opened read-only and close-on-exec, so it gives a valid descriptor that
    // cannot be read as a file.
    const int directory = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    ScriptedPeer peer(Script{{emptyOK}});
    const UnixHTTPClient client{peer.path(), 10.0};

    EXPECT_EQ(fileBodyFailureOf([&] {
                  return client.postFile("/upload", {}, {directory, 10});
              }),
              "Could not read the file being uploaded: Is a directory");
    ::close(directory);
    // The head announcing 10 bytes has already gone out when the read fails, so the peer records
    // the head and no body.
    EXPECT_EQ(peer.requests().at(0), fixedHead("POST /upload HTTP/1.1", 10) + "\r\n");
}

// ---------------------------------------------------------------------------------------------
// Refused before connecting

struct UnsafeCase {
    std::string name;
    std::string path;
    Headers headers;
};

class UnsafeTexts : public testing::TestWithParam<UnsafeCase> {};

// The listener never accepts. If no connection is pending, the client never connected, so the
// refusal happened before any byte could reach a server.
TEST_P(UnsafeTexts, AreRefusedBeforeAnythingReachesTheApplication) {
    Listener listener;
    const UnixHTTPClient client{listener.path(), 10.0};
    const UnsafeCase& c = GetParam();

    const ClientError error = failureOf([&] { return client.post(c.path, c.headers, bytes("body")); });

    // Unsafe texts are reported as connectionFailed, not as a separate kind of error.
    EXPECT_EQ(error.kind(), ClientError::Case::connectionFailed);
    EXPECT_FALSE(listener.hasPendingConnection());
}

// Each case puts a CR, an LF or a NUL into the path, a header name or a header value. The
// std::string constructors that take a length keep the NUL byte, which the const char* constructor
// would stop at.
INSTANTIATE_TEST_SUITE_P(Cases, UnsafeTexts,
                         testing::Values(UnsafeCase{"LineBreakInPath", "/a\r\nX-Injected: 1", {}},
                                         UnsafeCase{"LineFeedInPath", "/a\nb", {}},
                                         UnsafeCase{"CarriageReturnInPath", "/a\rb", {}},
                                         UnsafeCase{"NulInPath", std::string("/a\0b", 4), {}},
                                         UnsafeCase{"LineBreakInHeaderValue", "/a", {{"X-A", "one\r\nX-Injected: 1"}}},
                                         UnsafeCase{"LineFeedInHeaderName", "/a", {{"X\nA", "1"}}},
                                         UnsafeCase{"NulInHeaderValue", "/a", {{"X-A", std::string("1\0", 2)}}}),
                         [](const testing::TestParamInfo<UnsafeCase>& testInfo) { return testInfo.param.name; });

// ---------------------------------------------------------------------------------------------
// Replies

struct ReplyCase {
    std::string name;
    // The reply is sent as these pieces, in order.
    std::vector<std::string> reply;
    std::int64_t status;
    std::string body;
};

class Replies : public testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, GiveStatusAndBody) {
    const ReplyCase& c = GetParam();
    ScriptedPeer peer(Script{c.reply, true, true});
    const UnixHTTPClient client{peer.path(), 10.0};

    const HTTPResult result = runBounded(client.get("/api/v1/status"));

    // The status is a signed 64-bit number, so the cases can check values outside the usual HTTP
    // range.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(text(result.body), c.body);
    EXPECT_THAT(peer.clientClosed(), testing::ElementsAre(true));
}

namespace {

// Builds a reply with a 200 status line, the given header lines, a blank line and then the sent
// bytes. The expected body shows how much of what was sent the client keeps: for example, "hello"
// with Content-Length 3 gives "hel".
ReplyCase lengthCase(std::string name, std::string headerLines, std::string sent, std::string expected) {
    return {std::move(name), {"HTTP/1.1 200 OK\r\n" + headerLines + "\r\n" + sent}, 200, std::move(expected)};
}

// Cycles through 'a' to 'z', so patterned(28) is the alphabet followed by "ab".
std::string patterned(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

}  // namespace

// The status is the first space-separated word after the version, read as a signed 64-bit integer.
// Runs of spaces, leading spaces and an optional sign are accepted, and "2 00 x" gives 2. The last
// three cases show that lines may end with a lone LF and that a reply arriving one byte at a time
// parses the same way.
INSTANTIATE_TEST_SUITE_P(
    StatusLine, Replies,
    testing::Values(ReplyCase{"WithReason", {"HTTP/1.1 200 OK\r\n\r\n"}, 200, ""},
                    ReplyCase{"WithoutReason", {"HTTP/1.1 404\r\n\r\n"}, 404, ""},
                    ReplyCase{"DoubledSpaces", {"HTTP/1.1  503  Service  Unavailable\r\n\r\n"}, 503, ""},
                    ReplyCase{"LeadingSpaces", {"   HTTP/1.1 201 Created\r\n\r\n"}, 201, ""},
                    ReplyCase{"TrailingSpace", {"HTTP/1.1 204 \r\n\r\n"}, 204, ""},
                    ReplyCase{"PlusSign", {"HTTP/1.1 +7 Odd\r\n\r\n"}, 7, ""},
                    ReplyCase{"MinusSign", {"HTTP/1.1 -12 Odd\r\n\r\n"}, -12, ""},
                    ReplyCase{"AnyNumber", {"HTTP/1.1 999999 Odd\r\n\r\n"}, 999999, ""},
                    ReplyCase{"Largest", {"HTTP/1.1 9223372036854775807\r\n\r\n"}, INT64_MAX, ""},
                    ReplyCase{"Smallest", {"HTTP/1.1 -9223372036854775808\r\n\r\n"}, INT64_MIN, ""},
                    ReplyCase{"ReasonWithDigits", {"HTTP/1.1 2 00 x\r\n\r\n"}, 2, ""},
                    ReplyCase{"LoneLineFeeds", {"HTTP/1.1 200 OK\nContent-Length: 2\n\nhi"}, 200, "hi"},
                    ReplyCase{"MixedLineEnds", {"HTTP/1.1 200 OK\r\nContent-Length: 2\n\r\nhi"}, 200, "hi"},
                    ReplyCase{"OneByteAtATime", inPieces("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 1), 200,
                              "hello"}),
    [](const testing::TestParamInfo<ReplyCase>& testInfo) { return testInfo.param.name; });

// These expectations describe Content-Length handling. The name matches in any case; spaces, tabs
// and the given non-ASCII spaces around the name and the number are trimmed, but a vertical tab or
// a stray CR is not. A value that does not parse as a non-negative 64-bit number gives an empty
// body. A later Content-Length line replaces an earlier one, except that a line with nothing after
// the colon is skipped. Chunked bodies are kept as raw bytes.
INSTANTIATE_TEST_SUITE_P(
    Headers, Replies,
    testing::Values(
        lengthCase("Plain", "Content-Length: 5\r\n", "hello", "hello"),
        lengthCase("MixedCaseSpacesAroundColonAndNumber", "cOnTeNt-LeNgTh :  5  \r\n", "hello", "hello"),
        lengthCase("TabsAroundNumber", "Content-Length:\t5\t\r\n", "hello", "hello"),
        lengthCase("UnicodeSpacesAroundNumber",
                   "Content-Length:\xC2\xA0\xE3\x80\x80"
                   "5\xE2\x80\x89\r\n",
                   "hello", "hello"),
        lengthCase("UnicodeSpaceAroundName",
                   "\xE2\x80\x80"
                   "Content-Length\xC2\xA0: 5\r\n",
                   "hello", "hello"),
        lengthCase("VerticalTabIsNotTrimmed",
                   "Content-Length: \x0b"
                   "5\r\n",
                   "hello", ""),
        lengthCase("LeadingColonsSkipped", "::Content-Length: 5\r\n", "hello", "hello"),
        lengthCase("PlusSign", "Content-Length: +5\r\n", "hello", "hello"),
        lengthCase("NotANumber", "Content-Length: five\r\n", "hello", ""),
        lengthCase("Negative", "Content-Length: -5\r\n", "hello", ""),
        lengthCase("Zero", "Content-Length: 0\r\n", "hello", ""),
        lengthCase("ColonInValue", "Content-Length: 3:4\r\n", "hello", ""),
        lengthCase("TooLargeForInt64", "Content-Length: 9223372036854775808\r\n", "hello", ""),
        lengthCase("NothingAfterColonIsIgnored", "Content-Length: 3\r\nContent-Length:\r\n", "hello", "hel"),
        lengthCase("OnlySpacesAfterColonGiveZero", "Content-Length: 3\r\nContent-Length:   \r\n", "hello", ""),
        lengthCase("LastOneWins", "Content-Length: 2\r\nContent-Length: 4\r\n", "hello", "hell"),
        lengthCase("BadLastOneGivesZero", "Content-Length: 4\r\nContent-Length: x\r\n", "hello", ""),
        lengthCase("TrailingCarriageReturnIsNotTrimmed", "Content-Length: 5\r\r\n", "hello", ""),
        lengthCase("NoContentLength", "Content-Type: text/plain\r\n", "hello", ""),
        lengthCase("OtherNamesIgnored", "Content-Length-X: 5\r\nX-Content-Length: 5\r\nNoColon\r\n", "hello", ""),
        lengthCase("ChunkedIsNotDecoded", "Transfer-Encoding: chunked\r\nContent-Length: 8\r\n", "3\r\nabc\r\n",
                   "3\r\nabc\r\n"),
        lengthCase("ExtraBytesAfterBodyIgnored", "Content-Length: 3\r\n", "hello", "hel"),
        lengthCase("InvalidUTF8InOtherHeader", "X-Junk: \xff\xfe\r\nContent-Length: 2\r\n", "hi", "hi"),
        lengthCase("BinaryBody", "Content-Length: 4\r\n", std::string("\0\xff\r\n", 4), std::string("\0\xff\r\n", 4))),
    [](const testing::TestParamInfo<ReplyCase>& testInfo) { return testInfo.param.name; });

// A 200000-byte body sent in pieces of 70001 bytes crosses several read boundaries. In "Drips" the
// head itself is split into 3-byte pieces as well.
INSTANTIATE_TEST_SUITE_P(
    Body, Replies,
    testing::Values(ReplyCase{"LargerThanOneChunk",
                              [] {
                                  // The head goes out as its own piece, ahead of the body pieces.
                                  std::vector<std::string> pieces{"HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n"};
                                  for (auto& piece : inPieces(patterned(200000), 70001)) pieces.push_back(piece);
                                  return pieces;
                              }(),
                              200, patterned(200000)},
                    ReplyCase{"Drips", inPieces("HTTP/1.1 200 OK\r\nContent-Length: 26\r\n\r\n" + patterned(26), 3),
                              200, patterned(26)}),
    [](const testing::TestParamInfo<ReplyCase>& testInfo) { return testInfo.param.name; });

// ---------------------------------------------------------------------------------------------
// Failures while reading the reply

struct FailingReplyCase {
    std::string name;
    std::vector<std::string> reply;
    // The text expected inside connectionFailed. It also decides whether the peer closes early;
    // see the test below.
    std::string message;  // of connectionFailed
    // Defaults to the client's own limit, so only the ReplyLimit cases change it.
    std::size_t maxReplyBodyBytes = UnixHTTPClient{}.maxReplyBodyBytes;
};

class FailingReplies : public testing::TestWithParam<FailingReplyCase> {};

TEST_P(FailingReplies, FailWithConnectionFailedAndCloseTheSocket) {
    const FailingReplyCase& c = GetParam();
    // The peer closes right after its reply when the client is expected to wait for more.
    const bool peerCloses = c.message == "disconnected";
    // Cases expecting "disconnected" need the peer to close the connection. All other cases keep
    // the peer open, so the client's failure comes from its own check and not from the peer going
    // away.
    ScriptedPeer peer(Script{c.reply, true, false, !peerCloses});
    const UnixHTTPClient client{.socketPath = peer.path(), .maxReplyBodyBytes = c.maxReplyBodyBytes};

    const ClientError error = failureOf([&] { return client.get("/api/v1/status"); });

    // The error kind and its message must both match.
    EXPECT_EQ(error, ClientError::connectionFailed(c.message));
    // Who closed first is checked only when the peer held the connection open, because otherwise
    // the peer's own close decides the outcome.
    if (!peerCloses) {
        EXPECT_THAT(peer.clientClosed(), testing::ElementsAre(true));
    }
}

// The message quotes the status line with only its final LF and one CR removed, as the
// "OnlyOneCarriageReturnRemoved" case shows. A tab does not separate words, and a number beyond
// the 64-bit range is rejected. The last three cases show that bytes which are not valid UTF-8 do
// not appear unchanged in the quoted text.
INSTANTIATE_TEST_SUITE_P(
    MalformedStatusLine, FailingReplies,
    testing::Values(
        FailingReplyCase{"WordForNumber", {"HTTP/1.1 OK 200\r\n\r\n"}, "malformed status line: HTTP/1.1 OK 200"},
        FailingReplyCase{"OneWord", {"HTTP/1.1\r\n\r\n"}, "malformed status line: HTTP/1.1"},
        FailingReplyCase{"OneWordAndSpaces", {"  HTTP/1.1   \r\n\r\n"}, "malformed status line:   HTTP/1.1   "},
        FailingReplyCase{"Empty", {"\r\n\r\n"}, "malformed status line: "},
        FailingReplyCase{"SignOnly", {"HTTP/1.1 + OK\r\n"}, "malformed status line: HTTP/1.1 + OK"},
        FailingReplyCase{"DoubleSign", {"HTTP/1.1 +-1 OK\r\n"}, "malformed status line: HTTP/1.1 +-1 OK"},
        FailingReplyCase{"TrailingLetter", {"HTTP/1.1 20a OK\r\n"}, "malformed status line: HTTP/1.1 20a OK"},
        FailingReplyCase{"TabIsNoSeparator", {"HTTP/1.1\t200\tOK\r\n"}, "malformed status line: HTTP/1.1\t200\tOK"},
        FailingReplyCase{
            "TooLarge", {"HTTP/1.1 9223372036854775808\r\n"}, "malformed status line: HTTP/1.1 9223372036854775808"},
        FailingReplyCase{
            "OnlyOneCarriageReturnRemoved", {"HTTP/1.1 200\r\r\n\r\n"}, "malformed status line: HTTP/1.1 200\r"},
        FailingReplyCase{"InvalidUTF8BecomesReplacement",
                         {"HTTP/1.1 \xff\xfe OK\r\n"},
                         "malformed status line: HTTP/1.1 \xEF\xBF\xBD\xEF\xBF\xBD OK"},
        FailingReplyCase{"TruncatedSequenceIsOneReplacement",
                         {"HTTP/1.1 \xE2\x82 \xF0\x9F\x98 x\r\n"},
                         "malformed status line: HTTP/1.1 \xEF\xBF\xBD \xEF\xBF\xBD x"},
        FailingReplyCase{"SurrogateAndOverlongAreReplaced",
                         {"HTTP/1.1 \xED\xA0\x80 \xC0\xAF\r\n"},
                         "malformed status line: HTTP/1.1 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
                         "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<FailingReplyCase>& testInfo) { return testInfo.param.name; });

// Builds `count` lines of the form "X-Filler: <i>", each ending in CRLF.
std::string manyHeaderLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Filler: " + std::to_string(i) + "\r\n";
    return lines;
}

// A peer that never ends a line or the head must not make the client grow without bound.
INSTANTIATE_TEST_SUITE_P(OversizedHead, FailingReplies,
                         testing::Values(FailingReplyCase{"EndlessStatusLine",
                                                          {"HTTP/1.1 200 " + std::string(64 * 1024, 'x')},
                                                          "reply line longer than 65536 bytes"},
                                         FailingReplyCase{"EndlessHeaderLine",
                                                          {"HTTP/1.1 200 OK\r\nX-Long: " + std::string(64 * 1024, 'x')},
                                                          "reply line longer than 65536 bytes"},
                                         FailingReplyCase{"TooManyHeaderLines",
                                                          {"HTTP/1.1 200 OK\r\n" + manyHeaderLines(257)},
                                                          "more than 256 reply header lines"}),
                         [](const testing::TestParamInfo<FailingReplyCase>& testInfo) { return testInfo.param.name; });

// A small reply limit: the body just within it arrives whole, one byte past it fails however it
// comes, and a peer that announces more than any record needs and keeps sending must not fill
// memory.
constexpr std::size_t smallReplyLimit = 1000;

// The message the client gives for a body over smallReplyLimit.
const std::string pastTheLimit = "reply body longer than 1000 bytes";

// 1001 bytes fail whether they arrive in one piece or in 7-byte drips. "EndlessBody" announces
// 4294967296 bytes but sends only 4000; with a limit of 1000 it must fail once the body is over
// the limit, not wait for the rest.
INSTANTIATE_TEST_SUITE_P(
    ReplyLimit, FailingReplies,
    testing::Values(FailingReplyCase{"OneByteOverInOnePiece",
                                     {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + patterned(1001)},
                                     pastTheLimit,
                                     smallReplyLimit},
                    FailingReplyCase{"OneByteOverInDrips",
                                     inPieces("HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + patterned(1001), 7),
                                     pastTheLimit, smallReplyLimit},
                    FailingReplyCase{"EndlessBody",
                                     {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", patterned(4000)},
                                     pastTheLimit,
                                     smallReplyLimit}),
    [](const testing::TestParamInfo<FailingReplyCase>& testInfo) { return testInfo.param.name; });

// A body of exactly 1000 bytes under a limit of 1000 is accepted, so the limit includes its own
// value.
TEST(UnixHTTPClient, BodyAtTheReplyLimitArrivesWhole) {
    const std::string body = patterned(smallReplyLimit);
    ScriptedPeer peer(Script{{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + body}});
    const UnixHTTPClient client{.socketPath = peer.path(), .maxReplyBodyBytes = smallReplyLimit};

    EXPECT_EQ(text(runBounded(client.get("/api/v1/status")).body), body);
}

TEST(UnixHTTPClientFullSize, BodyPastTheReplyLimitFails) {
    // A peer that announces more than any record needs and keeps sending must not fill memory.
    // The reply is built once and moved into the peer: the test itself holds one copy.
    Script script{.reply = {"HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n"}, .awaitClientClose = false};
    // One byte past the 256 MiB default limit (268435456 bytes), built in place in the reply
    // vector.
    script.reply.emplace_back(256 * 1024 * 1024 + 1, 'x');
    ScriptedPeer peer(std::move(script));
    const UnixHTTPClient client{peer.path(), 10.0};
    // Only a guard against a hang: moving 256 MiB takes a while on a loaded machine.
    const ClientError error = failureOf([&] { return client.get("/api/v1/status"); }, 300s);
    EXPECT_EQ(error, ClientError::connectionFailed("reply body longer than 268435456 bytes"));
}

// The status line is 13 bytes of "HTTP/1.1 200 " plus 65522 'x' bytes, which makes 65535 bytes, or
// 65536 with its CR. Add 255 filler lines and the Content-Length line, and there are exactly 256
// header lines. Both sit right at the limits that the OversizedHead cases go one past.
TEST(UnixHTTPClient, LongestAllowedHeadIsRead) {
    ScriptedPeer peer(Script{{"HTTP/1.1 200 " + std::string(64 * 1024 - 14, 'x') + "\r\n" + manyHeaderLines(255) +
                              "Content-Length: 2\r\n\r\nok"},
                             true,
                             false,
                             false});
    const UnixHTTPClient client{peer.path(), 10.0};
    const HTTPResult result = runBounded(client.get("/api/v1/status"));
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(std::string(result.body.begin(), result.body.end()), "ok");
}

// All of these cases use the default reply limit. "HugeAnnouncedLength" announces
// 4611686018427387904 bytes and sends 4. The expected result is "disconnected", not a limit
// failure, so an announced length by itself does not trip the limit.
INSTANTIATE_TEST_SUITE_P(
    PeerClosesEarly, FailingReplies,
    testing::Values(FailingReplyCase{"BeforeStatusLine", {}, "disconnected"},
                    FailingReplyCase{"InsideStatusLine", {"HTTP/1.1 200 OK"}, "disconnected"},
                    FailingReplyCase{"InsideHeaders", {"HTTP/1.1 200 OK\r\nContent-Len"}, "disconnected"},
                    FailingReplyCase{"BeforeEmptyLine", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"}, "disconnected"},
                    FailingReplyCase{
                        "InsideBody", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"}, "disconnected"},
                    FailingReplyCase{"HugeAnnouncedLength",
                                     {"HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\nabcd"},
                                     "disconnected"}),
    [](const testing::TestParamInfo<FailingReplyCase>& testInfo) { return testInfo.param.name; });

// The reply has no Content-Length, so the body is empty. "body bytes" follows as a second piece on
// the still-open connection; the client must not wait for the stream to end.
TEST(UnixHTTPClient, DoesNotReadPastHeadersWithoutContentLength) {
    // The peer keeps the connection open; reading on to the end of the stream would wait for it.
    ScriptedPeer peer(Script{{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", "body bytes"}});
    const UnixHTTPClient client{peer.path(), 10.0};

    const HTTPResult result = runBounded(client.get("/api/v1/status"));

    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(result.body.empty());
    EXPECT_THAT(peer.clientClosed(), testing::ElementsAre(true));
}

// Each upload writes 8 MiB to a peer that does not read it. The write fails with EPIPE, errno 32,
// and must come back as a connectionFailed error.
TEST(UnixHTTPClient, WriteToAPeerThatHasGoneFailsWithoutASignal) {
    // SIGPIPE keeps its default action here: only the per-write suppression protects the process.
    const BodyFile file(std::string(8 * 1024 * 1024, 'x'));
    const std::vector<std::function<asio::awaitable<HTTPResult>(const UnixHTTPClient&)>> uploads = {
        [](const UnixHTTPClient& client) { return client.post("/upload", {}, Bytes(8 * 1024 * 1024, 'x')); },
        [&file](const UnixHTTPClient& client) {
            return client.postFile("/upload", {}, {file.fd(), 8 * 1024 * 1024});
        },
    };
    // One request with a memory body and one with a file body, each against its own peer.
    for (const auto& upload : uploads) {
        ScriptedPeer peer(Script{{}, false, false, false});
        const UnixHTTPClient client{peer.path(), 10.0};

        const ClientError error = failureOf([&] { return upload(client); });

        EXPECT_EQ(error, ClientError::connectionFailed(R"(failed(type: "Write", errno: 32, message: "Broken pipe"))"));
    }
}

// ---------------------------------------------------------------------------------------------
// Connecting

TEST(UnixHTTPClient, MissingSocketFileFailsAtOnce) {
    // The socket path "s" inside the new folder is never created, so connect fails at once with
    // ENOENT.
    TempFolder folder;
    // A time-out far beyond the bounded run: waiting for it would fail the test.
    const UnixHTTPClient client{(folder / "s").string(), 1000.0};

    const ClientError error = failureOf([&] { return client.get("/api/v1/status"); });

    EXPECT_EQ(error, ClientError::connectionFailed(
                         R"(failed(type: "Connect", errno: 2, message: "No such file or directory"))"));
}

// A user id that the user database does not know.
uid_t userWithoutEntry() {
    // The search starts at 50000 plus the process id modulo 10000, so parallel test runs tend to
    // start at different ids. For example, process 12345 starts at 52345 and counts up until
    // getpwuid finds no entry.
    uid_t user = 50000 + static_cast<uid_t>(::getpid() % 10000);
    while (::getpwuid(user) != nullptr) ++user;
    return user;
}

// A server of another user than the caller and root: refused before a byte reaches it, whoever
// made the socket first in a shared folder.
using testsupport::operator<<;

struct ForeignOwnerCase {
    std::string name;
    std::function<uid_t()> uid;
};

class ForeignOwner : public testing::TestWithParam<ForeignOwnerCase> {};

// The server belongs to another user and the client must refuse it with untrustedServer. The
// expectations also require exactly one connection with zero bytes: the client connects, and the
// owner check on that connection comes before any write.
TEST_P(ForeignOwner, IsRefusedBeforeAByteIsSent) {
    const uid_t uid = GetParam().uid();
    TempFolder folder;
    const auto foreign = testsupport::serveAsAnotherUser(folder, uid);
    // The helper gives a skip reason when the environment cannot run a server as another user.
    if (!foreign.skip.empty()) GTEST_SKIP() << foreign.skip;
    ASSERT_TRUE(foreign.server) << foreign.failure;
    const std::filesystem::path& socket = foreign.socket;
    testsupport::ForeignServer& server = *foreign.server;
    const UnixHTTPClient client{socket.string(), 1000.0};

    const ClientError error = failureOf([&] {
        return client.post("/api/v1/transcriptions", {{"X-A", "b"}}, Bytes{'s', 'e', 'c', 'r', 'e', 't'});
    });

    EXPECT_EQ(error, ClientError::untrustedServer(testsupport::refusalOf(socket, uid)));
    const auto traffic = server.stop();
    // One connection, so the refusal happened after connecting.
    EXPECT_EQ(traffic.connections, 1u);
    // No bytes, so neither the head nor the "secret" body was sent.
    EXPECT_EQ(traffic.bytes, 0u);
}

// One case uses a user id the user database knows; the other uses one found by userWithoutEntry.
INSTANTIATE_TEST_SUITE_P(Users, ForeignOwner,
                         testing::Values(ForeignOwnerCase{"KnownToTheUserDatabase", [] { return uid_t{65534}; }},
                                         ForeignOwnerCase{"UnknownToTheUserDatabase", &userWithoutEntry}),
                         testsupport::caseName);

// Root serves what the system itself runs: another user's palavox talks to it as to its own.
TEST(UnixHTTPClient, AServerOfRootIsTrustedByAnotherUser) {
    // Only root can make a socket that another user can reach and then switch a child process to
    // that user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket to another user";
    ScriptedPeer peer({Script{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}});
    const std::filesystem::path socket = peer.path();
    // Mode 0711 on the folder lets other users pass through it to the socket, and 0777 on the
    // socket lets them connect.
    ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);
    constexpr uid_t user = 65534;
    // These values are the child's exit codes and carry its outcome back to the parent.
    enum Outcome { answered, refused, unreachable, otherFailure, cannotChangeUser };

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group ids are set before the user ids, because once the user ids change the process
        // can no longer change its groups. _exit ends the child without running the parent's test
        // teardown or exit handlers.
        if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(cannotChangeUser);
        try {
            const UnixHTTPClient client{socket.string(), 10.0};
            ::_exit(text(runBounded(client.get("/api/v1/status")).body) == "ok" ? answered : otherFailure);
        } catch (const ClientError& error) {
            // errno 13 is EACCES. That counts as "cannot reach the socket" and leads to a skip,
            // not a failure.
            if (error.kind() == ClientError::Case::untrustedServer) ::_exit(refused);
            ::_exit(error.text().find("errno: 13,") != std::string::npos ? unreachable : otherFailure);
        } catch (...) {
            ::_exit(otherFailure);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A signal or crash in the child fails the test here, before its exit code is read.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == unreachable) {
        GTEST_SKIP() << "user " << user << " cannot reach " << socket << " (a private temporary folder?)";
    }
    EXPECT_EQ(WEXITSTATUS(status), answered);
}

TEST(UnixHTTPClient, SocketWithNobodyListeningIsRefused) {
    // The socket is bound but not listening, so connect fails with ECONNREFUSED, errno 111.
    Listener bound(false);
    const UnixHTTPClient client{bound.path(), 1000.0};

    const ClientError error = failureOf([&] { return client.get("/api/v1/status"); });

    EXPECT_EQ(error,
              ClientError::connectionFailed(R"(failed(type: "Connect", errno: 111, message: "Connection refused"))"));
}

TEST(UnixHTTPClient, PeerThatNeverAcceptsTimesOut) {
    // The filler connection below fills the backlog. The client's connect cannot complete, so the
    // 0.2-second time-out must end the request.
    Listener listener(true, 0);
    const int filler = listener.connectRaw();  // fills the backlog of one
    const UnixHTTPClient client{listener.path(), 0.2};

    const ClientError error = failureOf([&] { return client.get("/api/v1/status"); });

    // The time-out is reported as connectionFailed, with the time-out's own description inside.
    EXPECT_EQ(error, ClientError::connectionFailed(
                         R"(timeout(message: "Task timed out before completion. Timeout: 0.2 seconds."))"));
    ::close(filler);
}

// The peer accepts only after the client has met a full backlog at least once, which shows in
// refusedConnects rising above its value at the start. The client must keep trying within its
// 8-second time-out.
TEST(UnixHTTPClient, PeerThatAcceptsLateIsServedWithinTheTimeout) {
    Listener listener(true, 0);
    const int filler = listener.connectRaw();
    const int refusedBefore = refusedConnects.load();
    ScriptedPeer peer({Script{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}}, &listener, 1,
                      [&] { return refusedConnects.load() > refusedBefore; });
    const UnixHTTPClient client{listener.path(), 8.0};

    const HTTPResult result = runBounded(client.get("/api/v1/status"));

    EXPECT_EQ(text(result.body), "ok");
    // The request that finally gets through is the normal one, unchanged by the earlier refused
    // attempts.
    EXPECT_EQ(peer.requests().at(0), headOnly("GET /api/v1/status HTTP/1.1"));
    ::close(filler);
}

TEST(UnixHTTPClient, PathTooLongForAnAddressIsUnsupported) {
    // A path of "/tmp/" plus 200 characters is longer than the path field of sockaddr_un can hold,
    // so no address can be built from it.
    const UnixHTTPClient client{"/tmp/" + std::string(200, 'a'), 10.0};

    const ClientError error = failureOf([&] { return client.get("/api/v1/status"); });

    EXPECT_EQ(error, ClientError::connectionFailed("unsupportedAddress"));
}

// ---------------------------------------------------------------------------------------------
// Value semantics

TEST(UnixHTTPClient, IsUsableAgainAfterAFailure) {
    // The first connection answers with a line that is not a status line. The second answers
    // normally, so the same client object must work again after the failure.
    ScriptedPeer peer({Script{{"garbage\r\n"}}, Script{{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"}}});
    const UnixHTTPClient client{peer.path(), 10.0};

    EXPECT_EQ(failureOf([&] { return client.get("/a"); }),
              ClientError::connectionFailed("malformed status line: garbage"));
    EXPECT_EQ(text(runBounded(client.get("/b")).body), "x");
    EXPECT_THAT(peer.clientClosed(), testing::ElementsAre(true, true));
}

TEST(UnixHTTPClient, RunsSeveralExchangesAtOnce) {
    const Script answer{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}};
    ScriptedPeer peer({answer, answer, answer});
    const UnixHTTPClient client{peer.path(), 10.0};

    asio::io_context context;
    std::vector<std::string> bodies;
    for (const char* path : {"/1", "/2", "/3"}) {
        // A temporary copy of the client: the exchange must not depend on it staying alive.
        asio::co_spawn(context, UnixHTTPClient(client).get(path), [&](std::exception_ptr error, HTTPResult result) {
            bodies.push_back(error ? "failed" : text(result.body));
        });
    }
    // All three exchanges run together on one context. Each handler appends the body it got, or
    // "failed".
    context.run_for(10s);

    EXPECT_THAT(bodies, testing::ElementsAre("ok", "ok", "ok"));
    // The exchanges can reach the peer in any order, so the requests are compared without regard
    // to order.
    EXPECT_THAT(peer.requests(), testing::UnorderedElementsAre(headOnly("GET /1 HTTP/1.1"), headOnly("GET /2 HTTP/1.1"),
                                                               headOnly("GET /3 HTTP/1.1")));
}

// ---------------------------------------------------------------------------------------------
// SIGPIPE and descriptions

TEST(InstallSIGPIPEProtection, IgnoresSIGPIPEAndCanBeCalledAgain) {
    // The current SIGPIPE disposition is saved and then set to default, and is restored at the
    // end. The test starts from a known state without changing it for other tests.
    struct sigaction saved {};
    ::sigaction(SIGPIPE, nullptr, &saved);
    std::signal(SIGPIPE, SIG_DFL);

    PalavoxAPI::installSIGPIPEProtection();
    // Calling it a second time must leave SIGPIPE ignored, not fail or undo the first call.
    PalavoxAPI::installSIGPIPEProtection();

    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(SocketErrorDescription, NamesTheOperationErrnoAndSystemText) {
    using PalavoxAPI::socketlayer::SocketError;
    // errno 111 is described with the system's text for it, "Connection refused".
    EXPECT_EQ(SocketError::failed("Connect", 111).description(),
              R"(failed(type: "Connect", errno: 111, message: "Connection refused"))");
    EXPECT_EQ(SocketError::timeout(10.0).description(),
              R"(timeout(message: "Task timed out before completion. Timeout: 10.0 seconds."))");
    EXPECT_EQ(SocketError::disconnected().description(), "disconnected");
}

class SecondsText : public testing::TestWithParam<std::pair<double, std::string>> {};

TEST_P(SecondsText, HasAtLeastOneFractionalDigit) {
    // Whole numbers keep one fractional digit, as 10.0 gives "10.0". Other values keep their own
    // digits, as 0.25 gives "0.25". Very small or very large values use an exponent with at least
    // two digits, as 1e-5 gives "1e-05".
    EXPECT_EQ(PalavoxAPI::socketlayer::formatSeconds(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondsText,
                         testing::Values(std::pair{10.0, "10.0"}, std::pair{0.0, "0.0"}, std::pair{1.0, "1.0"},
                                         std::pair{0.25, "0.25"}, std::pair{0.1, "0.1"}, std::pair{15.5, "15.5"},
                                         std::pair{123456.789, "123456.789"}, std::pair{1e-5, "1e-05"},
                                         std::pair{1e16, "1e+16"}));
