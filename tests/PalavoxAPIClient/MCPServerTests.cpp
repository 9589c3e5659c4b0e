// SPDX-License-Identifier: Apache-2.0
// The MCP server: JSON-RPC handling of single lines, the line transport over every kind of input,
// the tool table, argument readers, the feature gate and the wording of failures.

#include "PalavoxAPIClient/MCPServer.h"

#include "PalavoxAPIClient/APIModels.h"
#include "PosixIO/PosixIO.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxAPIClient/UnixHTTPClient.h"

#include "support/MCPToolNames.h"
#include "support/NamedCase.h"
#include "support/Thrown.h"
#include "support/FakeAPIClient.h"
#include "support/RunSync.h"
#include "support/TempFolder.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "MCPServeSupport.h"
#include "MCPToolsListReply.inc"

namespace {

using namespace std::chrono_literals;
using PalavoxAPI::ClientError;
using PalavoxAPI::ExportFormat;
using PalavoxAPI::MCPServer;
using PalavoxAPI::ToolCallError;
using PalavoxAPI::ToolExecutionError;
using JSON = MCPServer::JSON;
using testsupport::FakeAPIClient;
using testsupport::makeStatus;
using testsupport::runSync;
using testsupport::operator<<;

using mcpserve::BackgroundServe;
using mcpserve::parseError;
using mcpserve::TempDir;

using testsupport::thrownBy;

// A server over a fake client on which any call fails the test unless a test scripts it.
struct ServerFixture : ::testing::Test {
    // Tests script the fake's answers through `fake->on` and read `fake->callLog` afterwards; the
    // server gets the same shared object, so both sides see one set of scripts and one log.
    std::shared_ptr<FakeAPIClient> fake = std::make_shared<FakeAPIClient>();
    // The version text given here is what initialize reports as serverInfo.version, as the
    // initialize cases below expect.
    MCPServer server{fake, "1.39"};

    // Drives the server's coroutine to completion on the calling thread; an empty optional means
    // the line drew no reply at all, which is what notifications expect.
    std::optional<std::string> handle(const std::string& line) { return runSync(server.handle(line)); }
};

// ---------------------------------------------------------------------------------------------
// One line in, one reply out

struct LineCase {
    // Becomes the gtest case name through the naming lambda at the end of the instantiation, so it
    // must be unique and hold only letters, digits and underscores.
    std::string name;
    // Handed to handle() as it stands, without a line feed: the transport strips line ends before
    // a line gets here.
    std::string line;
    std::optional<std::string> reply;  // nothing: no reply at all
};

// Each LineCase runs on a fresh fixture, so no case sees another's fake calls or cached status.
class HandleLine : public ServerFixture, public ::testing::WithParamInterface<LineCase> {};

// Checks the exact reply text and that no case reaches the fake; the tools/call cases here all
// fail before any tool runs, so any client call would mean a tool ran.
TEST_P(HandleLine, AnswersExactly) {
    EXPECT_EQ(handle(GetParam().line), GetParam().reply);
    EXPECT_TRUE(fake->callLog.empty()) << "no request may reach the application";
}

// nested(3) is "[[[]]]", three arrays one inside the other; the request object around it adds a
// level, so nested(maxNestingDepth) is refused and nested(maxNestingDepth - 1) is taken.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An array of `count` zeros: count + 1 values.
std::string values(std::size_t count) {
    // values(3) is "[0,0,0]". In {"id":[...],"method":"ping"} the count is object 1 + two names 2
    // + "ping" 1 + array 1 + zeros, so maxValueCount - 4 zeros make maxValueCount + 1 values, one
    // past the bound, and maxValueCount - 5 lands exactly on it.
    std::string text = "[0";
    for (std::size_t i = 1; i < count; ++i) text += ",0";
    return text + "]";
}

// An object of `count` members with distinct names: 2 * count + 1 values.
std::string members(std::size_t count) {
    // Names are the decimal indexes, so members(2) is {"0":0,"1":0}; distinct names keep every
    // member when the object is parsed.
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    return text + "}";
}

// No surrounding brackets: emptyArrays(3) is "[],[],[]", and the caller wraps it in an array of
// its own.
std::string emptyArrays(std::size_t count) {
    std::string text = "[]";
    for (std::size_t i = 1; i < count; ++i) text += ",[]";
    return text;
}

// The UTF-8 bytes of U+FFFD, which invalid UTF-8 and lone surrogates inside parsed, non-text ids
// come back as.
const std::string fffd = "\xEF\xBF\xBD";

// The expected keys are in sorted order (id, jsonrpc, result), as every reply the server writes is
// compared byte for byte.
std::string pingReply(int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})"; }

// The reply to a ping whose id is a text, written as `escaped` in the reply.
std::string idTextReply(const std::string& escaped) {
    // `escaped` is spliced in raw, so callers pass exactly what the reply text holds, backslashes
    // and all.
    return R"({"id":")" + escaped + R"(","jsonrpc":"2.0","result":{}})";
}

