// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/APIClient.h"

#include "support/NamedCase.h"
#include "support/RunSync.h"
#include "support/ScriptedHTTPPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace PalavoxAPI;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// ---------------------------------------------------------------------------------------------
// A scripted application: accepts one connection on a private Unix socket, records the request
// and answers with a fixed reply, then closes the connection.

using testsupport::http::RecordedRequest;
using testsupport::http::Script;
using testsupport::http::ScriptedPeer;

// reply builds a minimal HTTP/1.1 response whose Content-Length is the body size in bytes. The
// reason phrase is arbitrary, so the client has to go by the status number alone. reply(204, "")
// gives "HTTP/1.1 204 Whatever\r\nContent-Length: 0\r\n\r\n".
std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The head APIClient must send: the transport's fixed lines, then the caller headers.
std::string expectedHead(const std::string& requestLine, const std::vector<std::string>& callerHeaders,
                         std::size_t bodyLength) {
    // Content-Length is always sent, even as 0 for a GET. Header order is exact because the whole
    // head is compared as one string. "GET /api/v1/status" with no caller headers yields the
    // request line plus " HTTP/1.1", then Host, Connection, "Content-Length: 0" and the blank
    // line.
    std::string head = requestLine + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(bodyLength) + "\r\n";
    for (const auto& header : callerHeaders) head += header + "\r\n";
    return head + "\r\n";
}

// Every operation that sends a JSON body is expected to add exactly this one caller header.
const std::vector<std::string> jsonContentType = {"Content-Type: application/json"};

// asText turns a decoded result back into JSON text so it can be compared as a string. The
// expected strings show this text is compact and writes '/' as '\/'. ordered_json keeps keys in
// the order they were inserted.
std::string asText(const nlohmann::ordered_json& value) { return encodeJSON(value, false); }

// toBytes copies every byte, embedded NULs included, as long as text was built with an explicit
// length.
Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// An open media file holding `content`; its name is gone at once, the descriptor stays readable.
std::shared_ptr<const MediaFile> mediaFileHolding(const std::string& content) {
    // mkstemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char path[] = "/tmp/palavox-media-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        throw std::runtime_error("cannot write a media file");
    }
    ::close(fd);
    // The file is opened before unlink, so the name still exists when MediaFile::open looks it up.
    // Afterwards, nothing is left on disk when the test ends.
    auto file = MediaFile::open(path);
    ::unlink(path);
    return file;
}

using Operation = std::function<asio::awaitable<std::string>(APIClient&)>;

// ---------------------------------------------------------------------------------------------
// Every operation: what goes on the wire and what comes back

struct EndpointCase {
    // The case name is also the printed name of the test instance.
    std::string name;
    Operation operation;
    std::string requestLine;
    std::vector<std::string> callerHeaders;
    std::string requestBody;
    // replyStatus and replyBody are what the scripted peer answers. result is what the operation
    // must return, as text.
    int replyStatus;
    std::string replyBody;
    std::string result;  // the operation's result as text
};

// Every job-start case answers with jobBody but expects jobBodySlashesEscaped, because re-encoding
// the decoded JobAccepted escapes the slashes in statusUrl.
const std::string jobBody = R"({"jobId":"j1","status":"pending","statusUrl":"/api/v1/transcriptions/status/j1"})";
const std::string jobBodySlashesEscaped =
    R"({"jobId":"j1","status":"pending","statusUrl":"\/api\/v1\/transcriptions\/status\/j1"})";
const std::string rowBody = R"({"id":"t1","name":"Talk","date":"d","modified":"m","category":"c"})";
const std::string promptBody = R"({"id":"p1","title":"T","body":"B","scope":"summarization","isBuiltIn":false})";
// detailBody is joined from three raw literals and is used as both the reply and the expected
// result, so decoding and re-encoding a detail must keep every key and its order.
const std::string detailBody = R"({"id":"t1","name":"Talk","category":"c","date":"d","modified":"m",)"
                               R"("isTranscribed":true,"language":"en","voiceModel":"v","segmentCount":0,)"
                               R"("speakers":[],"segments":[]})";

