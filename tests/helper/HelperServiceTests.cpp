// SPDX-License-Identifier: Apache-2.0
#include "EngineFixture.h"

#include "Service/HelperListenerDelegate.h"
#include "Service/HelperService.h"
#include "Service/HelperServicingInterface.h"
#include "support/NamedCase.h"

#include <gmock/gmock.h>

#include <unistd.h>

namespace TextDropHelper::testing {
namespace {

using nlohmann::json;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Every reply is recorded; a method must reply exactly once.
class HelperServiceTest : public EngineFixture {
  protected:
    // The insert reply's outcome code and joined log, copied out of the reply callback; a
    // value-initialised Insert (outcome 0, empty log) stands in when no reply came, so the size
    // check just above the return is what flags that case, not the outcome.
    struct Insert {
        std::int64_t outcome;
        std::string log;
    };
    struct Status {
        bool trusted;
        std::string message;
    };
    // Outcome, address and log of the browser address reply; `url` is empty whenever the log ends
    // in "url=-" in the cases below.
    struct Browser {
        std::int64_t outcome;
        std::string url;
        std::string log;
    };
    struct Windows {
        std::vector<std::string> urls;
        std::string log;
    };

    // The reply lambda captures a local vector by reference, so this helper only works while the
    // service replies before `insert` returns; a reply kept and called later would write to a
    // vector that no longer exists. Collecting into a vector rather than one slot lets a second
    // reply show up as a size of 2.
    Insert insert(const std::string& text, std::int32_t pid, bool smartSpacing = false, bool autoCapitalize = false) {
        std::vector<Insert> replies;
        service.insert(text, pid, smartSpacing, autoCapitalize, [&](std::int64_t outcome, const std::string& logged) {
            replies.push_back({outcome, logged});
        });
        EXPECT_EQ(replies.size(), 1u);
        // Falling back to an empty value keeps the test running after the failed expectation
        // instead of reading past an empty vector.
        return replies.empty() ? Insert{} : replies.front();
    }
    // Same pattern as `insert`: exactly one synchronous reply is expected, and the `trusted` flag
    // and message are copied out of it.
    Status status() {
        std::vector<Status> replies;
        service.statusWithReply([&](bool trusted, const std::string& message) {
            replies.push_back({trusted, message});
        });
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Status{} : replies.front();
    }
    Browser browserURL(std::int32_t pid, const std::string& bundle) {
        std::vector<Browser> replies;
        service.browserURLWithTargetPID(pid, bundle,
                                        [&](std::int64_t outcome, const std::string& url, const std::string& logged) {
                                            replies.push_back({outcome, url, logged});
                                        });
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Browser{} : replies.front();
    }
    // The browser address call replies with `outcome`, `url` and `logged`.
    void expectBrowserURL(std::int32_t pid, const std::string& bundle, std::int64_t outcome, const std::string& url,
                          const std::string& logged) {
        // Fails on each differing field separately, so a wrong log and a wrong outcome are both
        // reported in one run.
        const auto reply = browserURL(pid, bundle);
        EXPECT_EQ(reply.outcome, outcome);
        EXPECT_EQ(reply.url, url);
        EXPECT_EQ(reply.log, logged);
    }
    // Unlike the address call, this reply carries no outcome code, only the list of addresses and
    // the log.
    Windows windowURLs(std::int32_t pid, const std::string& bundle) {
        std::vector<Windows> replies;
        service.browserWindowURLsWithTargetPID(pid, bundle,
                                               [&](const std::vector<std::string>& urls, const std::string& logged) {
                                                   replies.push_back({urls, logged});
                                               });
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Windows{} : replies.front();
    }