// Every reply is compared as text, so key order, the slash written as \/ and the original spelling
// of number ids all matter here.
INSTANTIATE_TEST_SUITE_P(
    Requests, HandleLine,
    ::testing::Values(
        // Unparseable input, and valid JSON that is not an object.
        LineCase{"spaces", "   ", parseError}, LineCase{"carriageReturn", "\r", parseError},
        LineCase{"truncatedObject", R"({"id":1,"method":"ping")", parseError},
        LineCase{"trailingGarbage", R"({"id":1,"method":"ping"} x)", parseError},
        LineCase{"twoObjects", R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})", parseError},
        LineCase{"batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", parseError},
        LineCase{"emptyArray", "[]", parseError}, LineCase{"number", "42", parseError},
        LineCase{"text", R"("ping")", parseError}, LineCase{"null", "null", parseError},
        LineCase{"singleQuotes", "{'id':1,'method':'ping'}", parseError},
        LineCase{"comment", R"({"id":1,"method":"ping"} // hi)", parseError},
        LineCase{"numberOverflow", R"({"id":1e400,"method":"ping"})", parseError},
        LineCase{"invalidUTF8OutsideString", "{\"id\":1,\xff\"method\":\"ping\"}", parseError},
        LineCase{"nestedTooDeep", R"({"id":)" + nested(MCPServer::maxNestingDepth) + R"(,"method":"ping"})",
                 parseError},
        LineCase{"loneSurrogateOutsideString", R"({"id":1,\ud83c"method":"ping"})", parseError},
        // More values than a request may hold; member names count as values.
        LineCase{"valuesPastTheBound", R"({"id":)" + values(MCPServer::maxValueCount - 4) + R"(,"method":"ping"})",
                 parseError},
        LineCase{"membersPastTheBound",
                 R"({"id":1,"method":"ping","params":)" + members(MCPServer::maxValueCount / 2) + "}", parseError},
        LineCase{"emptyArraysPastTheBound",
                 R"({"id":1,"method":"ping","params":{"a":[)" + emptyArrays(MCPServer::maxValueCount) + "]}}",
                 parseError},
        // Ids are echoed as they came, whatever their type.
        LineCase{"idText", R"({"jsonrpc":"2.0","id":"abc","method":"ping"})",
                 R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
        LineCase{"idInteger", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idNegative", R"({"id":-3,"method":"ping"})", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idFraction", R"({"id":7.5,"method":"ping"})", R"({"id":7.5,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idLargeUnsigned", R"({"id":18446744073709551615,"method":"ping"})",
                 R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        // A number id goes back in the very text it came in, whatever a parsed form would make of it.
        LineCase{"idExponent", R"({"id":1e2,"method":"ping"})", R"({"id":1e2,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idBeyond64Bits", R"({"id":123456789012345678901234567890,"method":"ping"})",
                 R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idBeyond64BitsNegative", R"({"id":-123456789012345678901234567890,"method":"ping"})",
                 R"({"id":-123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idJustBeyondUnsigned", R"({"id":18446744073709551616,"method":"ping"})",
                 R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idMoreDigitsThanADouble", R"({"id":0.10000000000000000000001,"method":"ping"})",
                 R"({"id":0.10000000000000000000001,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idTrailingZero", R"({"id":1.0,"method":"ping"})", R"({"id":1.0,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idUpperCaseExponent", R"({"id":1E+3,"method":"ping"})", R"({"id":1E+3,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idNegativeZero", R"({"id":-0,"method":"ping"})", R"({"id":-0,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idUnderflow", R"({"id":1e-400,"method":"ping"})", R"({"id":1e-400,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idSpacedOut", "{ \"method\" : \"ping\" ,\t\"id\" :\r 2.50 }",
                 R"({"id":2.50,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idKeyEscaped", R"({"\u0069d":2.50,"method":"ping"})", R"({"id":2.50,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idAfterNestedValues", R"({"params":{"id":[1,{"id":3}],"x":"\"id\":4"},"id":5.0,"method":"ping"})",
                 R"({"id":5.0,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idRepeated", R"({"id":1.5,"method":"ping","id":123456789012345678901234567890})",
                 R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idRepeatedLastNotANumber", R"({"id":1.50,"method":"ping","id":"x"})",
                 R"({"id":"x","jsonrpc":"2.0","result":{}})"},
        LineCase{
            "idBeyond64BitsInAnError", R"({"id":123456789012345678901234567890,"method":"nope"})",
            R"({"error":{"code":-32601,"message":"Method not found"},"id":123456789012345678901234567890,"jsonrpc":"2.0"})"},
        LineCase{
            "idAfterAnErrorMessageThatLooksLikeIt",
            R"({"id":1.50,"method":"tools/call","params":{"name":"\"id\":1.5,\"jsonrpc\":"}})",
            R"({"error":{"code":-32602,"message":"Unknown tool: \"id\":1.5,\"jsonrpc\":"},"id":1.50,"jsonrpc":"2.0"})"},
        LineCase{"idBeyond64BitsWithoutMethod", R"({"id":1.10})",
                 R"({"error":{"code":-32600,"message":"Invalid Request"},"id":1.10,"jsonrpc":"2.0"})"},
        LineCase{"idNull", R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idAbsent", R"({"jsonrpc":"2.0","method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idBoolean", R"({"id":true,"method":"ping"})", R"({"id":true,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idObject", R"({"id":{"z":1,"a":[2,"x/y"]},"method":"ping"})",
                 R"({"id":{"a":[2,"x\/y"],"z":1},"jsonrpc":"2.0","result":{}})"},
        LineCase{"idArray", R"({"id":[1,"2"],"method":"ping"})", R"({"id":[1,"2"],"jsonrpc":"2.0","result":{}})"},
        LineCase{"idWithSlash", R"({"id":"a/b","method":"ping"})", R"({"id":"a\/b","jsonrpc":"2.0","result":{}})"},
        LineCase{"idEscapes", R"({"id":"\u00e9\n\"","method":"ping"})",
                 "{\"id\":\"\xC3\xA9\\n\\\"\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
        LineCase{"idInvalidUTF8",
                 "{\"id\":\"a\xff"
                 "b\",\"method\":\"ping\"}",
                 "{\"id\":\"a\xEF\xBF\xBD"
                 "b\",\"jsonrpc\":\"2.0\",\"result\":{}}"},
        // A lone surrogate escape (a text cut inside a pair) reads as U+FFFD, as invalid UTF-8 does;
        // in a text id it goes back as it came, so that distinct ids stay distinct.
        LineCase{"loneHighSurrogateInParams",
                 R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"note":"a\ud83cb"}})", pingReply(5)},
        LineCase{"loneLowSurrogateInParams", R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"note":"a\udc00b"}})",
                 pingReply(5)},
        LineCase{"loneHighSurrogate", R"({"id":"a\ud83cb","method":"ping"})", idTextReply(R"(a\ud83cb)")},
        LineCase{"loneHighSurrogateUpperCase", R"({"id":"\uD83C","method":"ping"})", idTextReply(R"(\uD83C)")},
        LineCase{"loneLowSurrogate", R"({"id":"\udc00","method":"ping"})", idTextReply(R"(\udc00)")},
        LineCase{"loneSurrogatesDistinct1", R"({"id":"\ud800","method":"ping"})", idTextReply(R"(\ud800)")},
        LineCase{"loneSurrogatesDistinct2", R"({"id":"\udbff","method":"ping"})", idTextReply(R"(\udbff)")},
        LineCase{"twoHighSurrogates", R"({"id":"\ud83c\ud83c","method":"ping"})", idTextReply(R"(\ud83c\ud83c)")},
        LineCase{"lowBeforeHigh", R"({"id":"\udf99\ud83c","method":"ping"})", idTextReply(R"(\udf99\ud83c)")},
        LineCase{"highBeforeOtherEscape", R"({"id":"\ud83c\u0041\n","method":"ping"})",
                 idTextReply(R"(\ud83cA\n)")},
        LineCase{"loneSurrogateBetweenStretchesWrittenAsTextsAre", R"({"id":"a/\u00e9\udc00\/b","method":"ping"})",
                 idTextReply("a\\/\xC3\xA9\\udc00\\/b")},
        LineCase{"loneHighBeforeAPair", R"({"id":"\ud83c\ud83c\udf99","method":"ping"})",
                 idTextReply(R"(\ud83c)" "\xF0\x9F\x8E\x99")},
        LineCase{"surrogatePairKept", R"({"id":"\ud83c\udf99","method":"ping"})", idTextReply("\xF0\x9F\x8E\x99")},
        LineCase{"escapedBackslashBeforeU", R"({"id":"\\ud83c","method":"ping"})", idTextReply(R"(\\ud83c)")},
        LineCase{"escapedBackslashBeforeALoneSurrogate", R"({"id":"\\\ud83c","method":"ping"})",
                 idTextReply(R"(\\\ud83c)")},
        LineCase{"loneSurrogateInAnObjectId", R"({"id":{"a":"\ud83c"},"method":"ping"})",
                 R"({"id":{"a":")" + fffd + R"("},"jsonrpc":"2.0","result":{}})"},
        LineCase{"idValuesWithinTheBound", R"({"id":)" + values(MCPServer::maxValueCount - 5) + R"(,"method":"ping"})",
                 R"({"id":)" + values(MCPServer::maxValueCount - 5) + R"(,"jsonrpc":"2.0","result":{}})"},
        LineCase{"idNestedWithinLimit", R"({"id":)" + nested(MCPServer::maxNestingDepth - 1) + R"(,"method":"ping"})",
                 R"({"id":)" + nested(MCPServer::maxNestingDepth - 1) + R"(,"jsonrpc":"2.0","result":{}})"},
        LineCase{
            "bracketsInsideStringsDoNotNest",
            R"({"id":")" + std::string(MCPServer::maxNestingDepth + 10, '[') + R"(","method":"ping"})",
            R"({"id":")" + std::string(MCPServer::maxNestingDepth + 10, '[') + R"(","jsonrpc":"2.0","result":{}})"},
        LineCase{"trailingCarriageReturn", "{\"id\":1,\"method\":\"ping\"}\r",
                 R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        LineCase{"byteOrderMark", "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}",
                 R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        // "jsonrpc" is not looked at.
        LineCase{"otherJSONRPCVersion", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
                 R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        LineCase{"jsonrpcNumber", R"({"jsonrpc":2,"id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        // Method problems.
        LineCase{"methodMissing", R"({"jsonrpc":"2.0","id":4})",
                 R"({"error":{"code":-32600,"message":"Invalid Request"},"id":4,"jsonrpc":"2.0"})"},
        LineCase{"methodNumber", R"({"id":"x","method":5})",
                 R"({"error":{"code":-32600,"message":"Invalid Request"},"id":"x","jsonrpc":"2.0"})"},
        LineCase{"methodNull", R"({"method":null})",
                 R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        LineCase{"methodUnknown", R"({"id":5,"method":"resources/list"})",
                 R"({"error":{"code":-32601,"message":"Method not found"},"id":5,"jsonrpc":"2.0"})"},
        LineCase{"methodCase", R"({"id":5,"method":"Ping"})",
                 R"({"error":{"code":-32601,"message":"Method not found"},"id":5,"jsonrpc":"2.0"})"},
        LineCase{"notificationsWithoutSlash", R"({"id":5,"method":"notifications"})",
                 R"({"error":{"code":-32601,"message":"Method not found"},"id":5,"jsonrpc":"2.0"})"},
        // Notifications get no reply, with or without an id.
        LineCase{"initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        LineCase{"cancelledWithId", R"({"jsonrpc":"2.0","id":9,"method":"notifications/cancelled","params":{}})",
                 std::nullopt},
        LineCase{"anyNotification", R"({"method":"notifications/"})", std::nullopt},
        // The params shape does not matter to "ping".
        LineCase{"pingWithArrayParams", R"({"id":1,"method":"ping","params":[1]})",
                 R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        // initialize: protocol-version negotiation.
        LineCase{"initializeDefault", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
                 R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
                 R"("serverInfo":{"name":"palavox","version":"1.39"}}})"},
        LineCase{"initializeOlderVersion",
                 R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
                 R"("capabilities":{},"clientInfo":{"name":"x","version":"1"}}})",
                 R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
                 R"("serverInfo":{"name":"palavox","version":"1.39"}}})"},
        LineCase{"initializeCurrentVersion",
                 R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
                 R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
                 R"("serverInfo":{"name":"palavox","version":"1.39"}}})"},
        LineCase{"initializeUnknownVersion",
                 R"({"id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})",
                 R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
                 R"("serverInfo":{"name":"palavox","version":"1.39"}}})"},
        LineCase{"initializeNumericVersion", R"({"id":1,"method":"initialize","params":{"protocolVersion":20241105}})",
                 R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
                 R"("serverInfo":{"name":"palavox","version":"1.39"}}})"},
        LineCase{"initializeParamsNotObject", R"({"id":1,"method":"initialize","params":"2024-11-05"})",
                 R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18",)"
                 R"("serverInfo":{"name":"palavox","version":"1.39"}}})"},
        // tools/call problems that never reach a tool.
        LineCase{"callWithoutParams", R"({"id":1,"method":"tools/call"})",
                 R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        LineCase{"callParamsArray", R"({"id":1,"method":"tools/call","params":["list_prompts"]})",
                 R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        LineCase{"callNameMissing", R"({"id":1,"method":"tools/call","params":{"arguments":{}}})",
                 R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        LineCase{"callNameNumber", R"({"id":1,"method":"tools/call","params":{"name":3}})",
                 R"({"error":{"code":-32602,"message":"Invalid params: missing tool name"},"id":1,"jsonrpc":"2.0"})"},
        LineCase{"callNameEmpty", R"({"id":1,"method":"tools/call","params":{"name":""}})",
                 R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":1,"jsonrpc":"2.0"})"},
        LineCase{"callNameCase", R"({"id":1,"method":"tools/call","params":{"name":"Transcribe_file"}})",
                 R"({"error":{"code":-32602,"message":"Unknown tool: Transcribe_file"},"id":1,"jsonrpc":"2.0"})"},
        LineCase{"callNameLeadingSpace", R"({"id":1,"method":"tools/call","params":{"name":" transcribe_file"}})",
                 R"({"error":{"code":-32602,"message":"Unknown tool:  transcribe_file"},"id":1,"jsonrpc":"2.0"})"},
        LineCase{"callNameWithSlash", R"({"id":1,"method":"tools/call","params":{"name":"a/b"}})",
                 R"({"error":{"code":-32602,"message":"Unknown tool: a\/b"},"id":1,"jsonrpc":"2.0"})"}),
    [](const ::testing::TestParamInfo<LineCase>& testInfo) { return testInfo.param.name; });

// Every method answers with the id in the very text it came in, the tools list included.
class EveryReplyEchoesTheIdText : public ServerFixture,
                                  public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {};

// Both parts are texts; the id is spliced in raw so its spelling, such as 1E+2 or -0, reaches the
// server untouched.
TEST_P(EveryReplyEchoesTheIdText, AsItCame) {
    const auto& [method, id] = GetParam();
    // The same params go to every method: tools/call fails on the unknown tool name, while the
    // others either ignore params or fail on the method.
    const auto reply =
        handle(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":{"name":"no_such_tool"}})");
    ASSERT_TRUE(reply.has_value());
    // Looks for the id directly before "jsonrpc" rather than at the start, because error replies
    // put the "error" key first.
    EXPECT_NE(reply->find(R"("id":)" + id + R"(,"jsonrpc":"2.0")"), std::string::npos) << *reply;
}

// Five methods by five id spellings make twenty-five cases, each id one that a parsed number would
// print differently.
INSTANTIATE_TEST_SUITE_P(
    MethodsAndIds, EveryReplyEchoesTheIdText,
    ::testing::Combine(::testing::Values("ping", "initialize", "tools/list", "tools/call", "no/such/method"),
                       ::testing::Values("123456789012345678901234567890", "-0", "1E+2", "1.0", "7")),
    [](const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& testInfo) {
        // Joins method and id, then turns every character gtest refuses in a name into an
        // underscore: "tools/call" and "1E+2" give "tools_call_1E_2".
        std::string name = std::get<0>(testInfo.param) + "_" + std::get<1>(testInfo.param);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(ServerFixture, ToolsListReplyWithAnIdBeyond64BitsIsTheTableWithThatId) {
    // The stored reply for id 2 is the reference; `"id":2,` is seven characters, replaced by the
    // same key with the long id spelled as it came.
    std::string expected(toolsListReplyForId2);
    expected.replace(expected.find(R"("id":2,)"), 7, R"("id":123456789012345678901234567890,)");
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"tools/list"})"), expected);
}

TEST_F(ServerFixture, ToolsListIsTheWholeTableByteForByte) {
    // Compared whole against the stored text, so any change to a tool's wording must also change
    // MCPToolsListReply.inc.
    EXPECT_EQ(handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), std::string(toolsListReplyForId2));
    EXPECT_TRUE(fake->callLog.empty());
}

TEST_F(ServerFixture, ToolsListWorksBeforeInitializeAndEveryTime) {
    // The cursor is ignored: the list comes in one reply, and asking before initialize gives the
    // same text as after.
    const auto first = handle(R"({"id":2,"method":"tools/list","params":{"cursor":"x"}})");
    // Only whether a reply exists matters here; initialize keeps no state that tools/list depends
    // on.
    EXPECT_EQ(handle(R"({"id":1,"method":"initialize"})").has_value(), true);
    const auto second = handle(R"({"id":2,"method":"tools/list"})");
    EXPECT_EQ(first, std::string(toolsListReplyForId2));
    EXPECT_EQ(second, std::string(toolsListReplyForId2));
}

TEST_F(ServerFixture, InitializeMayComeAgainWithAnotherVersion) {
    // Each initialize is answered on its own: the first echoes the older version asked for, the
    // second falls back to 2025-06-18 with nothing asked.
    EXPECT_NE(handle(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})")->find("2024-11-05"),
              std::string::npos);
    EXPECT_NE(handle(R"({"id":1,"method":"initialize"})")->find("2025-06-18"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The tool table

TEST(ToolTable, ListsTwentyThreeToolsInOrder) {
    // The same table that tools/list sends, as a JSON array of tool objects.
    const JSON tools = MCPServer::toolDefinitions();
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"].get<std::string>());
    // Compared in order against the golden list, so moving a tool in the table breaks this as
    // surely as renaming one.
    EXPECT_EQ(names, testsupport::goldenToolNames());
    EXPECT_EQ(names.size(), 23u);
}

TEST(ToolTable, EveryToolHasAHandlerAndAName) {
    std::set<std::string> names;
    // tools() is the structured table behind toolDefinitions(): each entry carries its name,
    // handler, properties and required keys.
    for (const auto& tool : MCPServer::tools()) {
        SCOPED_TRACE(tool.name);
        EXPECT_NE(tool.handler, nullptr);
        // std::set::insert reports false for a name already present, catching a tool listed twice.
        EXPECT_TRUE(names.insert(tool.name).second) << "listed twice";
        // Every required argument is one of the tool's properties.
        for (const char* key : tool.required) {
            // Required keys and properties are matched by text, since both are held as C strings.
            EXPECT_TRUE(std::any_of(tool.properties.begin(), tool.properties.end(), [key](const auto& property) {
                return std::string(property.key) == key;
            })) << key;
        }
    }
    // Twenty-three distinct names also checks that the structured table and the JSON list have the
    // same size.
    EXPECT_EQ(names.size(), 23u);
}

TEST(ToolTable, ToolsWithoutRequiredArgumentsHaveNoRequiredKey) {
    // Tools that may be called with no arguments; their schema must leave "required" out rather
    // than send an empty list.
    const std::vector<std::string> withoutRequired = {"list_destinations",   "list_prompts",    "list_replacements",
                                                      "list_transcriptions", "list_stt_models", "list_llm_models"};
    // The subset with no arguments at all: their "properties" object is present but empty.
    const std::vector<std::string> withoutProperties = {"list_destinations", "list_replacements", "list_stt_models",
                                                        "list_llm_models"};
    for (const auto& tool : MCPServer::toolDefinitions()) {
        const auto name = tool["name"].get<std::string>();
        const JSON& schema = tool["inputSchema"];
        SCOPED_TRACE(name);
        EXPECT_EQ(schema["type"], "object");
        const bool noRequired =
            std::find(withoutRequired.begin(), withoutRequired.end(), name) != withoutRequired.end();
        // Tools outside withoutRequired must carry a "required" key, and when present it may not
        // be empty.
        EXPECT_EQ(schema.contains("required"), !noRequired);
        if (schema.contains("required")) {
            EXPECT_FALSE(schema["required"].empty());
        }
        const bool noProperties =
            std::find(withoutProperties.begin(), withoutProperties.end(), name) != withoutProperties.end();
        ASSERT_TRUE(schema["properties"].is_object());
        EXPECT_EQ(schema["properties"].empty(), noProperties);
        for (const auto& [key, property] : schema["properties"].items()) {
            // Each property holds exactly two keys, so no property adds its own extra schema
            // keywords.
            EXPECT_EQ(property.size(), 2u) << key;
        }
        // type and properties, plus required when there is one: any other keyword in a schema
        // fails here.
        EXPECT_EQ(schema.size(), schema.contains("required") ? 3u : 2u) << "no other schema keyword";
    }
}

TEST(ToolTable, RequiredKeysKeepTheirOrder) {
    for (const auto& tool : MCPServer::toolDefinitions()) {
        // Required keys are sent in the order the table lists them, not sorted like object keys.
        if (tool["name"] == "delete_transcription") {
            EXPECT_EQ(tool["inputSchema"]["required"], JSON::array({"id", "confirm"}));
        }
        if (tool["name"] == "add_replacement") {
            EXPECT_EQ(tool["inputSchema"]["required"], JSON::array({"original", "replacement"}));
        }
    }
}

TEST(ToolTable, SlashesInDescriptionsAreEscaped) {
    const std::string line = MCPServer::encode(MCPServer::toolDefinitions());
    EXPECT_NE(line.find(R"(Update a user prompt's title and\/or body.)"), std::string::npos);
    EXPECT_EQ(line.find("and/or"), std::string::npos);
    EXPECT_NE(line.find("Palavox \xE2\x86\x92 Settings \xE2\x86\x92 Downloads"), std::string::npos);
}

// The list's text is made once; each reply must still read exactly as if encoded whole.
class ToolsListReply : public ::testing::TestWithParam<JSON> {};

TEST_P(ToolsListReply, IsTheWholeReplyEncoded) {
    // Builds the expected reply the long way, through resultResponse and encode, to compare with
    // the prepared list text.
    JSON result = JSON::object();
    result["tools"] = MCPServer::toolDefinitions();
    const std::string expected = MCPServer::encode(MCPServer::resultResponse(GetParam(), result));
    // Called twice so that a text made on the first call and reused on the second must still carry
    // the second call's id.
    EXPECT_EQ(MCPServer::toolsListReply(GetParam()), expected);
    EXPECT_EQ(MCPServer::toolsListReply(GetParam()), expected) << "the second reply reads the same";
}

// Ids cover zero, negatives, a fraction, empty text, a slash and quote to escape, null, the
// largest 64-bit unsigned value and an object with unsorted keys.
INSTANTIATE_TEST_SUITE_P(Ids, ToolsListReply,
                         ::testing::Values(JSON(2), JSON(-7), JSON(0), JSON(1.5), JSON("abc"), JSON(""),
                                           JSON("a/b \"q\" \u00E9"), JSON(nullptr), JSON(18446744073709551615u),
                                           JSON::parse(R"({"b":1,"a":[true,"x/y"]})")));

TEST_F(ServerFixture, ToolsListAnswersEachRequestWithItsOwnId) {
    for (int id = 1; id <= 3; ++id) {
        // Three requests in a row, each with its own id, against the one list text reused between
        // replies.
        const auto reply = handle(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/list"})");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(JSON::parse(*reply)["id"], id);
        // Compared as parsed JSON, so this checks content while the byte-for-byte checks are made
        // elsewhere.
        EXPECT_EQ(nlohmann::json::parse(*reply)["result"]["tools"],
                  nlohmann::json::parse(MCPServer::toolDefinitions().dump()));
    }
}

class EveryTool : public ServerFixture, public ::testing::WithParamInterface<std::string> {};

// Whatever a tool does with the arguments, its name is routed to it.
TEST_P(EveryTool, IsRoutedToItsHandler) {
    // Every client call the fake knows fails at once as offline, so whatever a tool asks for, its
    // call ends quickly.
    const ClientError offline = ClientError::connectionFailed("offline");
    auto& on = fake->on;
    on.status.alwaysThrow(offline);
    on.models.alwaysThrow(offline);
    on.aiModels.alwaysThrow(offline);
    on.destinations.alwaysThrow(offline);
    on.replacements.alwaysThrow(offline);
    on.transcriptions.alwaysThrow(offline);
    // Built as JSON and dumped, with no arguments object: the tool may fail on missing arguments,
    // which is still routing to it.
    const JSON request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", GetParam()}}}};
    const auto reply = handle(request.dump());
    ASSERT_TRUE(reply.has_value());
    // Only the unknown-tool wording is ruled out; any other reply, an error result included, shows
    // the name reached its handler.
    EXPECT_EQ(reply->find("Unknown tool"), std::string::npos) << *reply;
}

// Names are taken from the table when the suite is set up, so a tool added to the table gets a
// case without touching this list.
INSTANTIATE_TEST_SUITE_P(Names, EveryTool, ::testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const auto& tool : MCPServer::toolDefinitions()) names.push_back(tool["name"]);
                             return names;
                         }()));

// ---------------------------------------------------------------------------------------------
// Argument readers

struct RequiredCase {
    std::string name;
    JSON arguments;
    // The expected return; an empty optional means requiredString must throw the missing-argument
    // error.
    std::optional<std::string> value;  // nothing: missing argument
};

class RequiredString : public ::testing::TestWithParam<RequiredCase> {};

// requiredString hands the text back untrimmed; absent, null, non-text and empty values all throw
// the same missingArgument error.
TEST_P(RequiredString, AcceptsOnlyNonEmptyTexts) {
    const auto& c = GetParam();
    if (c.value) {
        EXPECT_EQ(MCPServer::requiredString(c.arguments, "id"), *c.value);
    } else {
        const auto error = thrownBy<ToolCallError>([&] { MCPServer::requiredString(c.arguments, "id"); });
        EXPECT_EQ(error, ToolCallError::missingArgument("id"));
        // The same error value must also carry the wording a client sees.
        EXPECT_EQ(error.message(), "Missing required argument: id");
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RequiredString,
                         ::testing::Values(RequiredCase{"absent", JSON::object(), std::nullopt},
                                           RequiredCase{"null", JSON{{"id", nullptr}}, std::nullopt},
                                           RequiredCase{"number", JSON{{"id", 42}}, std::nullopt},
                                           RequiredCase{"boolean", JSON{{"id", true}}, std::nullopt},
                                           RequiredCase{"array", JSON{{"id", JSON::array({"a"})}}, std::nullopt},
                                           RequiredCase{"empty", JSON{{"id", ""}}, std::nullopt},
                                           RequiredCase{"space", JSON{{"id", " "}}, " "},
                                           RequiredCase{"untrimmed", JSON{{"id", "  a b "}}, "  a b "},
                                           RequiredCase{"otherKeysIgnored", JSON{{"ID", "x"}, {"id", "abc"}}, "abc"}),
                         testsupport::caseName);

TEST(ArgumentReaders, OptionalStringTakesAnyTextAndIgnoresTheRest) {
    // optionalString keeps an empty text as a value, but any non-text, null included, reads as
    // absent without an error.
    EXPECT_EQ(MCPServer::optionalString(JSON{{"model", "m"}}, "model"), "m");
    EXPECT_EQ(MCPServer::optionalString(JSON{{"model", ""}}, "model"), "");
    EXPECT_EQ(MCPServer::optionalString(JSON{{"model", 7}}, "model"), std::nullopt);
    EXPECT_EQ(MCPServer::optionalString(JSON{{"model", nullptr}}, "model"), std::nullopt);
    EXPECT_EQ(MCPServer::optionalString(JSON{{"model", false}}, "model"), std::nullopt);
    EXPECT_EQ(MCPServer::optionalString(JSON::object(), "model"), std::nullopt);
}

TEST(ArgumentReaders, StrictBoolIsOnlyJSONTrueOrFalse) {
    // Values are built first because isStrictBool takes a pointer to a JSON value, where a null
    // pointer stands for an absent key.
    const JSON t = true, f = false, zero = 0, one = 1, text = "true", null = nullptr;
    // Only JSON true and false give a value; 0, 1, the text "true" and null all give an empty
    // optional.
    EXPECT_EQ(MCPServer::isStrictBool(&t), true);
    EXPECT_EQ(MCPServer::isStrictBool(&f), false);
    EXPECT_EQ(MCPServer::isStrictBool(&zero), std::nullopt);
    EXPECT_EQ(MCPServer::isStrictBool(&one), std::nullopt);
    EXPECT_EQ(MCPServer::isStrictBool(&text), std::nullopt);
    EXPECT_EQ(MCPServer::isStrictBool(&null), std::nullopt);
    EXPECT_EQ(MCPServer::isStrictBool(nullptr), std::nullopt);
}

TEST(ArgumentReaders, BooleanWithDefault) {
    // The default applies only when the key is absent; a present boolean always wins over it.
    EXPECT_TRUE(MCPServer::strictBoolArgument(JSON::object(), "persist", true));
    EXPECT_FALSE(MCPServer::strictBoolArgument(JSON::object(), "force", false));
    EXPECT_FALSE(MCPServer::strictBoolArgument(JSON{{"persist", false}}, "persist", true));
    EXPECT_TRUE(MCPServer::strictBoolArgument(JSON{{"force", true}}, "force", false));
    // Anything present but not a boolean throws, JSON null included, unlike optionalString which
    // reads null as absent.
    for (const JSON& wrong : {JSON("false"), JSON(0), JSON(nullptr), JSON::array(), JSON::object()}) {
        const auto error = thrownBy<ToolExecutionError>([&] {
            MCPServer::strictBoolArgument(JSON{{"persist", wrong}}, "persist", true);
        });
        EXPECT_EQ(error.message(), "Argument \"persist\" must be a boolean (true or false).") << wrong.dump();
    }
}

TEST(ArgumentReaders, FormatNamesOneOfFiveExactly) {
    // An absent, non-text or null format falls back to txt without an error.
    EXPECT_EQ(MCPServer::resolveFormat(JSON::object()), ExportFormat::txt);
    EXPECT_EQ(MCPServer::resolveFormat(JSON{{"format", 5}}), ExportFormat::txt);
    EXPECT_EQ(MCPServer::resolveFormat(JSON{{"format", nullptr}}), ExportFormat::txt);
    EXPECT_EQ(MCPServer::resolveFormat(JSON{{"format", "txt"}}), ExportFormat::txt);
    EXPECT_EQ(MCPServer::resolveFormat(JSON{{"format", "srt"}}), ExportFormat::srt);
    EXPECT_EQ(MCPServer::resolveFormat(JSON{{"format", "vtt"}}), ExportFormat::vtt);
    EXPECT_EQ(MCPServer::resolveFormat(JSON{{"format", "json"}}), ExportFormat::json);
    EXPECT_EQ(MCPServer::resolveFormat(JSON{{"format", "md"}}), ExportFormat::md);
    // Texts are matched exactly and case-sensitively: "TXT", " txt" and the empty text all throw,
    // and the message lists the five names.
    for (const std::string wrong : {"TXT", "", " txt", "pdf"}) {
        const auto error = thrownBy<ToolExecutionError>([&] { MCPServer::resolveFormat(JSON{{"format", wrong}}); });
        EXPECT_EQ(error.message(), "Invalid format \"" + wrong + "\". Valid formats: txt, srt, vtt, json, md.");
    }
}

TEST(ArgumentReaders, OptionalIntegerTakesWholeNumbersInRange) {
    // Parses the number from text so each case reaches optionalInteger in the form a request would
    // give it.
    const auto limit = [](const std::string& text) {
        return MCPServer::optionalInteger(JSON::parse(R"({"limit":)" + text + "}"), "limit");
    };
    EXPECT_EQ(limit("5"), 5);
    EXPECT_EQ(limit("0"), 0);
    EXPECT_EQ(limit("-3"), -3);
    // Integral values written as fractions or exponents are taken: 3.0 gives 3 and 1e3 gives 1000.
    EXPECT_EQ(limit("3.0"), 3);
    EXPECT_EQ(limit("1e3"), 1000);
    EXPECT_EQ(limit("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(limit("-9223372036854775808"), INT64_MIN);
    // 9223372036854775808 is INT64_MAX + 1, the first value past the signed 64-bit range, so it
    // reads as absent, like 1e19 and 2.5.
    EXPECT_EQ(limit("9223372036854775808"), std::nullopt);
    EXPECT_EQ(limit("1e19"), std::nullopt);
    EXPECT_EQ(limit("2.5"), std::nullopt);
    EXPECT_EQ(limit("\"5\""), std::nullopt);
    EXPECT_EQ(limit("true"), std::nullopt);
    EXPECT_EQ(limit("null"), std::nullopt);
    EXPECT_EQ(limit("[1]"), std::nullopt);
    EXPECT_EQ(MCPServer::optionalInteger(JSON::object(), "limit"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Feature gate and status cache

TEST_F(ServerFixture, GateReadsTheStatusOnceAndKeepsIt) {
    // A single scripted status; a second status read would find no script and fail the test.
    fake->on.status.thenReturn(makeStatus(std::vector<std::string>{"summaries", "prompts"}));
    // requireFeature takes the feature's key and the label used in a refusal's wording.
    EXPECT_NO_THROW(runSync(server.requireFeature({"summaries", "summaries"})));
    EXPECT_NO_THROW(runSync(server.requireFeature({"prompts", "prompts"})));
    EXPECT_NO_THROW(runSync(server.requireFeature({"summaries", "summaries"})));
    // Three gate checks, one status read: the first success is kept and the rest are answered from
    // the cache.
    EXPECT_EQ(fake->on.status.callCount(), 1u);
    ASSERT_TRUE(server.statusCache().cached().has_value());
}

TEST_F(ServerFixture, GateRefusesAMissingFeatureWithTheApplicationVersion) {
    // The application version from the status goes into the refusal text along with the label.
    fake->on.status.thenReturn(makeStatus(std::vector<std::string>{"summaries"}, "1.35"));
    const auto error = thrownBy<ClientError>([&] {
        runSync(server.requireFeature({"sends", "sending to destinations"}));
    });
    EXPECT_EQ(error.kind(), ClientError::Case::unsupportedByApp);
    EXPECT_EQ(error.text(), "Palavox 1.35 does not support sending to destinations. Update Palavox.");
}

TEST_F(ServerFixture, GateRefusesEveryFeatureWhenTheStatusHasNoFeatureList) {
    // A status with no feature list at all still counts as a success and is kept; every feature is
    // refused against it.
    fake->on.status.thenReturn(makeStatus(std::nullopt, "1.20"));
    for (const auto& feature : std::vector<std::pair<std::string, std::string>>{
             {"prompts", "prompts"}, {"replacements", "word replacements"}, {"deletes", "deletes"}}) {
        const std::string& label = feature.second;
        const auto error =
            thrownBy<ClientError>([&] { runSync(server.requireFeature({feature.first, feature.second})); });
        EXPECT_EQ(error.text(), "Palavox 1.20 does not support " + label + ". Update Palavox.");
    }
    EXPECT_EQ(fake->on.status.callCount(), 1u) << "a refusal is not a reason to read the status again";
}

TEST_F(ServerFixture, AFailedStatusReadIsNotRememberedButASuccessIsKeptForGood) {
    // Reads one and two throw, read three returns an empty feature list, and any later read would
    // return "prompts".
    fake->on.status.thenThrow(ClientError::connectionFailed("Palavox is not running"))
        .thenThrow(ClientError::appNotReady())
        .thenReturn(makeStatus(std::vector<std::string>{}))
        .alwaysReturn(makeStatus(std::vector<std::string>{"prompts"}));

    const auto first = thrownBy<ClientError>([&] { runSync(server.requireFeature({"prompts", "prompts"})); });
    EXPECT_EQ(first, ClientError::connectionFailed("Palavox is not running"));
    // A failed read leaves the cache empty, so the next check reads the status again.
    EXPECT_FALSE(server.statusCache().cached().has_value());
    const auto second = thrownBy<ClientError>([&] { runSync(server.requireFeature({"prompts", "prompts"})); });
    EXPECT_EQ(second, ClientError::appNotReady());
    EXPECT_FALSE(server.statusCache().cached().has_value());

    // The third read succeeds without the feature; a later update of the application is not seen.
    for (int i = 0; i < 3; ++i) {
        // The first pass makes read three, which succeeds without "prompts" and is kept; the next
        // two are refused from the cache, so the status that would have had "prompts" is never
        // read.
        const auto refused = thrownBy<ClientError>([&] { runSync(server.requireFeature({"prompts", "prompts"})); });
        EXPECT_EQ(refused.kind(), ClientError::Case::unsupportedByApp);
    }
    EXPECT_EQ(fake->on.status.callCount(), 3u);
}

TEST_F(ServerFixture, CopiesShareTheStatusCache) {
    fake->on.status.thenReturn(makeStatus(std::vector<std::string>{"deletes"}));
    // The copy is made before any status is read, yet the test expects its check to be answered
    // from the cache the original filled.
    const MCPServer copy = server;
    runSync(server.requireFeature({"deletes", "deletes"}));
    runSync(copy.requireFeature({"deletes", "deletes"}));
    EXPECT_EQ(fake->on.status.callCount(), 1u);
}

TEST_F(ServerFixture, ProtocolMethodsNeverTouchTheClient) {
    // initialize, tools/list, ping and a notification are all answered without the client.
    for (const char* line : {R"({"id":1,"method":"initialize"})", R"({"id":2,"method":"tools/list"})",
                             R"({"id":3,"method":"ping"})", R"({"method":"notifications/initialized"})"}) {
        handle(line);
    }
    EXPECT_TRUE(fake->callLog.empty());
    // Nor do they read the status, so the cache stays empty after protocol traffic.
    EXPECT_FALSE(server.statusCache().cached().has_value());
}

// ---------------------------------------------------------------------------------------------
// Failure wording and envelopes

std::exception_ptr pointerTo(auto error) { return std::make_exception_ptr(std::move(error)); }

TEST(ErrorMessage, WordsEachKindOfFailure) {
    // errorMessage maps a captured exception to a message: each ClientError kind has its own
    // wording, and API errors carry their status code.
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(ClientError::api(404, "Transcription not found"))),
              "API error (404): Transcription not found");
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(ClientError::retryLater("Another transcription is running"))),
              "Another transcription is running. Try again later.");
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(ClientError::socketPathTooLong("/x"))), "Socket path too long: /x");
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(ClientError::connectionFailed("refused"))), "refused");
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(ClientError::appNotReady())),
              ClientError::appNotReady().cliOutcome().message);
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(ToolExecutionError("Transcription failed."))), "Transcription failed.");
    EXPECT_EQ(
        MCPServer::errorMessage(pointerTo(PalavoxAPI::SummaryMatchError("No summary found matching id prefix \"x\"."))),
        "No summary found matching id prefix \"x\".");
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(std::runtime_error("disk on fire"))), "disk on fire");
    // A thrown value that is not an exception type at all reads as "Unknown error".
    EXPECT_EQ(MCPServer::errorMessage(pointerTo(42)), "Unknown error");
}