// Each entry gives, in order: the name, the operation, the request line, caller headers, request
// body, reply status, reply body and expected result.
std::vector<EndpointCase> endpointCases() {
    return {
        {"status",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.status()); },
         "GET /api/v1/status",
         {},
         "",
         200,
         R"({"status":"ok","version":"1.39","apiVersion":"v1","ready":true,"extra":1})",
         R"({"status":"ok","version":"1.39","apiVersion":"v1","ready":true})"},
        {"models",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.models()); },
         "GET /api/v1/transcription-models",
         {},
         "",
         200,
         R"({"models":[{"id":"m","name":"M","provider":"p","isActive":true}]})",
         R"([{"id":"m","name":"M","provider":"p","isActive":true}])"},
        {"selectModel",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // The id goes into the JSON body, not the path, so it is not percent-encoded; only
             // its '/' is escaped. A 204 with an empty body is enough for this status-only call.
             co_await c.selectModel("large/3 x");
             co_return "done";
         },
         "POST /api/v1/transcription-models/active", jsonContentType, R"({"id":"large\/3 x"})", 204, "", "done"},
        {"aiModels",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.aiModels()); },
         "GET /api/v1/ai-models",
         {},
         "",
         200,
         R"({"models":[{"id":"c","provider":"p","name":"N"}]})",
         R"([{"id":"c","provider":"p","name":"N"}])"},
        {"selectAIModel",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // An empty id is still sent as {"id":""}. The 200 reply body is not JSON, yet the
             // call succeeds, which shows this operation never decodes its reply.
             co_await c.selectAIModel("");
             co_return "done";
         },
         "POST /api/v1/ai-models/active", jsonContentType, R"({"id":""})", 200, "not json at all", "done"},
        {"transcriptions",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.transcriptions()); },
         "GET /api/v1/transcriptions",
         {},
         "",
         200,
         R"({"transcriptions":[)" + rowBody + "]}",
         "[" + rowBody + "]"},
        {"transcriptionById",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // Path ids are percent-encoded byte by byte: '/' becomes %2F, space %20, and the two
             // UTF-8 bytes of ü become %C3%BC. The next two cases show that nullopt and the
             // literal id "recent" both reach /transcriptions/recent. The summary case after them
             // keeps "t-1.x_~" as it is, since every character is unreserved.
             co_return asText(co_await c.transcription("a/b c\xC3\xBC"));
         },
         "GET /api/v1/transcriptions/a%2Fb%20c%C3%BC",
         {},
         "",
         200,
         detailBody,
         detailBody},
        {"transcriptionRecent",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.transcription(std::nullopt)); },
         "GET /api/v1/transcriptions/recent",
         {},
         "",
         200,
         detailBody,
         detailBody},
        {"transcriptionIdRecent",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.transcription("recent")); },
         "GET /api/v1/transcriptions/recent",
         {},
         "",
         200,
         detailBody,
         detailBody},
        {"summary",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return co_await c.summary("t-1.x_~"); },
         "GET /api/v1/transcriptions/t-1.x_~/summary",
         {},
         "",
         200,
         R"({"summary":"Short.","other":2})",
         "Short."},
        {"summaries",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.summaries("t1")); },
         "GET /api/v1/transcriptions/t1/summaries",
         {},
         "",
         200,
         R"({"summaries":[{"id":"s1","createdAt":"c","text":"x"}]})",
         R"([{"id":"s1","createdAt":"c","text":"x"}])"},
        {"uploadPersist",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // Uploading raw bytes sends them as the body with no Content-Type. The filename
             // header carries the UTF-8 name as is, not encoded. With no model and persist true,
             // only X-Palavox-Filename is added. The 4-byte body keeps its NUL because of the
             // explicit length.
             co_return asText(co_await c.startTranscription(toBytes(std::string("RI\0F", 4)),
                                                            std::string("talk \xC3\xBC.m4a"), std::nullopt, true));
         },
         "POST /api/v1/transcriptions", std::vector<std::string>{"X-Palavox-Filename: talk \xC3\xBC.m4a"},
         std::string("RI\0F", 4), 202, jobBody, jobBodySlashesEscaped},
        {"uploadNoPersistWithModel",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // A model adds X-Palavox-Model, and persist false adds "X-Palavox-Persist: false",
             // after the filename header in that order.
             co_return asText(
                 co_await c.startTranscription(toBytes("x"), std::string("a.wav"), std::string("large"), false));
         },
         "POST /api/v1/transcriptions",
         std::vector<std::string>{"X-Palavox-Filename: a.wav", "X-Palavox-Model: large", "X-Palavox-Persist: false"},
         "x", 202, jobBody, jobBodySlashesEscaped},
        {"uploadEmptyModelEmptyName",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // An empty name and an empty but present model still send both headers with empty
             // values. Persist true still adds nothing, and the empty body gives Content-Length 0.
             co_return asText(co_await c.startTranscription(Bytes{}, "", std::string(), true));
         },
         "POST /api/v1/transcriptions", std::vector<std::string>{"X-Palavox-Filename: ", "X-Palavox-Model: "}, "", 202,
         jobBody, jobBodySlashesEscaped},
        // From disk: the same requests as the uploads of bytes above.
        {"uploadFromDiskPersist",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // Uploading from an open MediaFile must put the same bytes on the wire as the
             // matching upload from memory, the embedded NUL included.
             co_return asText(co_await c.startTranscription(mediaFileHolding(std::string("RI\0F", 4)),
                                                            std::string("talk \xC3\xBC.m4a"), std::nullopt, true));
         },
         "POST /api/v1/transcriptions", std::vector<std::string>{"X-Palavox-Filename: talk \xC3\xBC.m4a"},
         std::string("RI\0F", 4), 202, jobBody, jobBodySlashesEscaped},
        {"uploadFromDiskNoPersistWithModel",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // The headers for model and persist come out the same whether the content comes from
             // a file or from memory.
             co_return asText(co_await c.startTranscription(mediaFileHolding("x"), std::string("a.wav"),
                                                            std::string("large"), false));
         },
         "POST /api/v1/transcriptions",
         std::vector<std::string>{"X-Palavox-Filename: a.wav", "X-Palavox-Model: large", "X-Palavox-Persist: false"},
         "x", 202, jobBody, jobBodySlashesEscaped},
        {"uploadFromDiskEmpty",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // An empty file sends an empty body with Content-Length 0.
             co_return asText(co_await c.startTranscription(mediaFileHolding(""), "", std::string(), true));
         },
         "POST /api/v1/transcriptions", std::vector<std::string>{"X-Palavox-Filename: ", "X-Palavox-Model: "}, "", 202,
         jobBody, jobBodySlashesEscaped},
        {"urlTranscription",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // A URL transcription sends JSON instead of raw bytes. The model key is left out for
             // nullopt, persist is always written, and the slashes in the URL are escaped.
             co_return asText(co_await c.startTranscription(std::string("https://x.org/v"), std::nullopt, true));
         },
         "POST /api/v1/transcriptions", jsonContentType, R"({"url":"https:\/\/x.org\/v","persist":true})", 202, jobBody,
         jobBodySlashesEscaped},
        {"urlTranscriptionWithModel",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // When a model is given, it sits between url and persist. The jobStatus case that
             // follows shows a job id with a space going into the path as j%201.
             co_return asText(co_await c.startTranscription(std::string("u"), std::string("m"), false));
         },
         "POST /api/v1/transcriptions", jsonContentType, R"({"url":"u","model":"m","persist":false})", 202, jobBody,
         jobBodySlashesEscaped},
        {"jobStatus",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.jobStatus("j 1")); },
         "GET /api/v1/transcriptions/status/j%201",
         {},
         "",
         200,
         R"({"jobId":"j 1","status":"running","stage":"downloading","progress":0.5})",
         R"({"jobId":"j 1","status":"running","stage":"downloading","progress":0.5})"},
        {"startSummaryEmpty",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // Optional fields that are nullopt are left out, not written as null, so all three
             // absent gives "{}".
             co_return asText(co_await c.startSummary("t1", std::nullopt, std::nullopt, std::nullopt));
         },
         "POST /api/v1/transcriptions/t1/summaries", jsonContentType, "{}", 202, jobBody, jobBodySlashesEscaped},
        {"startSummaryFull",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // All three present give promptId, customPrompt and language in that order; the '/'
             // inside the prompt is escaped.
             co_return asText(
                 co_await c.startSummary("t1", std::string("p1"), std::string("Be brief/clear"), std::string("de")));
         },
         "POST /api/v1/transcriptions/t1/summaries", jsonContentType,
         R"({"promptId":"p1","customPrompt":"Be brief\/clear","language":"de"})", 202, jobBody, jobBodySlashesEscaped},
        {"summaryJobStatus",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.summaryJobStatus("j1")); },
         "GET /api/v1/summaries/status/j1",
         {},
         "",
         200,
         R"({"jobId":"j1","status":"done","transcriptionId":"t1"})",
         R"({"jobId":"j1","status":"done","transcriptionId":"t1"})"},
        {"renameTranscription",
         [](APIClient& c) -> asio::awaitable<std::string> {
             co_return asText(co_await c.renameTranscription("t1", "Caf\xC3\xA9"));
         },
         "PATCH /api/v1/transcriptions/t1", jsonContentType, "{\"title\":\"Caf\xC3\xA9\"}", 200, rowBody, rowBody},
        {"destinations",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.destinations()); },
         "GET /api/v1/destinations",
         {},
         "",
         200,
         R"({"destinations":[{"id":"d","kind":"webhook","name":"H"}]})",
         R"([{"id":"d","kind":"webhook","name":"H"}])"},
        {"startSend",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.startSend("t1", "Hook")); },
         "POST /api/v1/transcriptions/t1/send", jsonContentType, R"({"destination":"Hook"})", 202, jobBody,
         jobBodySlashesEscaped},
        {"sendJobStatus",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.sendJobStatus("j1")); },
         "GET /api/v1/sends/status/j1",
         {},
         "",
         200,
         R"({"jobId":"j1","status":"running","transcriptionId":"t1","destination":"d","progress":40})",
         R"({"jobId":"j1","status":"running","transcriptionId":"t1","destination":"d","progress":40})"},
        {"promptsAll",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.prompts(std::nullopt)); },
         "GET /api/v1/prompts",
         {},
         "",
         200,
         R"({"prompts":[)" + promptBody + "]}",
         "[" + promptBody + "]"},
        {"promptsEmptyScope",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.prompts(std::string())); },
         "GET /api/v1/prompts?scope=",
         {},
         "",
         200,
         R"({"prompts":[]})",
         "[]"},
        {"promptsScope",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // A present scope adds "?scope=" plus its value, even when the value is empty, as in
             // the case above. nullopt adds no query at all.
             co_return asText(co_await c.prompts(std::string("summarization")));
         },
         "GET /api/v1/prompts?scope=summarization",
         {},
         "",
         200,
         R"({"prompts":[]})",
         "[]"},
        {"promptsScopeEncoded",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // Query values are encoded like path segments, so '&' and '=' become %26 and %3D and
             // cannot split the query into more parameters.
             co_return asText(co_await c.prompts(std::string("a \xC3\xBC&b=c")));
         },
         "GET /api/v1/prompts?scope=a%20%C3%BC%26b%3Dc",
         {},
         "",
         200,
         R"({"prompts":[]})",
         "[]"},
        {"createPrompt",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // 201 Created counts as success and its body is decoded as the new prompt.
             co_return asText(co_await c.createPrompt("T", "B", "summarization"));
         },
         "POST /api/v1/prompts", jsonContentType, R"({"title":"T","body":"B","scope":"summarization"})", 201,
         promptBody, promptBody},
        {"updatePromptNothing",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // With neither field given, the PUT body is "{}".
             co_return asText(co_await c.updatePrompt("p1", std::nullopt, std::nullopt));
         },
         "PUT /api/v1/prompts/p1", jsonContentType, "{}", 200, promptBody, promptBody},
        {"updatePromptBoth",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // An empty string is present rather than nullopt, so it is sent as "body":"". That is
             // how a field is cleared rather than left alone.
             co_return asText(co_await c.updatePrompt("p1", std::string("T"), std::string("")));
         },
         "PUT /api/v1/prompts/p1", jsonContentType, R"({"title":"T","body":""})", 200, promptBody, promptBody},
        {"deletePromptEmptyId",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // An empty id adds an empty path segment, giving a trailing slash.
             co_await c.deletePrompt("");
             co_return "done";
         },
         "DELETE /api/v1/prompts/",
         {},
         "",
         204,
         "",
         "done"},
        {"replacements",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.replacements()); },
         "GET /api/v1/replacements",
         {},
         "",
         200,
         R"({"caseSensitive":true,"items":[{"id":"r","original":"a","replacement":"b"}]})",
         R"({"caseSensitive":true,"items":[{"id":"r","original":"a","replacement":"b"}]})"},
        {"addReplacement",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.addReplacement("a", "b")); },
         "POST /api/v1/replacements", jsonContentType, R"({"original":"a","replacement":"b"})", 201,
         R"({"id":"r","original":"a","replacement":"b"})", R"({"id":"r","original":"a","replacement":"b"})"},
        {"deleteReplacement",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // The slash in "r/1" is encoded, so the id stays one path segment.
             co_await c.deleteReplacement("r/1");
             co_return "done";
         },
         "DELETE /api/v1/replacements/r%2F1",
         {},
         "",
         204,
         "",
         "done"},
        {"setReplacementsCaseSensitive",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // The result is the value in the reply, not the one requested: true is sent, false
             // comes back, and "false" is expected.
             co_return (co_await c.setReplacementsCaseSensitive(true)) ? "true" : "false";
         },
         "PUT /api/v1/replacements/settings", jsonContentType, R"({"caseSensitive":true})", 200,
         R"({"caseSensitive":false})", "false"},
        {"deleteTranscription",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // Delete operations return nothing, so the lambda returns a fixed "done" once the
             // call finishes without throwing.
             co_await c.deleteTranscription("t1");
             co_return "done";
         },
         "DELETE /api/v1/transcriptions/t1",
         {},
         "",
         204,
         "",
         "done"},
        {"deleteSummary",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // A 200 carrying a body is accepted here too; the body is not turned into a result.
             co_await c.deleteSummary("s1");
             co_return "done";
         },
         "DELETE /api/v1/summaries/s1",
         {},
         "",
         200,
         R"({"deleted":true})",
         "done"},
        {"startExistingTranscription",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // force is always written, even when false, while the model is left out for nullopt.
             // The two list cases after these show a bool filter becoming "?transcribed=false" or
             // "?transcribed=true".
             co_return asText(co_await c.startExistingTranscription("t1", std::nullopt, false));
         },
         "POST /api/v1/transcriptions/t1/transcribe", jsonContentType, R"({"force":false})", 202, jobBody,
         jobBodySlashesEscaped},
        {"startExistingTranscriptionWithModel",
         [](APIClient& c) -> asio::awaitable<std::string> {
             // A given model comes before force in the body.
             co_return asText(co_await c.startExistingTranscription("t1", std::string("m"), true));
         },
         "POST /api/v1/transcriptions/t1/transcribe", jsonContentType, R"({"model":"m","force":true})", 202, jobBody,
         jobBodySlashesEscaped},
        {"transcriptionsTranscribedFalse",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.transcriptions(false)); },
         "GET /api/v1/transcriptions?transcribed=false",
         {},
         "",
         200,
         R"({"transcriptions":[]})",
         "[]"},
        {"transcriptionsTranscribedTrue",
         [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.transcriptions(true)); },
         "GET /api/v1/transcriptions?transcribed=true",
         {},
         "",
         200,
         R"({"transcriptions":[]})",
         "[]"},
    };
}