    // Declared after the base-class members, so `platform`, whose sleeper records each wait and
    // advances the in-memory clock, exists before the service is built from it.
    HelperService service{platform};
};

// An empty string still counts as a line: {"", "x"} gives " | x", and no separator is added before
// the first or after the last line.
TEST(JoinLogTest, JoinsWithSeparatorsOnlyBetweenLines) {
    EXPECT_EQ(joinLog({}), "");
    EXPECT_EQ(joinLog({"one"}), "one");
    EXPECT_EQ(joinLog({"one", "two", "three"}), "one | two | three");
    EXPECT_EQ(joinLog({"", "x"}), " | x");
}

// Empty text with both flags on still answers outcome 0 with only the final line, and the
// accessibility layer records no call at all, so nothing was read or written.
TEST_F(HelperServiceTest, EmptyTextRepliesInsertedWithOnlyTheFinalLine) {
    auto reply = insert("", editorPID, true, true);
    EXPECT_EQ(reply.outcome, 0);
    EXPECT_EQ(reply.log, "outcome=inserted");
    EXPECT_TRUE(ax.calls().empty());
}

// With pid 0 the log starts at the system-wide focused read and contains no "[app]" line, so no
// application element was asked.
TEST_F(HelperServiceTest, ProcessZeroMeansNoTarget) {
    ax.makeTextElement(field, u"", {0, 0});
    auto reply = insert("hi", 0);
    EXPECT_EQ(reply.outcome, 0);
    EXPECT_THAT(reply.log, StartsWith("[systemWide] focused read: success(0) | "));
    EXPECT_THAT(reply.log, Not(HasSubstr("[app]")));
}

// A negative pid is not treated like 0: the app read is tried first and fails with
// cannotComplete(-25204), and only then does the system-wide read succeed.
TEST_F(HelperServiceTest, ANegativeProcessIdIsStillATarget) {
    ax.makeTextElement(field, u"", {0, 0});
    auto reply = insert("hi", -5);
    EXPECT_THAT(reply.log,
                StartsWith("[app] focused read: cannotComplete(-25204) | [systemWide] focused read: success(0)"));
}

// "The end." with the caret at 8 after the period: smart spacing adds a leading space and
// auto-capitalisation makes "Next", giving ' Next'; preceding='nd.' shows the last three
// characters before the caret.
TEST_F(HelperServiceTest, InsertJoinsTheEngineLinesAndTheOutcome) {
    ax.makeTextElement(field, u"The end.", {8, 0});
    auto reply = insert("next", editorPID, true, true);
    EXPECT_EQ(reply.outcome, 0);
    EXPECT_EQ(reply.log,
              "[app] focused read: success(0) | "
              "focused pid=42 app=com.example.Editor role=AXTextArea subrole=- web=false selSettable=true | "
              "insert ' Next' preceding='nd.' sel=(8,0) | set AXSelectedText: success(0) | outcome=inserted");
}

// Each flag on its own: spacing alone yields "The end. next", capitalisation alone yields "The
// end.Next" with no space. The text element is rebuilt each round, so the second case starts from
// "The end." again.
TEST_F(HelperServiceTest, SmartSpacingAndCapitalisationReachTheEngineEachAsItself) {
    struct Case {
        bool smartSpacing;
        bool autoCapitalize;
        const char* inserted;
        const char16_t* text;
    };
    for (const Case& c :
         {Case{true, false, "' next'", u"The end. next"}, Case{false, true, "'Next'", u"The end.Next"}}) {
        SCOPED_TRACE(c.inserted);
        ax.makeTextElement(field, u"The end.", {8, 0});
        auto reply = insert("next", editorPID, c.smartSpacing, c.autoCapitalize);
        EXPECT_EQ(reply.outcome, 0);
        EXPECT_THAT(reply.log, HasSubstr(std::string(" | insert ") + c.inserted + " preceding='nd.' sel=(8,0) | "));
        EXPECT_EQ(ax.textValue(field), c.text);
    }
}

// A secure text field gives outcome 1 (notEditable); with pid 0 and no system-wide focused element
// the read returns noValue(-25212) and the outcome is 2 (noFocus).
TEST_F(HelperServiceTest, RefusalsCarryTheirOutcomeCode) {
    ax.setAttribute(field, "AXRole", AXValue(u"AXSecureTextField"));
    auto reply = insert("secret", editorPID);
    EXPECT_EQ(reply.outcome, 1);
    EXPECT_THAT(reply.log, ::testing::EndsWith(" | routed: notEditable | outcome=notEditable"));

    ax.removeAttribute(ax.systemWide(), "AXFocusedUIElement");
    reply = insert("x", 0);
    EXPECT_EQ(reply.outcome, 2);
    EXPECT_EQ(reply.log, "[systemWide] focused read: noValue(-25212) | outcome=noFocus");
}

// With showsWrites off the element accepts the write but reads back unchanged, and that
// unconfirmed write is reported as outcome 3 (axError).
TEST_F(HelperServiceTest, AnUnconfirmedWriteIsAnAXError) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.showsWrites = false;
    ax.makeTextElement(field, u"abc", {3, 0}, behaviour);
    auto reply = insert("d", editorPID);
    EXPECT_EQ(reply.outcome, 3);
    EXPECT_THAT(reply.log, ::testing::EndsWith(" | read-back: text unchanged after the write | outcome=axError"));
}

// The status message carries the pid of this test process, since the service runs in it, and
// follows the flag set on the in-memory desktop each time.
TEST_F(HelperServiceTest, StatusReportsTrustAndOwnProcess) {
    ax.setTrusted(false);
    auto reply = status();
    EXPECT_FALSE(reply.trusted);
    EXPECT_EQ(reply.message, "helper status: trusted=false pid=" + std::to_string(::getpid()));
    ax.setTrusted(true);
    reply = status();
    EXPECT_TRUE(reply.trusted);
    EXPECT_EQ(reply.message, "helper status: trusted=true pid=" + std::to_string(::getpid()));
}

// An unknown bundle gives outcome 1 and an empty address; an empty bundle name is shown as "?" in
// the log.
TEST_F(HelperServiceTest, BrowserURLOfAnUnknownBrowser) {
    expectBrowserURL(7, "com.example", 1, "",
                     "not a known browser: pid=7 bundle=com.example | outcome=notABrowser url=-");
    EXPECT_EQ(browserURL(7, "").log, "not a known browser: pid=7 bundle=? | outcome=notABrowser url=-");
}

// The address comes from the AXDocument of the window named by AXMainWindow, and the log names the
// browser, its bundle and its engine.
TEST_F(HelperServiceTest, BrowserURLFound) {
    Node browser = ax.addApplication(600, "com.apple.Safari");
    Node browserWindow = ax.addElement(600, u"AXWindow", browser);
    ax.setAttribute(browserWindow, "AXDocument", AXValue(u"https://example.com/"));
    ax.setAttribute(browser, "AXMainWindow", ax.element(browserWindow));
    expectBrowserURL(600, "com.apple.Safari", 0, "https://example.com/",
                     "browser=Safari [com.apple.Safari] engine=webKit | hit: window AXDocument | outcome=ok "
                     "url=https://example.com/");
}

// First call: no AXWindows on the app gives outcome 2 (noWindow). Second: a window without any
// address gives 3 (noURL). `waits` spans both calls yet holds one 200000 µs entry, so only the
// second call waited, and on the virtual clock.
TEST_F(HelperServiceTest, BrowserURLWithoutWindowOrURL) {
    Node browser = ax.addApplication(600, "com.google.Chrome");
    expectBrowserURL(600, "com.google.Chrome", 2, "",
                     "browser=Google Chrome [com.google.Chrome] engine=chromium | no windows on app element | "
                     "outcome=noWindow url=-");

    Node browserWindow = ax.addElement(600, u"AXWindow", browser);
    ax.setAttribute(browser, "AXWindows", ax.elements({browserWindow}));
    const auto reply = browserURL(600, "com.google.Chrome");
    EXPECT_EQ(reply.outcome, 3);
    EXPECT_EQ(
        reply.log,
        "browser=Google Chrome [com.google.Chrome] engine=chromium | no URL found in AX tree | outcome=noURL url=-");
    EXPECT_THAT(waits, ElementsAre(std::chrono::microseconds(200000)));
}

// An unknown browser yields no addresses and, unlike the single-address call, no "outcome=" line
// at the end of the log.
TEST_F(HelperServiceTest, WindowURLsOfAnUnknownBrowserHaveNoFinalLine) {
    auto reply = windowURLs(7, "com.example");
    EXPECT_THAT(reply.urls, IsEmpty());
    EXPECT_EQ(reply.log, "not a known browser: pid=7 bundle=com.example");
}

// One "hit" line per window, then a summary; the addresses come back in the order of the AXWindows
// list.
TEST_F(HelperServiceTest, WindowURLsEndWithTheReadersSummary) {
    Node browser = ax.addApplication(600, "org.mozilla.firefox");
    std::vector<Node> windows;
    for (auto url : {u"https://a.example/", u"https://b.example/"}) {
        Node browserWindow = ax.addElement(600, u"AXWindow", browser);
        Node addressField = ax.addElement(600, u"AXTextField", browserWindow);
        ax.setAttribute(addressField, "AXValue", AXValue(url));
        windows.push_back(browserWindow);
    }
    ax.setAttribute(browser, "AXWindows", ax.elements(windows));
    auto reply = windowURLs(600, "org.mozilla.firefox");
    EXPECT_THAT(reply.urls, ElementsAre("https://a.example/", "https://b.example/"));
    EXPECT_EQ(reply.log, "hit: address AXTextField AXValue | hit: address AXTextField AXValue | windows=2 urls=2");
}

// --- The exported interface -------------------------------------------------------------------

class MockHelperServicing : public HelperServicing {
  public:
    MOCK_METHOD(void, insert, (const std::string&, std::int32_t, bool, bool, InsertReply), (override));
    MOCK_METHOD(void, statusWithReply, (StatusReply), (override));
    MOCK_METHOD(void, browserURLWithTargetPID, (std::int32_t, const std::string&, BrowserURLReply), (override));
    MOCK_METHOD(void, browserWindowURLsWithTargetPID, (std::int32_t, const std::string&, BrowserWindowURLsReply),
                (override));
};

// Looks up the handler by its full selector and runs it on the mock through the HelperServicing
// base; a missing handler is both a test failure and an empty result, which also stands for "no
// reply".
class HelperServicingInterfaceTest : public ::testing::Test {
  protected:
    std::optional<json> call(std::string_view selector, const json& arguments) {
        const auto* handler = interface.method(selector);
        if (!handler) ADD_FAILURE() << "no method " << selector;
        return handler ? (*handler)(static_cast<HelperServicing*>(&object), arguments) : std::nullopt;
    }