TEST(Envelopes, ToolResultAndErrorReplySerialiseWithSortedKeys) {
    // The text a/b, a line feed and {"x":"\/"} comes out with the slash as \/, the line feed as
    // \n, quotes as \" and the backslash-slash as \\\/.
    EXPECT_EQ(MCPServer::encode(MCPServer::resultResponse(3, MCPServer::toolResult("a/b\n{\"x\":\"\\/\"}", true))),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"a\/b\n{\"x\":\"\\\/\"}","type":"text"}],)"
              R"("isError":true}})");
    // An empty text and a false isError are still written out in full.
    EXPECT_EQ(MCPServer::encode(MCPServer::resultResponse("r", MCPServer::toolResult("", false))),
              R"({"id":"r","jsonrpc":"2.0","result":{"content":[{"text":"","type":"text"}],"isError":false}})");
    EXPECT_EQ(MCPServer::encode(MCPServer::errorResponse(nullptr, -32602, "Missing required argument: id")),
              R"({"error":{"code":-32602,"message":"Missing required argument: id"},"id":null,"jsonrpc":"2.0"})");
}

TEST(Envelopes, AReplyThatCannotBeWrittenBecomesTheFixedFallback) {
    // NaN has no JSON form, so encoding fails and encode returns a fixed line instead of throwing.
    const std::string fallback = MCPServer::encode(MCPServer::resultResponse(7, JSON{{"x", std::nan("")}}));
    // The fallback carries a null id and keeps its own key order, not the sorted order of every
    // other reply.
    EXPECT_EQ(fallback, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"internal encode error"}})");
    EXPECT_EQ(fallback.size(), 85u);
}