// This is a parameterized fixture over EndpointCase; every case runs through the one test body
// below.
class Endpoint : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(Endpoint, SendsTheRequestAndUnwrapsTheReply) {
    const auto& c = GetParam();
    // The peer listens on its own Unix socket and answers with the single scripted reply.
    ScriptedPeer peer(Script{{reply(c.replyStatus, c.replyBody)}, true, false, false});
    APIClient client(UnixHTTPClient{peer.path(), 10.0});
    // runSync drives the coroutine until it ends and hands back its value. A ClientError thrown
    // inside comes out of this call, which failureOf depends on.
    std::string result = testsupport::runSync(c.operation(client));
    // If no request was recorded, an empty RecordedRequest is used so that the assertion on
    // received fails, rather than calling front() on an empty vector.
    const RecordedRequest request =
        peer.requests().empty() ? RecordedRequest{} : testsupport::http::splitRequest(peer.requests().front());
    ASSERT_TRUE(request.received);
    // Comparing the whole head checks the request line, the fixed headers, the order of caller
    // headers, and that Content-Length equals the body size in bytes.
    EXPECT_EQ(request.head, expectedHead(c.requestLine, c.callerHeaders, c.requestBody.size()));
    EXPECT_EQ(request.body, c.requestBody);
    EXPECT_EQ(result, c.result);
}