    // A strict mock fails the test on any call not expected, which is how the bad-argument cases
    // prove the object is never called.
    ServiceInterface interface = makeHelperServicingInterface();
    ::testing::StrictMock<MockHelperServicing> object;
};

// Lookup is by the full selector; the first part alone, "insert:", finds nothing.
TEST_F(HelperServicingInterfaceTest, DescribesHelperServicing) {
    EXPECT_EQ(interface.protocol(), std::type_index(typeid(HelperServicing)));
    EXPECT_EQ(interface.method("insert:"), nullptr);
}

// Non-ASCII text passes through unchanged, and the pid decodes at both int32 extremes; one past
// either extreme is refused among the bad-argument cases. Each reply's arguments come back as a
// JSON array in order.
TEST_F(HelperServicingInterfaceTest, DecodesAndEncodesEachMethod) {
    EXPECT_CALL(object, insert("héllo", -3, true, false, _))
        .WillOnce([](auto&&, auto, auto, auto, const AXInsertServicing::InsertReply& reply) { reply(4, "a | b"); });
    EXPECT_EQ(call(AXInsertServicing::insertSelector, json::array({"héllo", -3, true, false})),
              json::array({4, "a | b"}));

    EXPECT_CALL(object, statusWithReply(_)).WillOnce([](const AXInsertServicing::StatusReply& reply) {
        reply(true, "helper status");
    });
    EXPECT_EQ(call(AXInsertServicing::statusSelector, json::array()), json::array({true, "helper status"}));

    EXPECT_CALL(object, browserURLWithTargetPID(2147483647, "com.apple.Safari", _))
        .WillOnce(
            [](auto, auto&&, const AXInsertServicing::BrowserURLReply& reply) { reply(0, "https://x.y/", "log"); });
    EXPECT_EQ(call(AXInsertServicing::browserURLSelector, json::array({2147483647, "com.apple.Safari"})),
              json::array({0, "https://x.y/", "log"}));

    EXPECT_CALL(object, browserWindowURLsWithTargetPID(-2147483648, "", _))
        .WillOnce([](auto, auto&&, const AXInsertServicing::BrowserWindowURLsReply& reply) {
            reply({"a", "b"}, "log");
        });
    EXPECT_EQ(call(AXInsertServicing::browserWindowURLsSelector, json::array({-2147483648LL, ""})),
              json::parse(R"([["a","b"],"log"])"));
}

// A second call of the same reply is ignored; the first one's values are what the handler returns.
TEST_F(HelperServicingInterfaceTest, OnlyTheFirstReplyCounts) {
    EXPECT_CALL(object, statusWithReply(_)).WillOnce([](const AXInsertServicing::StatusReply& reply) {
        reply(false, "first");
        reply(true, "second");
    });
    EXPECT_EQ(call(AXInsertServicing::statusSelector, json::array()), json::array({false, "first"}));
}

// A method that never calls its reply makes the handler return nothing rather than a default
// reply.
TEST_F(HelperServicingInterfaceTest, AMethodThatNeverRepliesGivesNoReply) {
    EXPECT_CALL(object, statusWithReply(_)).WillOnce([](const AXInsertServicing::StatusReply&) {});
    EXPECT_EQ(call(AXInsertServicing::statusSelector, json::array()), std::nullopt);
}

// `name` feeds the test case name; `arguments` is JSON text parsed when the case runs.
struct BadArguments {
    const char* name;
    std::string_view selector;
    const char* arguments;
};

class BadArgumentsTest : public HelperServicingInterfaceTest, public ::testing::WithParamInterface<BadArguments> {};

// Every case must give no result, and the strict mock, with no expectation set, fails if the
// object is reached.
TEST_P(BadArgumentsTest, AreRefusedWithoutCallingTheObject) {
    EXPECT_EQ(call(GetParam().selector, json::parse(GetParam().arguments)), std::nullopt);
}

// Covers wrong argument counts, a null or a number where a string is due, a string, a fraction or
// a value outside int32 for a pid, a number for a flag and a flag for a pid.
INSTANTIATE_TEST_SUITE_P(
    Calls, BadArgumentsTest,
    ::testing::Values(
        BadArguments{"insertTooFew", AXInsertServicing::insertSelector, R"(["x", 1, true])"},
        BadArguments{"insertTooMany", AXInsertServicing::insertSelector, R"(["x", 1, true, true, true])"},
        BadArguments{"insertTextNotString", AXInsertServicing::insertSelector, R"([null, 1, true, true])"},
        BadArguments{"insertPidAsText", AXInsertServicing::insertSelector, R"(["x", "1", true, true])"},
        BadArguments{"insertPidFraction", AXInsertServicing::insertSelector, R"(["x", 1.5, true, true])"},
        BadArguments{"insertPidTooLarge", AXInsertServicing::insertSelector, R"(["x", 2147483648, true, true])"},
        BadArguments{"insertPidTooSmall", AXInsertServicing::insertSelector, R"(["x", -2147483649, true, true])"},
        BadArguments{"insertFlagAsNumber", AXInsertServicing::insertSelector, R"(["x", 1, 1, true])"},
        BadArguments{"statusWithArgument", AXInsertServicing::statusSelector, R"([1])"},
        BadArguments{"browserBundleMissing", AXInsertServicing::browserURLSelector, R"([1])"},
        BadArguments{"browserBundleNumber", AXInsertServicing::browserURLSelector, R"([1, 2])"},
        BadArguments{"windowsPidAsBool", AXInsertServicing::browserWindowURLsSelector, R"([true, "a"])"}),
    testsupport::caseName);

}  // namespace
}  // namespace TextDropHelper::testing