TEST_F(ServerFixture, AFailingToolIsAnErrorResultNotAnErrorReply) {
    // Every tool failure other than a malformed call is a normal reply with isError true.
    fake->on.models.alwaysThrow(ClientError::connectionFailed("offline"));
    const auto reply = handle(R"({"id":8,"method":"tools/call","params":{"name":"list_stt_models"}})");
    ASSERT_TRUE(reply.has_value());
    const JSON parsed = JSON::parse(*reply);
    // The reply keeps the request's id and has a result, not a JSON-RPC "error" member.
    EXPECT_EQ(parsed["id"], 8);
    EXPECT_FALSE(parsed.contains("error"));
    EXPECT_EQ(parsed["result"]["isError"], true);
    // One content item, the failure's wording, with isError true.
    EXPECT_EQ(parsed["result"]["content"].size(), 1u);
}

TEST(ToolErrors, Messages) {
    EXPECT_EQ(ToolCallError::unknownTool("x").message(), "Unknown tool: x");
    EXPECT_EQ(ToolCallError::missingArgument("replacement").message(), "Missing required argument: replacement");
    EXPECT_STREQ(ToolExecutionError("boom").what(), "boom");
}

// ---------------------------------------------------------------------------------------------
// The default file reader

TEST(FileReader, OpensRegularFilesAndDescribesFailures) {
    // The process id in the folder name keeps runs in parallel processes apart.
    const auto folder = std::filesystem::temp_directory_path() / ("mcp-reader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "clip.bin").string();
    std::string content(200000, '\0');
    // i * 7 taken as a char gives bytes that repeat only every 256 positions, so a read at a wrong
    // offset would not match.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    std::ofstream(path, std::ios::binary) << content;
    // A named pipe, to check a path that exists but is not a regular file.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const auto media = PalavoxAPI::openMediaFile(path);
    // The streaming alternative of the returned variant; the contents are never loaded into
    // memory.
    const auto* file = std::get_if<std::shared_ptr<const PalavoxAPI::MediaFile>>(&media);
    ASSERT_NE(file, nullptr) << "opened for streaming, not read into memory";
    ASSERT_EQ((*file)->size(), content.size());
    std::string read(content.size(), '\0');
    // Reads back through the descriptor the file holds, so the check covers the open file itself,
    // not just its reported size.
    EXPECT_EQ(::pread((*file)->descriptor(), read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, content);

    // Each path that must fail, with the exact text its FileReadError carries.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {(folder / "missing.wav").string(), "No such file or directory"},
        {folder.string(), "Is a directory"},
        {(folder / "pipe").string(), "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
        {"/proc/version", "Size cannot be known (the file reports 0 bytes but is not empty)"},
    };
    for (const auto& [failing, description] : failures) {
        try {
            // The return value is dropped: only the thrown error matters here.
            PalavoxAPI::openMediaFile(failing);
            ADD_FAILURE() << failing << " must fail";
        } catch (const PalavoxAPI::FileReadError& error) {
            EXPECT_STREQ(error.what(), description.c_str()) << failing;
        }
    }
    // Removes the file and the named pipe together with their folder.
    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------
// The line transport

const std::string mixedScript =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
    "\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
    "{bad\n"
    "{\"id\":\"b\",\"method\":\"ping\"}\r\n"
    "{\"id\":2,\"method\":\"ping\"}{\"id\":3,\"method\":\"ping\"}\n"
    "{\"id\":4,\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}\n"
    "{\"id\":5,\"method\":\"ping\"}";  // no line feed: not answered

// Tracing the script: ping 1 answered; the empty line and the notification get nothing; "{bad" is
// a parse error; the CR LF line is answered as "b"; two objects on one line are a parse error; the
// unknown tool is an error reply; the last line, with no line feed, is never answered.
const std::string mixedReplies =
    "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n" + parseError + "\n" +
    "{\"id\":\"b\",\"jsonrpc\":\"2.0\",\"result\":{}}\n" + parseError + "\n" +
    "{\"error\":{\"code\":-32602,\"message\":\"Unknown tool: nope\"},\"id\":4,\"jsonrpc\":\"2.0\"}\n";

// Each input the transport must read the same: a regular file, a pipe, a Unix stream socket and a
// terminal.
enum class InputKind { regularFile, pipe, socketPair, terminal };

std::string kindName(const ::testing::TestParamInfo<InputKind>& info) {
    switch (info.param) {
        case InputKind::regularFile: return "RegularFile";
        case InputKind::pipe: return "Pipe";
        case InputKind::socketPair: return "SocketPair";
        case InputKind::terminal: return "Terminal";
    }
    // Reached only by a value outside the four enumerators.
    return "Unknown";
}

// A pseudo-terminal in line mode with no echo and no character translation; ^D ends the input.
void openLineModeTerminal(int& master, int& slave) {
    // openpty gives the master, which the test writes to, and the slave, which the server reads as
    // its input.
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // cfmakeraw turns off echo, canonical input and character translation; ICANON is then set back
    // alone so the slave hands over whole lines.
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    mode.c_lflag |= ICANON;
    // 4 is ^D, the end-of-file character in canonical mode.
    mode.c_cc[VEOF] = 4;
    ::tcsetattr(slave, TCSANOW, &mode);
}

class ServeInput : public ServerFixture, public ::testing::WithParamInterface<InputKind> {
  protected:
    // Serves `script` given through the input kind under test; returns everything written.
    std::string serveScript(const std::string& script) {
        // Output always goes to a regular file so the whole reply text can be read back after
        // serving.
        const std::string outputPath = dir.file("out");
        const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(output, 0);
        switch (GetParam()) {
            case InputKind::regularFile: {
                const std::string inputPath = dir.file("in");
                std::ofstream(inputPath, std::ios::binary) << script;
                const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
                // A regular file holds all its input up front, so serving runs on the test thread
                // and returns at the file's end.
                runSync(server.serve(input, output));
                ::close(input);
                break;
            }
            case InputKind::pipe: {
                int ends[2];
                EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
                {
                    // On a pipe the writer can fill the pipe's buffer, so serve() must already be
                    // reading on its own thread before the script is written.
                    BackgroundServe serving(server, ends[0], output);
                    // Closing the write end gives the reader end of input once the buffered bytes
                    // are read.
                    EXPECT_TRUE(PalavoxAPI::writeAll(ends[1], script));
                    ::close(ends[1]);
                    // The scope ends the background serve before the read end is closed; its
                    // destructor aborts rather than leave a hung thread.
                    EXPECT_TRUE(serving.finished());
                }
                ::close(ends[0]);
                break;
            }
            case InputKind::socketPair: {
                int ends[2];
                EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
                {
                    // The socket case mirrors the pipe case, with shutdown ending the input while
                    // the descriptor stays open.
                    BackgroundServe serving(server, ends[0], output);
                    EXPECT_TRUE(PalavoxAPI::writeAll(ends[1], script));
                    ::shutdown(ends[1], SHUT_WR);
                    EXPECT_TRUE(serving.finished());
                }
                ::close(ends[0]);
                ::close(ends[1]);
                break;
            }
            case InputKind::terminal: {
                int master = -1, slave = -1;
                openLineModeTerminal(master, slave);
                {
                    BackgroundServe serving(server, slave, output);
                    // ^D after a line without a line feed hands that text over; a second one ends input.
                    EXPECT_TRUE(PalavoxAPI::writeAll(master, script + "\x04\x04"));
                    EXPECT_TRUE(serving.finished());
                }
                ::close(slave);
                ::close(master);
                break;
            }
        }
        ::close(output);
        // Everything written, compared whole, so a reply out of order or an extra one fails.
        return testsupport::readFile(outputPath);
    }

    TempDir dir;
};

// The same script and replies for each input kind, so no kind may answer differently.
TEST_P(ServeInput, AnswersEveryCompleteLineInOrder) { EXPECT_EQ(serveScript(mixedScript), mixedReplies); }

TEST_P(ServeInput, InputAlreadyAtItsEndWritesNothing) { EXPECT_EQ(serveScript(""), ""); }

TEST_P(ServeInput, OnlyALastLineWithoutLineFeedWritesNothing) {
    // A line that never gets its line feed is dropped at the end of input, on every kind of input.
    EXPECT_EQ(serveScript(R"({"id":1,"method":"ping"})"), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServeInput,
                         ::testing::Values(InputKind::regularFile, InputKind::pipe, InputKind::socketPair,
                                           InputKind::terminal),
                         kindName);

// Standard input and output are open files shared with others (a terminal with its shell), and a
// server ended by a signal puts nothing back: serving never changes their flags, while it waits
// for input or after.
class ServeSharedStreams : public ServerFixture, public ::testing::WithParamInterface<InputKind> {};

// Reads one byte at a time so nothing past the line feed is taken from the pipe; stops early on
// end of input or a failed read.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

TEST_P(ServeSharedStreams, KeepTheirFlagsWhileServingAndAfter) {
    int feed = -1, input = -1;  // the test's end and the server's
    // The test keeps one end to feed lines into and gives the other to serve() as its input.
    switch (GetParam()) {
        case InputKind::pipe: {
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            input = ends[0];
            feed = ends[1];
            break;
        }
        case InputKind::socketPair: {
            int ends[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            input = ends[0];
            feed = ends[1];
            break;
        }
        // The master is the feed and the slave the input.
        case InputKind::terminal: openLineModeTerminal(feed, input); break;
        // FAIL returns from the test, so the regular-file value is never instantiated below.
        case InputKind::regularFile: FAIL() << "not a stream";
    }
    int replies[2];
    ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    // Flags are taken before serving starts, to compare while serve waits for more input and again
    // after it returns.
    const int inputFlags = ::fcntl(input, F_GETFL);
    const int outputFlags = ::fcntl(replies[1], F_GETFL);
    {
        BackgroundServe serving(server, input, replies[1]);
        ASSERT_TRUE(PalavoxAPI::writeAll(feed, R"({"id":1,"method":"ping"})"
                                               "\n"));
        // Reading the reply shows the first line was handled, so serve() is by then waiting for
        // the next one.
        EXPECT_EQ(readLine(replies[0]), pingReply(1));
        // Serving goes on, waiting for the next line.
        EXPECT_EQ(::fcntl(input, F_GETFL), inputFlags);
        EXPECT_EQ(::fcntl(replies[1], F_GETFL), outputFlags);
        if (GetParam() == InputKind::terminal) {
            // On a terminal ^D on an empty line ends the input; the master is kept open and closed
            // below.
            ASSERT_TRUE(PalavoxAPI::writeAll(feed, "\x04"));
        } else {
            ::shutdown(feed, SHUT_WR);  // not a socket: fails, and the close below ends the input
            ::close(feed);
            // Marks the feed closed so the cleanup loop does not close it a second time.
            feed = -1;
        }
        EXPECT_TRUE(serving.finished());
    }
    EXPECT_EQ(::fcntl(input, F_GETFL), inputFlags);
    EXPECT_EQ(::fcntl(replies[1], F_GETFL), outputFlags);
    // Closes what is still open; -1 marks the feed closed earlier.
    for (int fd : {feed, input, replies[0], replies[1]})
        if (fd >= 0) ::close(fd);
}

// Regular files are left out: they are not streams shared with others.
INSTANTIATE_TEST_SUITE_P(Streams, ServeSharedStreams,
                         ::testing::Values(InputKind::pipe, InputKind::socketPair, InputKind::terminal), kindName);

class ServeFixture : public ServerFixture {
  protected:
    TempDir dir;

    // Defaults to the production line limit; the long-line cases pass small limits instead.
    std::string serveFile(const std::string& script, std::size_t lineLimit = MCPServer::maxLineLength) {
        return mcpserve::serveFile(server, dir, script, lineLimit);
    }
};

// A line not taken in whole is answered with the id found among the members at its start.
struct RefusalCase {
    std::string name;
    // The start of a line as the transport kept it, cut off at an arbitrary byte.
    std::string head;
    MCPServer::Refusal cause;
    // The id as written in the reply, null included, spliced raw into the expected text.
    std::string id;  // as the reply writes it
};

class RefusalReply : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalReply, CarriesTheIdReadFromTheHead) {
    // The cause picks the error: a line over the bound is a parse error, -32700; one that memory
    // cannot hold is an internal error, -32603.
    const bool overBound = GetParam().cause == MCPServer::Refusal::overLineBound;
    const std::string error = overBound ? R"({"code":-32700,"message":"Parse error"})"
                                        : R"({"code":-32603,"message":"Internal error"})";
    // Both parts of the reply are spliced into one line with sorted keys, error before id before
    // jsonrpc.
    EXPECT_EQ(MCPServer::refusalReply(GetParam().head, GetParam().cause),
              R"({"error":)" + error + R"(,"id":)" + GetParam().id + R"(,"jsonrpc":"2.0"})");
}

// Short names for the two causes, used in the table of cases below.
constexpr auto overBound = MCPServer::Refusal::overLineBound;
constexpr auto outOfMemory = MCPServer::Refusal::outOfMemory;

// An id is taken from the head only when its value ends before the cut and the text so far is a
// well-formed object; a cut value, an id inside a string, a non-object, a leading zero, a bad
// escape or a missing colon all give null.
INSTANTIATE_TEST_SUITE_P(
    Heads, RefusalReply,
    ::testing::Values(
        RefusalCase{"idFirst", R"({"jsonrpc":"2.0","id":5,"method":"ping","pad":"xxx)", overBound, "5"},
        RefusalCase{"idAfterOtherMembers", R"({"method":"tools/call","params":{"a":[1,{"id":9}]},"id":"r-1","x":)",
                    overBound, R"("r-1")"},
        RefusalCase{"outOfMemory", R"({"id":-1.5e3,"method":"tools/call","params":{"arguments":{"text":"xx)",
                    outOfMemory, "-1.5e3"},
        RefusalCase{"spacesAndByteOrderMark", "\xEF\xBB\xBF { \"id\" :\t7 , \"pad\": \"", overBound, "7"},
        RefusalCase{"escapedKey", R"({"\u0069d":8,"pad":")", overBound, "8"},
        RefusalCase{"nullTrueAndStructuredIds", R"({"id":{"b":[true,null],"a":"x/y"},"pad":")", overBound,
                    R"({"a":"x\/y","b":[true,null]})"},
        RefusalCase{"loneSurrogateKept", R"({"id":"\ud800","pad":")", overBound, R"("\ud800")"},
        RefusalCase{"invalidUTF8Repaired", "{\"id\":\"a\xff\",\"pad\":\"", overBound, "\"a\xEF\xBF\xBD\""},
        RefusalCase{"lastOfRepeatedIds", R"({"id":1,"id":2,"pad":")", overBound, "2"},
        // Nothing to go by: null.
        RefusalCase{"idCutShort", R"({"method":"ping","id":12)", overBound, "null"},
        RefusalCase{"idTextCutShort", R"({"method":"ping","id":"abc)", overBound, "null"},
        RefusalCase{"idAfterACutValue", R"({"pad":"xxxx","id":3)", overBound, "null"},
        RefusalCase{"idInsideAString", R"({"pad":"\"id\":4,)", overBound, "null"},
        RefusalCase{"notAnObject", R"(["id",5,)", overBound, "null"},
        RefusalCase{"notANumber", R"({"id":01,"pad":")", overBound, "null"},
        RefusalCase{"badEscape", R"({"id":"\x","pad":")", overBound, "null"},
        RefusalCase{"noColon", R"({"id" 5,"pad":")", outOfMemory, "null"},
        RefusalCase{"empty", "", outOfMemory, "null"}),
    testsupport::caseName);

TEST(RefusalReply, LooksNoFurtherThanTheHeadLength) {
    // Padding of idHeadLength characters inside a text pushes the "id" member past the part of the
    // head that is looked at.
    const std::string padding = R"({"pad":")" + std::string(MCPServer::idHeadLength, 'x') + R"(",)";
    // So the id is never found, and the reply is the plain parse error with a null id.
    EXPECT_EQ(MCPServer::refusalReply(padding + R"("id":1,"x":")", MCPServer::Refusal::overLineBound),
              parseError);
}

TEST_F(ServeFixture, DevNullEndsAtOnce) {
    // /dev/null reports end of input on the first read, so serving ends with nothing written.
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string outputPath = dir.file("out");
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    runSync(server.serve(input, output));
    ::close(input);
    ::close(output);
    EXPECT_EQ(testsupport::readFile(outputPath), "");
}

TEST_F(ServeFixture, InvalidUTF8IsRepairedBeforeParsing) {
    // The first line holds \xC3 followed by "(", which is not a valid sequence; the second has
    // \xC3 outside any string, which stays unparseable.
    const std::string script = "{\"id\":\"\xC3(\",\"method\":\"ping\"}\n{\"id\":1,\xC3\"method\":\"ping\"}\n";
    // The first is answered with the byte replaced by U+FFFD and "(" kept; the second is a parse
    // error with a null id.
    EXPECT_EQ(serveFile(script), "{\"id\":\"\xEF\xBF\xBD(\",\"jsonrpc\":\"2.0\",\"result\":{}}\n" + parseError + "\n");
}

// Lines past the limit, with small limits; full-size ones are in MCPServerFullSizeTests.
struct LongLineCase {
    std::string name;
    // The line limit passed to serve(), far below the production bound so lines past it stay
    // small.
    std::size_t limit;
    std::string script;
    std::string replies;
};

// The transport reads a regular file in chunks of this size: lines end at and across its edges.
constexpr std::size_t readSize = 64 * 1024;

// Left without "jsonrpc": the server does not look at that member.
std::string ping(int id) { return R"({"id":)" + std::to_string(id) + R"(,"method":"ping"})"; }
// A ping of exactly `length` bytes, padded inside a text.
std::string pingOfLength(int id, std::size_t length) {
    // pingOfLength(1, 64): the head is 31 bytes and the tail 2, so 31 padding bytes make 64; a
    // length below head plus tail would underflow the padding count.
    const std::string head = R"({"id":)" + std::to_string(id) + R"(,"method":"ping","pad":")";
    const std::string tail = R"("})";
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