// The cases are built once, when the suite is registered. caseName supplies the printed name of
// each instance.
INSTANTIATE_TEST_SUITE_P(AllOperations, Endpoint, ::testing::ValuesIn(endpointCases()), testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Failures through a whole operation

ClientError failureOf(const Operation& operation, const std::string& rawReply) {
    // failureOf runs one operation against a peer that sends rawReply and returns the ClientError
    // it throws. Other exception types are not caught and pass on to the test.
    ScriptedPeer peer(Script{{rawReply}, true, false, false});
    APIClient client(UnixHTTPClient{peer.path(), 10.0});
    try {
        testsupport::runSync(operation(client));
    } catch (const ClientError& error) {
        return error;
    }
    // If nothing is thrown, the failure is recorded without aborting and a placeholder error is
    // returned, so the caller's checks fail as well instead of passing by chance.
    ADD_FAILURE() << "the operation succeeded";
    return ClientError::connectionFailed("no failure");
}

TEST(OperationFailures, EmptyStatusReplyIsUndecodable) {
    // An empty 200 body cannot be decoded. The error kind is api and it carries the status that
    // came back.
    ClientError error = failureOf(
        [](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.status()); }, reply(200, ""));
    EXPECT_EQ(error.kind(), ClientError::Case::api);
    EXPECT_EQ(error.status(), 200);
    EXPECT_THAT(error.text(), StartsWith("undecodable response: "));
}

