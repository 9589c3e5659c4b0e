// SPDX-License-Identifier: Apache-2.0
// The stand-in's HTTP messages without a socket: where a head ends, what a head is refused for,
// how targets decode, and the bytes of a reply.

#include "http/HttpMessage.h"
#include "support/NamedCase.h"

#include <gtest/gtest.h>

#include <string>

namespace standintest {
namespace {

using namespace standin::http;
using testsupport::operator<<;

// One buffer as read so far, and the offset findHeadEnd should give for it: the index of the first
// byte after the head's closing empty line, so that what follows (here "body") is left for the
// body.
struct HeadEndCase {
    std::string name;
    std::string buffer;
    std::size_t end;  // npos: not complete yet
};

class HeadEndTest : public ::testing::TestWithParam<HeadEndCase> {};

TEST_P(HeadEndTest, IsJustPastTheFirstEmptyLineAfterTheRequestLine) {
    EXPECT_EQ(findHeadEnd(GetParam().buffer), GetParam().end);
}

// findHeadEnd signals a head that is not finished with std::string::npos; the name makes the case
// table read that way.
constexpr std::size_t incomplete = std::string::npos;

// Worked offsets: "GET / HTTP/1.1" is 14 bytes, so with CRLF endings the head is 14+2+2 = 18
// bytes, and with bare LF it is 14+1+1 = 16. In the lone-CR case "\rX: 1\r\n" counts as a header
// line, not an empty one, so the end comes only after the final CRLF, at 16+7+2 = 25. Skipped
// leading lines still count in the offset: 2+16+2 = 20 for one, 4+16+2 = 22 for two.
INSTANTIATE_TEST_SUITE_P(Buffers, HeadEndTest,
                         ::testing::Values(HeadEndCase{"Empty", "", incomplete},
                                           HeadEndCase{"RequestLineOnly", "GET / HTTP/1.1\r\n", incomplete},
                                           HeadEndCase{"CarriageReturnLineFeeds", "GET / HTTP/1.1\r\n\r\nbody", 18},
                                           HeadEndCase{"LineFeeds", "GET / HTTP/1.1\n\nbody", 16},
                                           HeadEndCase{"MixedEndings", "GET / HTTP/1.1\nA: 1\r\n\nbody", 22},
                                           HeadEndCase{"LoneCarriageReturnIsNoEnd", "GET / HTTP/1.1\r\n\rX: 1\r\n\r\n",
                                                       25},
                                           // Empty lines before the request line are skipped, however many.
                                           HeadEndCase{"OneEmptyLineFirst", "\r\nGET / HTTP/1.1\r\n\r\n", 20},
                                           HeadEndCase{"TwoEmptyLinesFirst", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},
                                           HeadEndCase{"BareLineFeedsFirst", "\n\n\r\nGET / HTTP/1.1\n\n", 20},
                                           HeadEndCase{"OnlyEmptyLines", "\r\n\r\n\n", incomplete},
                                           HeadEndCase{"HalfAnEmptyLineFirst", "\r", incomplete}),
                         testsupport::caseName);

// A head the parser refuses, and exactly how.
struct RefusedHead {
    std::string name;
    std::string head;
    // The HTTP status parseHead is expected to put in its HeadError.
    int status;
    std::string message;
    // The default suits the 400 cases; only the 505 and 501 cases name their own code.
    std::string code = "bad_request";
};

class RefusedHeadTest : public ::testing::TestWithParam<RefusedHead> {};

TEST_P(RefusedHeadTest, IsAnsweredWithItsError) {
    auto parsed = parseHead(GetParam().head);
    // The streamed message is evaluated only when the assertion fails, that is when parsed holds a
    // Request, so std::get<Request> cannot throw here and the accepted target is shown instead.
    ASSERT_TRUE(std::holds_alternative<HeadError>(parsed)) << std::get<Request>(parsed).target;
    const auto& error = std::get<HeadError>(parsed);
    EXPECT_EQ(error.status, GetParam().status);
    EXPECT_EQ(error.message, GetParam().message);
    EXPECT_EQ(error.code, GetParam().code);
}

// A valid request line that the header cases build on, so each refusal there comes from the header
// under test. These heads carry no closing empty line: parseHead is given the head without it, as
// the accepting tests also show.
const std::string get = "GET /api/v1/status HTTP/1.1\r\n";

// "HTTP/2.0" is well formed but unsupported, hence 505, while "HTTP/1.10" and shapes other than
// HTTP/digit.digit are malformed, hence 400. 18446744073709551616 is 2^64, one past the largest
// unsigned 64-bit value. The two differing lengths also differ in the case of their names, so
// Content-Length names match regardless of case.
INSTANTIATE_TEST_SUITE_P(
    Heads, RefusedHeadTest,
    ::testing::Values(
        RefusedHead{"Nothing", "", 400, "Empty request"},
        RefusedHead{"OnlyEmptyLines", "\r\n\r\n", 400, "Empty request"},
        RefusedHead{"OneWord", "GET\r\n", 400, "Malformed request line"},
        RefusedHead{"FourWords", "GET / HTTP/1.1 x\r\n", 400, "Malformed request line"},
        RefusedHead{"MethodEmpty", " / HTTP/1.1\r\n", 400, "Malformed request method"},
        RefusedHead{"MethodNotAToken", "G(T / HTTP/1.1\r\n", 400, "Malformed request method"},
        RefusedHead{"TargetEmpty", "GET  HTTP/1.1\r\n", 400, "Malformed request target"},
        RefusedHead{"TargetNotAbsolute", "GET api HTTP/1.1\r\n", 400, "Malformed request target"},
        RefusedHead{"TargetWithAControlByte", "GET /a\x01 HTTP/1.1\r\n", 400, "Malformed request target"},
        RefusedHead{"TargetWithDelete", "GET /a\x7f HTTP/1.1\r\n", 400, "Malformed request target"},
        RefusedHead{"OtherVersion", "GET / HTTP/2.0\r\n", 505, "Only HTTP/1.1 is supported",
                    "http_version_not_supported"},
        RefusedHead{"VersionTooLong", "GET / HTTP/1.10\r\n", 400, "Malformed HTTP version"},
        RefusedHead{"VersionOfAnotherProtocol", "GET / HTTQ/1.1\r\n", 400, "Malformed HTTP version"},
        RefusedHead{"VersionMajorNotADigit", "GET / HTTP/x.1\r\n", 400, "Malformed HTTP version"},
        RefusedHead{"VersionWithoutADot", "GET / HTTP/1-1\r\n", 400, "Malformed HTTP version"},
        RefusedHead{"VersionMinorNotADigit", "GET / HTTP/1.x\r\n", 400, "Malformed HTTP version"},
        RefusedHead{"FoldedWithASpace", get + "X-A: 1\r\n 2\r\n", 400, "Folded header lines are not accepted"},
        RefusedHead{"FoldedWithATab", get + "X-A: 1\r\n\t2\r\n", 400, "Folded header lines are not accepted"},
        RefusedHead{"HeaderWithoutAColon", get + "X-A 1\r\n", 400, "Malformed header line"},
        RefusedHead{"HeaderNameEmpty", get + ": 1\r\n", 400, "Malformed header line"},
        RefusedHead{"HeaderNameNotAToken", get + "X A: 1\r\n", 400, "Malformed header line"},
        RefusedHead{"ControlByteInAValue",
                    get + "X-A: 1\x01"
                          "2\r\n",
                    400, "Control character in a header value"},
        RefusedHead{"DeleteInAValue", get + "X-A: 1\x7f\r\n", 400, "Control character in a header value"},
        RefusedHead{"ChunkedBody", get + "Transfer-Encoding: chunked\r\n", 501,
                    "Transfer-Encoding is not supported; send a Content-Length", "not_implemented"},
        RefusedHead{"LengthEmpty", get + "Content-Length:\r\n", 400, "Malformed Content-Length"},
        RefusedHead{"LengthOfSpaces", get + "Content-Length:   \r\n", 400, "Malformed Content-Length"},
        RefusedHead{"LengthNotANumber", get + "Content-Length: ten\r\n", 400, "Malformed Content-Length"},
        RefusedHead{"LengthSigned", get + "Content-Length: +5\r\n", 400, "Malformed Content-Length"},
        RefusedHead{"LengthNegative", get + "Content-Length: -5\r\n", 400, "Malformed Content-Length"},
        RefusedHead{"LengthTwoNumbers", get + "Content-Length: 5 5\r\n", 400, "Malformed Content-Length"},
        RefusedHead{"LengthOver64Bits", get + "Content-Length: 18446744073709551616\r\n", 400,
                    "Malformed Content-Length"},
        RefusedHead{"LengthsThatDiffer", get + "Content-Length: 2\r\ncontent-length: 3\r\n", 400,
                    "Conflicting Content-Length headers"}),
    testsupport::caseName);

// Exactly maxHeaderCount header lines are accepted. One line more is refused with 431 and code
// headers_too_large, not with a 400.
TEST(HeadTest, TooManyHeaderLinesAreRefused) {
    std::string head = get;
    // Each line gets its own name (X-0, X-1, ...), so the refusal comes from the count alone and
    // not from a duplicate.
    for (std::size_t i = 0; i < maxHeaderCount; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
    EXPECT_TRUE(std::holds_alternative<Request>(parseHead(head)));
    auto parsed = parseHead(head + "X-Last: v\r\n");
    ASSERT_TRUE(std::holds_alternative<HeadError>(parsed));
    EXPECT_EQ(std::get<HeadError>(parsed).status, 431);
    EXPECT_EQ(std::get<HeadError>(parsed).message, "Too many header lines");
    EXPECT_EQ(std::get<HeadError>(parsed).code, "headers_too_large");
}

// The leading "\r\n\n" is skipped, the request line may end in a bare LF, and HTTP/1.0 passes
// parseHead though HTTP/2.0 is refused. Two Content-Length lines with the same value do not
// conflict, even when one is padded with spaces.
TEST(HeadTest, TakesTheRequestItsLinesDescribe) {
    auto parsed = parseHead(
        "\r\n\nPOST /api/v1/prompts?scope=all&x=1 HTTP/1.0\n"
        "content-length:  12 \r\n"
        "Content-Length: 12\r\n"
        "X-Value: \ta\tb \xc3\xa9 \r\n");
    ASSERT_TRUE(std::holds_alternative<Request>(parsed)) << std::get<HeadError>(parsed).message;
    const auto& request = std::get<Request>(parsed);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/prompts?scope=all&x=1");
    EXPECT_EQ(request.path, "/api/v1/prompts");
    EXPECT_EQ(request.query, "scope=all&x=1");
    EXPECT_EQ(request.contentLength, 12u);
    // Both Content-Length lines are stored as headers, so the count is 3: duplicates are kept, not
    // merged.
    ASSERT_EQ(request.headers.size(), 3u);
    ASSERT_NE(request.header("x-value"), nullptr);
    // Lookup ignores case. The value loses its leading space and tab and its trailing space, but
    // keeps the inner tab and the bytes above 0x7f, which are not control characters.
    EXPECT_EQ(*request.header("X-VALUE"), "a\tb \xc3\xa9");
    EXPECT_EQ(request.header("X-Other"), nullptr);
}

TEST(HeadTest, AHeadWithoutAQueryOrLengthHasNeither) {
    // The head may lack any line ending. query and contentLength are optionals, left empty when
    // there is no '?' and no Content-Length.
    auto parsed = parseHead("GET /api/v1/status HTTP/1.1");
    ASSERT_TRUE(std::holds_alternative<Request>(parsed));
    EXPECT_FALSE(std::get<Request>(parsed).query);
    EXPECT_FALSE(std::get<Request>(parsed).contentLength);
}

struct DecodeCase {
    std::string name;
    std::string text;
    // std::nullopt where percentDecode refuses the text.
    std::optional<std::string> decoded;
};

class PercentDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeTest, DecodesEscapesAndRefusesBrokenOnes) {
    EXPECT_EQ(percentDecode(GetParam().text), GetParam().decoded);
}

// '+' stays '+' because there is no form decoding. Hex digits of either case are taken, and %00
// yields a real NUL byte. Each refusal is an escape with fewer than two characters after it, or
// with a character outside 0-9, a-f and A-F: '/' lies just below '0' and 'g' just past 'f'.
INSTANTIATE_TEST_SUITE_P(
    Texts, PercentDecodeTest,
    ::testing::Values(DecodeCase{"Plain", "a+b", "a+b"}, DecodeCase{"Digits", "%41%7a", "Az"},
                      DecodeCase{"LowerAndUpperHex", "%c3%A9", "\xc3\xa9"},
                      DecodeCase{"NulByte", "%00", std::string(1, '\0')}, DecodeCase{"Truncated", "a%4", std::nullopt},
                      DecodeCase{"Bare", "a%", std::nullopt}, DecodeCase{"HighNotHex", "%G1", std::nullopt},
                      DecodeCase{"LowNotHex", "%1G", std::nullopt}, DecodeCase{"LowPastF", "%ag", std::nullopt},
                      DecodeCase{"HighBelowDigits", "%/1", std::nullopt}),
    testsupport::caseName);

// An escape cut short by the end of the text is not completed by whatever lies after it.
TEST(TargetTest, AnEscapeEndsWithItsText) {
    // A substr of a string_view leaves the rest of the buffer in memory, so percentDecode must
    // stop at the view's size. "a%4" and "a%" are refused even though "41" follows in the
    // underlying text.
    const std::string_view text = "a%41";
    EXPECT_EQ(percentDecode(text.substr(0, 3)), std::nullopt);
    EXPECT_EQ(percentDecode(text.substr(0, 2)), std::nullopt);
}

TEST(TargetTest, PathSegmentsAreDecodedOneByOne) {
    // The path is split on '/' before decoding, so %2F ends up inside a segment as "b/c". A
    // leading '/' yields no empty first segment, but later empty segments, as in "a//", are kept.
    // One undecodable segment refuses the whole path.
    EXPECT_EQ(pathSegments("/a/b%2Fc"), (std::vector<std::string>{"a", "b/c"}));
    EXPECT_EQ(pathSegments("a//"), (std::vector<std::string>{"a", "", ""}));
    EXPECT_EQ(pathSegments("/a/%zz"), std::nullopt);
}

TEST(TargetTest, QueryParametersKeepTheFirstOfEachName) {
    // Pieces are split on '&'. The empty piece between "&&" is dropped, the later a=2 loses to
    // a=1, and "flag" without '=' maps to an empty value.
    EXPECT_EQ(queryParameters("a=1&&b=x%20y&a=2&flag"),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y"}, {"flag", ""}}));
    // Names are decoded as well as values, so a bad escape on either side refuses the whole query.
    EXPECT_EQ(queryParameters("%zz=1"), std::nullopt);
    EXPECT_EQ(queryParameters("a=%2"), std::nullopt);
}

struct ReplyCase {
    std::string name;
    int status;
    // The complete expected serialization of a reply carrying header X-A and body "{}".
    std::string bytes;
};

class ReplyBytesTest : public ::testing::TestWithParam<ReplyCase> {};

// The caller's headers come first, then Connection: close, then Content-Length. For 1xx, 204 and
// 304, both Content-Length and the body are left out, although body is set.
TEST_P(ReplyBytesTest, CloseAndStateTheLengthWhereHTTPAllowsIt) {
    Response response;
    response.status = GetParam().status;
    response.headers.push_back({"X-A", "1"});
    response.body = "{}";
    EXPECT_EQ(response.serialize(), GetParam().bytes);
}

// 100 and 304 get "Unknown" as their reason because reasonPhrase has no phrase for them.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReplyBytesTest,
    ::testing::Values(
        ReplyCase{"Ok", 200, "HTTP/1.1 200 OK\r\nX-A: 1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"},
        ReplyCase{"Interim", 100, "HTTP/1.1 100 Unknown\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        ReplyCase{"NoContent", 204, "HTTP/1.1 204 No Content\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        ReplyCase{"NotModified", 304, "HTTP/1.1 304 Unknown\r\nX-A: 1\r\nConnection: close\r\n\r\n"},
        ReplyCase{"ServerError", 500,
                  "HTTP/1.1 500 Internal Server Error\r\nX-A: 1\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}"}),
    testsupport::caseName);

// 299 has no phrase of its own and checks the fallback to "Unknown".
TEST(ReplyTest, EveryStatusTheStandinSendsHasItsReason) {
    const std::map<int, std::string> reasons{{200, "OK"},
                                             {201, "Created"},
                                             {202, "Accepted"},
                                             {204, "No Content"},
                                             {400, "Bad Request"},
                                             {403, "Forbidden"},
                                             {404, "Not Found"},
                                             {405, "Method Not Allowed"},
                                             {408, "Request Timeout"},
                                             {409, "Conflict"},
                                             {413, "Content Too Large"},
                                             {415, "Unsupported Media Type"},
                                             {431, "Request Header Fields Too Large"},
                                             {500, "Internal Server Error"},
                                             {501, "Not Implemented"},
                                             {503, "Service Unavailable"},
                                             {505, "HTTP Version Not Supported"},
                                             {299, "Unknown"}};
    // Streaming the status names the entry that failed.
    for (const auto& [status, reason] : reasons) EXPECT_EQ(reasonPhrase(status), reason) << status;
}

// The second argument is the running value, so hashing "b" from the hash of "a" equals hashing
// "ab" in one go. The empty text returns the 64-bit FNV offset basis unchanged, and swapping the
// bytes changes the result.
TEST(DigestTest, ContinuesFromAPreviousValue) {
    EXPECT_EQ(fnv1a(""), 14695981039346656037ull);
    EXPECT_EQ(fnv1a("ab"), fnv1a("b", fnv1a("a")));
    EXPECT_NE(fnv1a("ab"), fnv1a("ba"));
}

}  // namespace
}  // namespace standintest