std::string lines(std::initializer_list<std::string> each) {
    std::string joined;
    // Every line, the last included, ends with a line feed.
    for (const auto& line : each) joined += line + "\n";
    return joined;
}

// The reply to a line past the limit whose id could be read from its start.
std::string parseErrorWithId(int id) {
    // The same parse error as parseError, with the id found at the line's start in place of null.
    return R"({"error":{"code":-32700,"message":"Parse error"},"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}

class ServeLongLines : public ServeFixture, public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(ServeLongLines, AreSkippedToTheirLineFeedAndAnsweredAsUnreadable) {
    // Each case passes its own limit, so lines of a few dozen bytes are already over the bound.
    EXPECT_EQ(serveFile(GetParam().script, GetParam().limit), GetParam().replies);
}

// A 64-byte ping is taken and a 65-byte one refused with its id; lines of readSize - 1 or readSize
// x's put their line feed on the last byte of the first read or the first byte of the next; lines
// starting with x give no id, so those refusals carry null.
INSTANTIATE_TEST_SUITE_P(
    SmallLimits, ServeLongLines,
    ::testing::Values(
        LongLineCase{"upToTheLimitTakenOneMoreRefused", 64, lines({pingOfLength(1, 64), pingOfLength(2, 65), ping(3)}),
                     lines({pingReply(1), parseErrorWithId(2), pingReply(3)})},
        LongLineCase{"aRequestPastTheLimitInOneRead", 64, lines({std::string(100, 'x') + ping(9), ping(3)}),
                     lines({parseError, pingReply(3)})},
        LongLineCase{"acrossReads", 64, lines({pingOfLength(1, 3 * readSize + 5), ping(3)}),
                     lines({parseErrorWithId(1), pingReply(3)})},
        LongLineCase{"aRequestAtTheEndOfALineAcrossReads", 64,
                     lines({std::string(2 * readSize, 'x') + ping(9), ping(3)}), lines({parseError, pingReply(3)})},
        LongLineCase{"lineFeedLastByteOfARead", 64, lines({std::string(readSize - 1, 'x'), ping(3)}),
                     lines({parseError, pingReply(3)})},
        LongLineCase{"lineFeedFirstByteOfARead", 64, lines({std::string(readSize, 'x'), ping(3)}),
                     lines({parseError, pingReply(3)})},
        LongLineCase{"twoInARowAcrossReads", 64,
                     lines({std::string(readSize + 10, 'x'), std::string(readSize + 10, 'y'), ping(3)}),
                     lines({parseError, parseError, pingReply(3)})},
        LongLineCase{"lastLineWithoutLineFeedAcrossReads", 64, lines({ping(1)}) + std::string(2 * readSize, 'y'),
                     lines({pingReply(1)})},
        LongLineCase{"lastLineWithoutLineFeedInOneRead", 64, lines({ping(1)}) + std::string(100, 'y'),
                     lines({pingReply(1)})},
        LongLineCase{"aLimitAboveTheReadSize", 2 * readSize + 100,
                     lines({pingOfLength(1, 2 * readSize + 100), pingOfLength(2, 2 * readSize + 101), ping(3)}),
                     lines({pingReply(1), parseErrorWithId(2), pingReply(3)})}),
    testsupport::caseName);