TEST(OperationFailures, StatusWithoutReadyIsUndecodable) {
    // A missing required key is named in the message. The status case in the table shows that an
    // extra key such as "extra" is dropped, not refused.
    ClientError error =
        failureOf([](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.status()); },
                  reply(200, R"({"status":"ok","version":"1","apiVersion":"v1"})"));
    EXPECT_EQ(error.kind(), ClientError::Case::api);
    EXPECT_EQ(error.text(), "undecodable response: missing required key at \"ready\"");
}

TEST(OperationFailures, BareArrayForAWrappedListIsUndecodable) {
    // Lists come wrapped in an object such as {"models":[...]}, so a bare array is refused at the
    // top level.
    ClientError error =
        failureOf([](APIClient& c) -> asio::awaitable<std::string> { co_return asText(co_await c.models()); },
                  reply(200, R"([{"id":"m","name":"M","provider":"p"}])"));
    EXPECT_EQ(error.kind(), ClientError::Case::api);
    EXPECT_EQ(error.status(), 200);
    EXPECT_EQ(error.text(), "undecodable response: type mismatch at the top level: expected object, found array");
}

TEST(OperationFailures, WrapperKeyOfAnotherTypeIsUndecodable) {
    // null for a required key gets its own message. Status 201 is carried through, which shows
    // decoding is attempted for a 2xx other than 200.
    ClientError error =
        failureOf([](APIClient& c) -> asio::awaitable<std::string> { co_return co_await c.summary("t1"); },
                  reply(201, R"({"summary":null})"));
    EXPECT_EQ(error, ClientError::api(201, "undecodable response: null value for required key at \"summary\""));
}

TEST(OperationFailures, StatusOnlyOperationsStillMapErrors) {
    // Operations that decode nothing still check the status. A 503 gives appNotReady whatever the
    // body says, and a 403 takes its message from the "error" field.
    ClientError error = failureOf(
        [](APIClient& c) -> asio::awaitable<std::string> {
            co_await c.deleteTranscription("t1");
            co_return "";
        },
        reply(503, R"({"error":"Starting","code":"busy"})"));
    EXPECT_EQ(error, ClientError::appNotReady());

    error = failureOf(
        [](APIClient& c) -> asio::awaitable<std::string> {
            co_await c.deletePrompt("p1");
            co_return "";
        },
        reply(403, R"({"error":"Built-in prompts cannot be deleted","code":"forbidden"})"));
    EXPECT_EQ(error, ClientError::api(403, "Built-in prompts cannot be deleted"));
}

TEST(OperationFailures, RetryLaterThroughAJobStart) {
    // A 409 with code recording_active becomes retryLater with the server's message.
    ClientError error = failureOf(
        [](APIClient& c) -> asio::awaitable<std::string> {
            co_return asText(co_await c.startTranscription(std::string("u"), std::nullopt, true));
        },
        reply(409, R"({"error":"A recording is running","code":"recording_active"})"));
    EXPECT_EQ(error, ClientError::retryLater("A recording is running"));
}