// What the input's read(2) and poll(2) answer: scripted answers first, then the system's.
struct ScriptedCall {
    // What the call returns; -1 together with an errno reads as a failure.
    long result;
    // Set into errno on every scripted answer; 0 for answers that are not failures.
    int error;  // errno with a result of -1
};
// An interrupted call, which the transport must retry.
constexpr ScriptedCall interrupted{-1, EINTR};

struct InputCallScript {
    // Answers for read(2), handed out in order before the real calls take over.
    std::vector<ScriptedCall> reads;
    std::vector<ScriptedCall> polls;
    // Counts every call, scripted or real, so the test can check each scripted answer was used.
    std::size_t readsMade = 0;
    std::size_t pollsMade = 0;
};

MCPServer::InputCalls scriptedCalls(const std::shared_ptr<InputCallScript>& script) {
    // The script is shared by pointer, so the lambdas and the test see the same counters after
    // serving.
    return {[script](int fd, void* data, std::size_t size) -> long {
                if (script->readsMade < script->reads.size()) {
                    const ScriptedCall call = script->reads[script->readsMade++];
                    // errno is set even for a scripted success, so nothing stale from an earlier
                    // call is left in it.
                    errno = call.error;
                    return call.result;
                }
                ++script->readsMade;
                // Past the script, the real read runs on the real descriptor.
                return ::read(fd, data, size);
            },
            [script](int fd, short events, int timeout) -> int {
                if (script->pollsMade < script->polls.size()) {
                    const ScriptedCall call = script->polls[script->pollsMade++];
                    errno = call.error;
                    return static_cast<int>(call.result);
                }
                ++script->pollsMade;
                // A one-entry poll on the given descriptor, with its returned events cleared.
                pollfd entry{fd, events, 0};
                return ::poll(&entry, 1, timeout);
            }};
}