TEST(OperationFailures, TransportFailuresPassUnchanged) {
    // A socket path in a directory that does not exist makes the connection fail. APIClient passes
    // that error on as connectionFailed, with text containing "Connect".
    APIClient client(UnixHTTPClient{"/nonexistent-palavox-dir/socket", 10.0});
    try {
        testsupport::runSync(client.status());
        FAIL();
    } catch (const ClientError& error) {
        EXPECT_EQ(error.kind(), ClientError::Case::connectionFailed);
        EXPECT_THAT(error.text(), HasSubstr("Connect"));
    }
}

// ---------------------------------------------------------------------------------------------
// checkStatus

struct StatusCase {
    // One input for checkStatus: a raw status number, a body, and the error expected, if any.
    std::string name;
    std::int64_t status;
    std::string body;
    std::optional<ClientError> expected;  // none: passes
};

class CheckStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(CheckStatus, MapsTheReply) {
    const auto& c = GetParam();
    // HTTPResult is built directly, so checkStatus is tested without a socket.
    HTTPResult result{c.status, Bytes(c.body.begin(), c.body.end())};
    if (!c.expected) {
        EXPECT_NO_THROW(APIClient::checkStatus(result));
        return;
    }
    try {
        APIClient::checkStatus(result);
        FAIL() << "passed";
    } catch (const ClientError& error) {
        EXPECT_EQ(error, *c.expected) << error.what();
    }
}

// busyBody appears in the passing 299 case as well as in the 503 and 409 cases, which shows that
// an error envelope only matters once the status is outside 200–299.
const std::string busyBody = R"({"error":"Busy now","code":"busy"})";
// noEnvelopeBody is valid JSON but lacks "error", so the whole raw body becomes the message.
const std::string noEnvelopeBody = R"({"message":"no error key"})";

// Any 200–299 passes. 503 always means appNotReady. Only a 409 looks at "code", and it matches
// exactly: busy, recording_active, in_progress and already_sending give retryLater, while
// downloader_unavailable gives downloaderUnavailable. "BUSY", a missing, null or unknown code fall
// back to api with the "error" text. A non-string code, an "error" that is not a string, or a body
// that is not an object make the raw body the message. Invalid UTF-8 becomes U+FFFD per byte. 1xx,
// 3xx and negative statuses fail as api.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckStatus,
    ::testing::Values(
        StatusCase{"ok200Empty", 200, "", std::nullopt}, StatusCase{"ok204", 204, "", std::nullopt},
        StatusCase{"ok299WithEnvelope", 299, busyBody, std::nullopt},
        StatusCase{"notReady", 503, "", ClientError::appNotReady()},
        StatusCase{"notReadyBusyEnvelope", 503, busyBody, ClientError::appNotReady()},
        StatusCase{"conflictRecordingActive", 409, R"({"error":"Recording","code":"recording_active"})",
                   ClientError::retryLater("Recording")},
        StatusCase{"conflictBusy", 409, busyBody, ClientError::retryLater("Busy now")},
        StatusCase{"conflictInProgress", 409, R"({"error":"E","code":"in_progress"})", ClientError::retryLater("E")},
        StatusCase{"conflictAlreadySending", 409, R"({"error":"E","code":"already_sending"})",
                   ClientError::retryLater("E")},
        StatusCase{"conflictDownloader", 409, R"({"error":"No downloader","code":"downloader_unavailable"})",
                   ClientError::downloaderUnavailable("No downloader")},
        StatusCase{"conflictCodeInCapitals", 409, R"({"error":"E","code":"BUSY"})", ClientError::api(409, "E")},
        StatusCase{"conflictNoCode", 409, R"({"error":"E"})", ClientError::api(409, "E")},
        StatusCase{"conflictNullCode", 409, R"({"error":"E","code":null})", ClientError::api(409, "E")},
        StatusCase{"conflictOtherCode", 409, R"({"error":"E","code":"locked"})", ClientError::api(409, "E")},
        StatusCase{"conflictPlainText", 409, "Conflict!", ClientError::api(409, "Conflict!")},
        StatusCase{"conflictObjectWithoutError", 409, noEnvelopeBody, ClientError::api(409, noEnvelopeBody)},
        StatusCase{"conflictCodeNotString", 409, R"({"error":"E","code":7})",
                   ClientError::api(409, R"({"error":"E","code":7})")},
        StatusCase{"notFoundNoErrorKey", 404, noEnvelopeBody, ClientError::api(404, noEnvelopeBody)},
        StatusCase{"notFoundEnvelopeCodeIgnored", 404, R"({"error":"Gone","code":"downloader_unavailable"})",
                   ClientError::api(404, "Gone")},
        StatusCase{"forbiddenEnvelope", 403, R"({"error":"No","code":"busy"})", ClientError::api(403, "No")},
        StatusCase{"serverErrorEmpty", 500, "", ClientError::api(500, "")},
        StatusCase{"serverErrorInvalidUTF8", 500, "\xFF\xFE", ClientError::api(500, "\xEF\xBF\xBD\xEF\xBF\xBD")},
        StatusCase{"envelopeErrorNotString", 400, R"({"error":5})", ClientError::api(400, R"({"error":5})")},
        StatusCase{"envelopeIsArray", 400, R"(["error"])", ClientError::api(400, R"(["error"])")},
        StatusCase{"informational", 101, "", ClientError::api(101, "")},
        StatusCase{"redirect", 302, R"({"error":"Moved"})", ClientError::api(302, "Moved")},
        StatusCase{"status199", 199, "x", ClientError::api(199, "x")},
        StatusCase{"status300", 300, "x", ClientError::api(300, "x")},
        StatusCase{"negativeStatus", -1, "x", ClientError::api(-1, "x")}),
    testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// decode

TEST(Decode, ChecksStatusFirst) {
    // decode checks the status before parsing, so a 409 busy reply is reported as retryLater, not
    // as a decoding failure.
    std::string body = R"({"error":"Busy","code":"busy"})";
    HTTPResult result{409, Bytes(body.begin(), body.end())};
    try {
        APIClient::decode<JobAccepted>(result);
        FAIL();
    } catch (const ClientError& error) {
        EXPECT_EQ(error, ClientError::retryLater("Busy"));
    }
}

// A decoding error carries the reply's own status, 202 here, along with the name of the missing
// key.
TEST(Decode, CarriesTheReplyStatusAndTheReason) {
    std::string body = R"({"jobId":"j","status":"pending"})";
    HTTPResult result{202, Bytes(body.begin(), body.end())};
    try {
        APIClient::decode<JobAccepted>(result);
        FAIL();
    } catch (const ClientError& error) {
        EXPECT_EQ(error, ClientError::api(202, "undecodable response: missing required key at \"statusUrl\""));
    }
    body = R"({"jobId":"j","status":"pending","statusUrl":"u"})";
    // Reusing result with a complete body shows the same call then succeeds and fills statusUrl.
    result.body.assign(body.begin(), body.end());
    EXPECT_EQ(APIClient::decode<JobAccepted>(result).statusUrl, "u");
}

TEST(Decode, MalformedJSONIsUndecodable) {
    // A lone '{' is malformed JSON. The message gets a fixed prefix, and the parser's own detail
    // follows it.
    HTTPResult result{200, Bytes{'{'}};
    try {
        APIClient::decode<Status>(result);
        FAIL();
    } catch (const ClientError& error) {
        EXPECT_EQ(error.kind(), ClientError::Case::api);
        EXPECT_EQ(error.status(), 200);
        EXPECT_THAT(error.text(), StartsWith("undecodable response: the data is not valid JSON: "));
    }
}

// ---------------------------------------------------------------------------------------------
// Percent-encoding of path segments and query values

TEST(PercentEncoded, KeepsOnlyTheUnreservedCharacters) {
    // Only letters, digits and -._~ pass unchanged, and an empty input stays empty. Every other
    // byte becomes '%' plus two uppercase hex digits.
    EXPECT_EQ(percentEncoded("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percentEncoded(""), "");
    EXPECT_EQ(percentEncoded("a/b c"), "a%2Fb%20c");
    EXPECT_EQ(percentEncoded("\xC3\xBC"), "%C3%BC");
    // '%' and '+' are encoded too, so an encoded value cannot be read back as an escape or as a
    // space.
    EXPECT_EQ(percentEncoded("?#%+&=:@!$'()*,;"), "%3F%23%25%2B%26%3D%3A%40%21%24%27%28%29%2A%2C%3B");
    // The explicit length keeps the leading NUL. NUL, DEL and 0xFF each become one %XX.
    EXPECT_EQ(percentEncoded(std::string("\0\x7f\xff", 3)), "%00%7F%FF");
}

}  // namespace