enum class FaultyInput { file, pipe };

struct InputFaultCase {
    std::string name;
    FaultyInput input;
    std::vector<ScriptedCall> reads;
    std::vector<ScriptedCall> polls;
    // True when both pings must be answered; false when the input must end with nothing written at
    // all.
    bool answered;  // the two pings; else nothing at all
};

class InputFaults : public ServeFixture, public ::testing::WithParamInterface<InputFaultCase> {};

// A fault of the input's read or wait is retried when it is passing (an interruption, input not
// ready yet), counts as ready when the wait fails (the read then tells), and ends the input when
// the read fails.
TEST_P(InputFaults, AreRetriedOrEndTheInput) {
    const std::string script = lines({ping(1), ping(2)});
    int input = -1;
    if (GetParam().input == FaultyInput::file) {
        // All input is written before serving begins; in the pipe case the write end is closed
        // too, so either way the input ends after the two pings.
        testsupport::writeFile(dir.file("in"), script);
        input = ::open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
    } else {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_TRUE(PalavoxAPI::writeAll(ends[1], script));
        ::close(ends[1]);
        input = ends[0];
    }
    ASSERT_GE(input, 0);
    // Copies the case's scripted answers into shared state with both counters at zero.
    const auto calls = std::make_shared<InputCallScript>(InputCallScript{GetParam().reads, GetParam().polls});
    const std::string outputPath = dir.file("out");
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // withInputCalls gives a server whose input reads and waits go through the scripted calls,
    // with a 1024-byte line limit.
    runSync(server.withInputCalls(scriptedCalls(calls)).serve(input, output, 1024));
    ::close(input);
    ::close(output);

    // A failed read ends the input before either ping is answered, so nothing is written.
    EXPECT_EQ(testsupport::readFile(outputPath), GetParam().answered ? lines({pingReply(1), pingReply(2)}) : "");
    // At least, not equal: the real calls made after the script are counted too.
    EXPECT_GE(calls->readsMade, GetParam().reads.size()) << "every scripted read is made";
    EXPECT_GE(calls->pollsMade, GetParam().polls.size()) << "every scripted wait is made";
}

// Interruptions and would-block answers are retried, a failed wait counts as ready so the read
// decides, and a failed read ends the input.
INSTANTIATE_TEST_SUITE_P(
    ReadsAndWaits, InputFaults,
    ::testing::Values(
        InputFaultCase{"fileReadInterrupted", FaultyInput::file, {interrupted, interrupted}, {}, true},
        // A descriptor made non-blocking by whoever opened it is waited for, as a blocking read would.
        InputFaultCase{"fileReadWouldBlock", FaultyInput::file, {{-1, EAGAIN}}, {}, true},
        InputFaultCase{"fileReadWouldBlockWaitInterrupted", FaultyInput::file, {{-1, EWOULDBLOCK}}, {interrupted},
                       true},
        InputFaultCase{"fileReadWouldBlockWaitFails", FaultyInput::file, {{-1, EAGAIN}}, {{-1, ENOMEM}}, true},
        InputFaultCase{"fileReadFails", FaultyInput::file, {{-1, EIO}}, {}, false},
        InputFaultCase{"pipeReadInterrupted", FaultyInput::pipe, {interrupted}, {}, true},
        // Another reader took what was ready: the reader goes back to waiting.
        InputFaultCase{"pipeReadWouldBlock", FaultyInput::pipe, {{-1, EAGAIN}}, {}, true},
        InputFaultCase{"pipeReadFails", FaultyInput::pipe, {{-1, EIO}}, {}, false},
        InputFaultCase{"pipeWaitInterrupted", FaultyInput::pipe, {}, {interrupted, interrupted}, true},
        InputFaultCase{"pipeWaitFails", FaultyInput::pipe, {}, {{-1, ENOMEM}}, true},
        // Nothing ready yet: the wait goes through the reactor.
        InputFaultCase{"pipeNotReadyYet", FaultyInput::pipe, {}, {{0, 0}}, true}),
    testsupport::caseName);

// With no descriptor left for the watch on the input, the input is read with plain blocking reads.
TEST_F(ServeFixture, AnInputThatCannotBeWatchedIsReadWithBlockingReads) {
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const std::string outputPath = dir.file("out");
    // The child lowers its descriptor limit, which would also hold for the test process, so the
    // server runs in a forked child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(input[1]);
        const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Made before the limit, so the context's own descriptors are already open.
        asio::io_context context;
        // No descriptor can be opened from here on: the lowest free one is past the limit.
        const int lowestFree = ::dup(output);
        ::close(lowestFree);
        const rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        // Exit code 2 marks a failed setup in the child, which the status check below reports.
        if (output < 0 || lowestFree < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        // Runs serve() the way the program does, on an io_context in this thread.
        asio::co_spawn(context, server.serve(input[0], output, 1024), asio::detached);
        context.run();
        ::_exit(0);
    }
    ::close(input[0]);
    // Written after the server has started waiting, as far as the test can tell.
    ASSERT_TRUE(PalavoxAPI::writeAll(input[1], lines({ping(1)})));
    ASSERT_TRUE(PalavoxAPI::writeAll(input[1], lines({ping(2)})));
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child exits 0 only when serving returned after the input ended.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Both pings answered despite the watch that could not be opened.
    EXPECT_EQ(testsupport::readFile(outputPath), lines({pingReply(1), pingReply(2)}));
}

TEST_F(ServeFixture, AClosedOutputEndsServingWithoutDying) {
    // With the read end closed, writing replies fails; without this protection SIGPIPE would end
    // the test process.
    PalavoxAPI::installSIGPIPEProtection();
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // nobody reads the replies

    const std::string inputPath = dir.file("in");
    {
        std::ofstream in(inputPath, std::ios::binary);
        // A thousand pings, so serving goes on writing after the first failed write and must stop
        // without dying.
        for (int i = 0; i < 1000; ++i)
            in << R"({"id":)" << i << R"(,"method":"ping"})"
               << "\n";
    }
    const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    // Passing means only that serve() returns with the process alive.
    runSync(server.serve(input, ends[1]));
    ::close(input);
    ::close(ends[1]);
}

TEST_F(ServeFixture, DescriptorsStayOpenAndThePipeModeIsPutBack) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The pipe's flags before serving, to check that serve() leaves no non-blocking mode behind on
    // the input.
    const int flagsBefore = ::fcntl(ends[0], F_GETFL);
    const std::string outputPath = dir.file("out");
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    {
        BackgroundServe serving(server, ends[0], output);
        ASSERT_TRUE(PalavoxAPI::writeAll(ends[1], "{\"id\":1,\"method\":\"ping\"}\n"));
        ::close(ends[1]);
        ASSERT_TRUE(serving.finished());
    }
    EXPECT_EQ(::fcntl(ends[0], F_GETFL), flagsBefore) << "the reader must not leave the input non-blocking";
    // F_GETFD fails on a closed descriptor, so this shows serve() left the output open.
    EXPECT_NE(::fcntl(output, F_GETFD), -1);
    ::close(ends[0]);
    ::close(output);
    EXPECT_EQ(testsupport::readFile(outputPath), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

#if defined(__SANITIZE_ADDRESS__)
// Set by the compiler when AddressSanitizer is in the build.
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif

// The process's address space in use, in bytes.
std::size_t addressSpaceInUse() {
    std::size_t pages = 0;
    // The first field of /proc/self/statm is the whole program size in pages.
    std::ifstream("/proc/self/statm") >> pages;
    // Pages times the page size gives bytes; a failed read leaves pages at 0.
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Set in the copy of this program that serves under the limit: "<input path>\n<output path>\n<line limit>".
constexpr const char* underLimitVariable = "PALAVOX_MCP_SERVE_UNDER_LIMIT";

TEST_F(ServeFixture, ARequestThatMemoryCannotHoldIsAnsweredAndServingGoesOn) {
    // AddressSanitizer reserves far more address space than the limit below leaves room for.
    if (addressSanitizer) GTEST_SKIP() << "the sanitizer's reserved address space is past any limit set here";
    // Set only in the copy started below, which serves under the address-space limit instead of
    // starting the test again.
    if (const char* job = std::getenv(underLimitVariable)) {
        // The copy: a fresh process, without the memory that the threads of earlier tests leave
        // mapped and the allocator falls back on, out of reach of an address-space limit.
        std::istringstream fields(job);
        std::string inputPath, outputPath, limitText;
        std::getline(fields, inputPath);
        std::getline(fields, outputPath);
        std::getline(fields, limitText);
        // Room for a small part of the line: it cannot even be read whole. Large blocks are mapped
        // apart, so free memory the process already holds cannot take the line instead.
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        // Room for what is mapped now, one read chunk and 1 MiB: 65536 + 1048576 = 1114112 bytes
        // more, well short of the 8 MiB line.
        const std::size_t room = addressSpaceInUse() + readSize + (1 << 20);
        const rlimit limit{room, room};
        const int input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
        const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Exit code 2 marks a failed setup, which the parent reports through the exit status.
        if (input < 0 || output < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        // As the program runs it: a future's completion would start threads, which the limit refuses.
        asio::io_context context;
        // The line limit is above the big line's length, so its refusal comes from memory, not
        // from the bound.
        asio::co_spawn(context, server.serve(input, output, std::stoul(limitText)), asio::detached);
        context.run();
        // Returning ends the test body; gtest then exits the copy with status 0 if nothing failed.
        return;
    }
    // 8 << 20 is 8388608 bytes, far more than the copy's room.
    const std::size_t bigLength = 8 << 20;
    // 1024 over the big line's length, so the line is within the bound.
    const std::size_t lineLimit = bigLength + 1024;
    const std::string inputPath = dir.file("in");
    const std::string outputPath = dir.file("out");
    testsupport::writeFile(inputPath, lines({ping(1), pingOfLength(2, bigLength), ping(3)}));

    // Three fields separated by line feeds, read back in the copy with getline.
    const std::string job = inputPath + "\n" + outputPath + "\n" + std::to_string(lineLimit);
    // A filter naming this one test, so the copy runs nothing else.
    const std::string filter =
        std::string("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_suite()->name() + "." +
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The copy's gtest output goes to /dev/null so it does not mix with this run's.
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
        ::setenv(underLimitVariable, job.c_str(), 1);
        ::execl("/proc/self/exe", "MCPServerTests", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The copy exits 0 only if it served to the end of input and its own test reported no failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    std::vector<std::string> replies;
    std::istringstream written(testsupport::readFile(outputPath));
    for (std::string line; std::getline(written, line);) replies.push_back(line);
    // Three replies: the big line is answered, not dropped, and serving goes on to ping 3.
    ASSERT_EQ(replies.size(), 3u) << testsupport::readFile(outputPath);
    EXPECT_EQ(replies[0], pingReply(1));
    const JSON refusal = JSON::parse(replies[1]);
    // Refused for lack of memory, with an internal error rather than a parse error.
    EXPECT_EQ(refusal["error"], JSON::parse(R"({"code":-32603,"message":"Internal error"})")) << replies[1];
    // Memory may run out before the id is read, so a null id is taken as well.
    EXPECT_TRUE(refusal["id"] == 2 || refusal["id"].is_null()) << replies[1];
    EXPECT_EQ(replies[2], pingReply(3));
}

TEST_F(ServeFixture, ABurstOfRequestsIsAnsweredInOrder) {
    // More replies than a pipe holds; a hundred thousand are in MCPServerFullSizeTests.
    mcpserve::expectBurstAnsweredInOrder(server, 3000);
}

TEST_F(ServeFixture, ARequestSplitAcrossWritesIsJoined) {
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const std::string outputPath = dir.file("out");
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    {
        BackgroundServe serving(server, input[0], output);
        // One request with its line feed, sent a byte at a time.
        const std::string line = R"({"jsonrpc":"2.0","id":"split","method":"ping"})"
                                 "\n";
        // Each byte a separate write, so the server sees the line in pieces and must join them
        // before handling it.
        for (char c : line) ASSERT_TRUE(PalavoxAPI::writeAll(input[1], std::string(1, c)));
        ::close(input[1]);
        ASSERT_TRUE(serving.finished());
    }
    ::close(input[0]);
    ::close(output);
    // A single reply: the pieces were joined into one line, not answered one by one.
    EXPECT_EQ(testsupport::readFile(outputPath), R"({"id":"split","jsonrpc":"2.0","result":{}})"
                                                 "\n");
}

}  // namespace
