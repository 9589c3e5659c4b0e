// SPDX-License-Identifier: Apache-2.0
#include "Engine/BrowserURL.h"
#include "EngineFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace TextDropHelper::testing {
namespace {

using BrowserURL::Engine;
using BrowserURL::Outcome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int32_t browserPID = 500;

// Fixture that builds one fake browser's accessibility tree in the inherited in-memory `ax`
// desktop and runs the BrowserURL entry points against it. The tests compare `lines` with the
// lookup's log output and check `waits` for the pauses it took.
class BrowserURLTest : public DesktopFixture {
  protected:
    // A running browser with one window; the caller puts pages into it.
    Node launch(const std::string& bundleIdentifier) {
        // Kept in `app` because every later helper attaches windows and attributes to it, so each
        // test calls launch before addWindow, showWindows or the lookups.
        app = ax.addApplication(browserPID, bundleIdentifier);
        return app;
    }
    // A new window is only a child of the application element. The lookup does not see it as a
    // candidate until showWindows names it as focused, main or listed.
    Node addWindow() { return ax.addElement(browserPID, u"AXWindow", app); }
    // focused, main and the "AXWindows" list, as the browser reports them.
    void showWindows(std::optional<Node> focused, std::optional<Node> main, std::vector<Node> listed) {
        // An absent optional removes the attribute instead of keeping an earlier value. A second
        // call, such as one from a scheduled callback, therefore fully replaces what the browser
        // reports.
        if (focused)
            ax.setAttribute(app, "AXFocusedWindow", ax.element(*focused));
        else
            ax.removeAttribute(app, "AXFocusedWindow");
        if (main)
            ax.setAttribute(app, "AXMainWindow", ax.element(*main));
        else
            ax.removeAttribute(app, "AXMainWindow");
        // "AXWindows" is written even when `listed` is empty. An empty list with no focused or
        // main window is the state the lookup reports as noWindow.
        ax.setAttribute(app, "AXWindows", ax.elements(listed));
    }
    // A web area under a group under the window.
    Node addWebArea(Node window) {
        // The group between window and web area puts the area two levels down, so it is found only
        // by a descending search, not by reading the window's direct children.
        Node group = ax.addElement(browserPID, u"AXGroup", window);
        return ax.addElement(browserPID, u"AXWebArea", group);
    }
    Node addAddressField(Node window, std::u16string value) {
        Node toolbar = ax.addElement(browserPID, u"AXToolbar", window);
        Node field = ax.addElement(browserPID, u"AXTextField", toolbar);
        // Stored as plain text, not as an AXURL value. An address field's contents therefore pass
        // through the plausibility test: they are trimmed, and text such as "search words" is
        // rejected.
        ax.setAttribute(field, "AXValue", AXValue(std::move(value)));
        return field;
    }
    BrowserURL::Lookup lookup(const std::string& bundleIdentifier) {
        // Every lookup asks about browserPID and writes to the fixture's log, which is where
        // `lines` comes from.
        return BrowserURL::lookupBrowserURL(platform, browserPID, bundleIdentifier, log);
    }
    // A browser launched with one window, its document `document` and its web area showing `page`.
    Node launchWithWindow(const std::string& bundleIdentifier, std::u16string document, std::u16string page) {
        launch(bundleIdentifier);
        Node window = addWindow();
        // The document is given a different value from the page, so the expected result shows
        // which of the two sources the lookup took.
        ax.setAttribute(window, "AXDocument", AXValue(std::move(document)));
        // A typed AXURL value, which the lookup takes as it stands. Plain text in the same
        // attribute would have to pass plausibleURL.
        ax.setAttribute(addWebArea(window), "AXURL", AXValue(AXURL{std::move(page)}));
        return window;
    }
    // The lookup finds `url`, logging the browser and the hit, without reading the window's document.
    void expectFoundWithoutTheWindowDocument(const std::string& bundleIdentifier, Node window, const std::string& url,
                                             const std::string& browserLine, const std::string& hitLine) {
        auto found = lookup(bundleIdentifier);
        EXPECT_EQ(found.outcome, Outcome::ok);
        EXPECT_EQ(found.url, url);
        EXPECT_THAT(lines, ElementsAre(browserLine, hitLine));
        // A count of zero shows the window's document was never even read, not merely read and
        // passed over.
        EXPECT_EQ(ax.countCalls("copyAttributeValue", window, "AXDocument"), 0u);
    }
    std::vector<std::string> lookupAll(const std::string& bundleIdentifier) {
        // Unlike lookupBrowserURL, this returns a plain list of URLs. Its log has one hit line per
        // window and then a "windows=N urls=M" summary, with no line naming the browser.
        return BrowserURL::lookupWindowURLs(platform, browserPID, bundleIdentifier, log);
    }

    // Value-initialized until launch assigns the application node.
    Node app{};
};

// --- The browser table ------------------------------------------------------------------------

struct TableRow {
    const char* bundleIdentifier;
    const char* logLine;
};

// Runs one test per browser table row.
class BrowserTableTest : public BrowserURLTest, public ::testing::WithParamInterface<TableRow> {};

// Each row goes through the noWindow path. With no windows the lookup stops right after its first
// log line, so that line alone shows the name and engine the table gives the bundle.
TEST_P(BrowserTableTest, NamesTheBrowserAndItsEngine) {
    launch(GetParam().bundleIdentifier);
    showWindows(std::nullopt, std::nullopt, {});
    EXPECT_EQ(lookup(GetParam().bundleIdentifier).outcome, Outcome::noWindow);
    EXPECT_THAT(lines, ElementsAre(GetParam().logLine, "no windows on app element"));
}

INSTANTIATE_TEST_SUITE_P(
    AllRows, BrowserTableTest,
    ::testing::Values(
        TableRow{"com.apple.Safari", "browser=Safari [com.apple.Safari] engine=webKit"},
        TableRow{"com.google.Chrome", "browser=Google Chrome [com.google.Chrome] engine=chromium"},
        TableRow{"company.thebrowser.Browser", "browser=Arc [company.thebrowser.Browser] engine=chromium"},
        TableRow{"company.thebrowser.dia", "browser=Dia [company.thebrowser.dia] engine=chromium"},
        TableRow{"com.brave.Browser", "browser=Brave [com.brave.Browser] engine=chromium"},
        TableRow{"com.microsoft.edgemac", "browser=Microsoft Edge [com.microsoft.edgemac] engine=chromium"},
        TableRow{"com.vivaldi.Vivaldi", "browser=Vivaldi [com.vivaldi.Vivaldi] engine=chromium"},
        TableRow{"ai.perplexity.comet", "browser=Comet [ai.perplexity.comet] engine=chromium"},
        TableRow{"com.openai.atlas", "browser=Atlas [com.openai.atlas] engine=chromium"},
        TableRow{"ru.yandex.desktop.yandex-browser",
                 "browser=Yandex Browser [ru.yandex.desktop.yandex-browser] engine=chromium"},
        TableRow{"org.mozilla.firefox", "browser=Firefox [org.mozilla.firefox] engine=gecko"},
        TableRow{"app.zen-browser.zen", "browser=Zen [app.zen-browser.zen] engine=gecko"},
        TableRow{"com.kagi.kagimacOS", "browser=Orion [com.kagi.kagimacOS] engine=webKit"}));

// Thirteen rows in all, matching the thirteen parameter rows above. Pinning the first and last
// entries fixes the table's order.
TEST(BrowserTableOrderTest, ThirteenRowsInOrder) {
    ASSERT_EQ(BrowserURL::browserTable.size(), 13u);
    EXPECT_EQ(BrowserURL::browserTable.front().bundleIdentifier, "com.apple.Safari");
    EXPECT_EQ(BrowserURL::browserTable.back().bundleIdentifier, "com.kagi.kagimacOS");
}

TEST(BrowserURLOutcomeTest, RawValuesAndCaseNames) {
    const std::vector<std::pair<Outcome, std::string>> cases{{Outcome::ok, "ok"},
                                                             {Outcome::notABrowser, "notABrowser"},
                                                             {Outcome::noWindow, "noWindow"},
                                                             {Outcome::noURL, "noURL"}};
    // Raw values are the enumerators' positions in this order, 0 to 3. They must round-trip
    // through rawValue and outcomeFromRawValue.
    for (std::size_t raw = 0; raw < cases.size(); ++raw) {
        EXPECT_EQ(BrowserURL::rawValue(cases[raw].first), static_cast<std::int64_t>(raw));
        EXPECT_EQ(BrowserURL::caseName(cases[raw].first), cases[raw].second);
        EXPECT_EQ(BrowserURL::outcomeFromRawValue(static_cast<std::int64_t>(raw)), cases[raw].first);
    }
    // Raw values outside 0..3 give nullopt instead of falling back to some default outcome.
    EXPECT_EQ(BrowserURL::outcomeFromRawValue(4), std::nullopt);
    EXPECT_EQ(BrowserURL::outcomeFromRawValue(-1), std::nullopt);
    EXPECT_EQ(BrowserURL::caseName(Engine::webKit), "webKit");
    EXPECT_EQ(BrowserURL::caseName(Engine::chromium), "chromium");
    EXPECT_EQ(BrowserURL::caseName(Engine::gecko), "gecko");
}

// --- Unknown browsers -------------------------------------------------------------------------

TEST_F(BrowserURLTest, ABundleThatDiffersInCaseIsNotABrowser) {
    // Bundle matching is case-sensitive: this identifier differs from the Safari row only in one
    // capital letter and is still rejected.
    launch("com.apple.safari");
    auto found = lookup("com.apple.safari");
    EXPECT_EQ(found.outcome, Outcome::notABrowser);
    EXPECT_EQ(found.url, std::nullopt);
    EXPECT_THAT(lines, ElementsAre("not a known browser: pid=500 bundle=com.apple.safari"));
    // An unknown bundle is turned away before any accessibility call is made, so no messaging
    // timeout is set and no attribute is read.
    EXPECT_TRUE(ax.calls().empty());
}

TEST_F(BrowserURLTest, AnEmptyBundleIsShownAsQuestionMark) {
    // An empty bundle identifier is logged as "?".
    EXPECT_EQ(lookup("").outcome, Outcome::notABrowser);
    EXPECT_THAT(lines, ElementsAre("not a known browser: pid=500 bundle=?"));
    lines.clear();
    // lookupAll rejects the empty bundle the same way. It returns an empty list and writes no
    // "windows=" summary after the rejection line.
    EXPECT_THAT(lookupAll(""), IsEmpty());
    EXPECT_THAT(lines, ElementsAre("not a known browser: pid=500 bundle=?"));
    EXPECT_TRUE(ax.calls().empty());
}

// --- lookupBrowserURL -------------------------------------------------------------------------

TEST_F(BrowserURLTest, SafariWindowDocumentIsTakenWithoutSearchingTheTree) {
    // The window document and the web area's URL differ, so the expected result proves the webKit
    // path takes the window's AXDocument first.
    Node window = launchWithWindow("com.apple.Safari", u"https://example.com/page", u"https://other.example/");
    showWindows(window, window, {window});

    auto found = lookup("com.apple.Safari");
    EXPECT_EQ(found.outcome, Outcome::ok);
    EXPECT_EQ(found.url, "https://example.com/page");
    EXPECT_THAT(lines, ElementsAre("browser=Safari [com.apple.Safari] engine=webKit", "hit: window AXDocument"));
    // With no "AXChildren" read on any element, the lookup never descended into the tree.
    EXPECT_EQ(ax.countCalls("copyAttributeValue", std::nullopt, "AXChildren"), 0u);
    // The one-second messaging timeout is set for webKit too, but the manual-accessibility switch
    // is not written. No wait happens because the first pass already found a URL.
    EXPECT_EQ(ax.messagingTimeout(app), 1.0f);
    EXPECT_THAT(ax.writes(app, "AXManualAccessibility"), IsEmpty());
    EXPECT_TRUE(waits.empty());
}

TEST_F(BrowserURLTest, ChromiumNeverReadsTheWindowDocumentAndIsAskedForItsTree) {
    Node window = launchWithWindow("com.google.Chrome", u"https://window.example/", u"https://page.example/a?b=c");
    // Only a focused window is reported. Chromium skips the window document and finds the web
    // area's AXURL instead.
    showWindows(window, std::nullopt, {});

    expectFoundWithoutTheWindowDocument("com.google.Chrome", window, "https://page.example/a?b=c",
                                        "browser=Google Chrome [com.google.Chrome] engine=chromium",
                                        "hit: AXWebArea AXURL");
    EXPECT_EQ(ax.messagingTimeout(app), 1.0f);
    // Chromium gets exactly one write of true to the application's "AXManualAccessibility".
    auto switched = ax.writes(app, "AXManualAccessibility");
    ASSERT_EQ(switched.size(), 1u);
    ASSERT_NE(switched[0].get_if<bool>(), nullptr);
    EXPECT_TRUE(*switched[0].get_if<bool>());
}

TEST_F(BrowserURLTest, ARefusedTreeSwitchDoesNotStopTheLookup) {
    launch("com.brave.Browser");
    // The write fails with attributeUnsupported. The lookup carries on and still returns the page,
    // here reached through a main window alone.
    ax.setWriteError(app, "AXManualAccessibility", AXErrorCode::attributeUnsupported);
    Node window = addWindow();
    ax.setAttribute(addWebArea(window), "AXURL", AXValue(AXURL{u"https://brave.example/"}));
    showWindows(std::nullopt, window, {});
    EXPECT_EQ(lookup("com.brave.Browser").url, "https://brave.example/");
}

// Gecko skips the window document and reads the toolbar address field. Leading spaces and the
// trailing newline are trimmed away, and no manual-accessibility write is made.
TEST_F(BrowserURLTest, GeckoFindsTheAddressFieldAndTrimsIt) {
    launch("org.mozilla.firefox");
    Node window = addWindow();
    ax.setAttribute(window, "AXDocument", AXValue(u"https://window.example/"));
    addAddressField(window, u"  example.com/path?q=1\n");
    showWindows(window, std::nullopt, {});

    expectFoundWithoutTheWindowDocument("org.mozilla.firefox", window, "example.com/path?q=1",
                                        "browser=Firefox [org.mozilla.firefox] engine=gecko",
                                        "hit: address AXTextField AXValue");
    EXPECT_THAT(ax.writes(app, "AXManualAccessibility"), IsEmpty());
}

TEST_F(BrowserURLTest, TheWebAreaDocumentServesWhenItHasNoUsableURL) {
    launch("com.google.Chrome");
    Node window = addWindow();
    Node area = addWebArea(window);
    // Plain text containing a space fails the plausibility test, so this AXURL is passed over and
    // the web area's AXDocument is used instead.
    ax.setAttribute(area, "AXURL", AXValue(u"about blank"));
    ax.setAttribute(area, "AXDocument", AXValue(u"https://doc.example/"));
    showWindows(window, std::nullopt, {});
    EXPECT_EQ(lookup("com.google.Chrome").url, "https://doc.example/");
    EXPECT_EQ(lines.back(), "hit: AXWebArea AXDocument");
}

// A typed AXURL value is accepted even when its text is not URL-like. Compare the plain-text case
// just above.
TEST_F(BrowserURLTest, AURLValueIsTakenWithoutThePlausibilityTest) {
    launch("com.google.Chrome");
    Node window = addWindow();
    ax.setAttribute(addWebArea(window), "AXURL", AXValue(AXURL{u"not a url"}));
    showWindows(window, std::nullopt, {});
    EXPECT_EQ(lookup("com.google.Chrome").url, "not a url");
}

// Web areas in every candidate window are tried before any address field. The focused window's
// field is ignored even though that window comes first.
TEST_F(BrowserURLTest, WebAreasOfAllWindowsComeBeforeAddressFields) {
    launch("com.google.Chrome");
    Node first = addWindow();
    addAddressField(first, u"https://field.example/");
    Node second = addWindow();
    ax.setAttribute(addWebArea(second), "AXURL", AXValue(AXURL{u"https://area.example/"}));
    showWindows(first, second, {});
    EXPECT_EQ(lookup("com.google.Chrome").url, "https://area.example/");
    EXPECT_EQ(lines.back(), "hit: AXWebArea AXURL");
}

TEST_F(BrowserURLTest, AWebAreaWithoutURLLeadsOnToTheAddressField) {
    launch("com.google.Chrome");
    Node window = addWindow();
    // A web area with neither URL nor document yields nothing, so the search moves on to the
    // address fields.
    addWebArea(window);
    addAddressField(window, u"chrome://settings");
    showWindows(window, std::nullopt, {});
    EXPECT_EQ(lookup("com.google.Chrome").url, "chrome://settings");
    EXPECT_EQ(lines.back(), "hit: address AXTextField AXValue");
}

// noWindow returns at once, without the retry pause taken when windows exist but show no URL.
TEST_F(BrowserURLTest, NoWindowsEndsAtOnceWithoutWaiting) {
    launch("com.apple.Safari");
    showWindows(std::nullopt, std::nullopt, {});
    auto found = lookup("com.apple.Safari");
    EXPECT_EQ(found.outcome, Outcome::noWindow);
    EXPECT_EQ(found.url, std::nullopt);
    EXPECT_THAT(lines, ElementsAre("browser=Safari [com.apple.Safari] engine=webKit", "no windows on app element"));
    EXPECT_TRUE(waits.empty());
}

TEST_F(BrowserURLTest, ABrowserThatDoesNotAnswerHasNoWindow) {
    // No application element for the process: every read fails.
    auto found = BrowserURL::lookupBrowserURL(platform, 777, "com.apple.Safari", log);
    EXPECT_EQ(found.outcome, Outcome::noWindow);
    EXPECT_TRUE(waits.empty());
}

// "search words" fails the plausibility test, so the first pass finds nothing. The lookup then
// waits once, 200 ms, re-reads the windows and reports noURL after the second miss. That accounts
// for two reads each of "AXFocusedWindow" and "AXWindows".
TEST_F(BrowserURLTest, NoURLAfterOneWaitAndASecondSearch) {
    launch("com.google.Chrome");
    Node window = addWindow();
    addAddressField(window, u"search words");
    showWindows(window, window, {window});

    auto found = lookup("com.google.Chrome");
    EXPECT_EQ(found.outcome, Outcome::noURL);
    EXPECT_EQ(found.url, std::nullopt);
    EXPECT_THAT(waits, ElementsAre(200000us));
    EXPECT_THAT(lines,
                ElementsAre("browser=Google Chrome [com.google.Chrome] engine=chromium", "no URL found in AX tree"));
    EXPECT_EQ(ax.countCalls("copyAttributeValue", app, "AXFocusedWindow"), 2u);
    EXPECT_EQ(ax.countCalls("copyAttributeValue", app, "AXWindows"), 2u);
}

TEST_F(BrowserURLTest, TheSecondSearchFindsAPageThatAppearedDuringTheWait) {
    launch("com.google.Chrome");
    Node window = addWindow();
    Node area = addWebArea(window);
    showWindows(window, std::nullopt, {});
    // Fires during the single 200 ms wait, so the page exists only for the second search.
    ax.schedule(200ms, [area](InMemoryAccessibility& tree) {
        tree.setAttribute(area, "AXURL", AXValue(AXURL{u"https://late.example/"}));
    });

    auto found = lookup("com.google.Chrome");
    EXPECT_EQ(found.outcome, Outcome::ok);
    EXPECT_EQ(found.url, "https://late.example/");
    EXPECT_THAT(waits, ElementsAre(200000us));
    EXPECT_THAT(lines,
                ElementsAre("browser=Google Chrome [com.google.Chrome] engine=chromium", "hit: AXWebArea AXURL"));
}

TEST_F(BrowserURLTest, WindowsThatVanishDuringTheWaitGiveNoURLQuietly) {
    launch("com.apple.Safari");
    Node window = addWindow();
    showWindows(window, std::nullopt, {});
    // The windows are gone by the second search. The outcome is still noURL rather than noWindow,
    // and no "no windows" line is logged.
    ax.schedule(200ms, [this](InMemoryAccessibility&) { showWindows(std::nullopt, std::nullopt, {}); });
    EXPECT_EQ(lookup("com.apple.Safari").outcome, Outcome::noURL);
    EXPECT_THAT(lines, ElementsAre("browser=Safari [com.apple.Safari] engine=webKit", "no URL found in AX tree"));
}

// --- candidateWindows and findDescendantWithRole ----------------------------------------------

TEST_F(BrowserURLTest, CandidatesAreFocusedMainAndListedWindowsWithRepeats) {
    launch("com.apple.Safari");
    Node first = addWindow();
    Node second = addWindow();
    // Focused, then main, then the listed windows in list order, with no duplicates removed: 1 + 1
    // + 2 gives four entries.
    showWindows(first, second, {second, first});
    auto windows = BrowserURL::candidateWindows(platform, handle(app));
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_TRUE(ax.isEqual(windows[0], handle(first)));
    EXPECT_TRUE(ax.isEqual(windows[1], handle(second)));
    EXPECT_TRUE(ax.isEqual(windows[2], handle(second)));
    EXPECT_TRUE(ax.isEqual(windows[3], handle(first)));
}

TEST_F(BrowserURLTest, CandidatesSkipValuesOfOtherKinds) {
    launch("com.apple.Safari");
    Node window = addWindow();
    // A focused window given as text is skipped, and so is a main window whose read fails.
    ax.setAttribute(app, "AXFocusedWindow", AXValue(u"window"));
    ax.setAttributeError(app, "AXMainWindow", AXErrorCode::cannotComplete);
    // A list with one member that is no element is no list of windows.
    ax.setAttribute(app, "AXWindows", AXValue(AXValue::Array{ax.element(window), AXValue::integer(3)}));
    EXPECT_TRUE(BrowserURL::candidateWindows(platform, handle(app)).empty());
}

// Builds straight chains of a chosen depth below a window to probe the search's depth limit.
class DepthTest : public BrowserURLTest {
  protected:
    // A chain of `depth` elements below a window; the last one gets the role.
    Node chainBelow(Node window, int depth, std::u16string role) {
        Node current = window;
        // Adds depth − 1 groups, so the final element sits `depth` levels below the window. For
        // example, depth 24 gives 23 groups and then the role element.
        for (int i = 1; i < depth; ++i) current = ax.addElement(browserPID, u"AXGroup", current);
        return ax.addElement(browserPID, std::move(role), current);
    }
};

TEST_F(DepthTest, ElementsDownToDepth24AreCompared) {
    launch("com.google.Chrome");
    Node window = addWindow();
    Node area = chainBelow(window, 24, u"AXWebArea");
    EXPECT_TRUE(
        ax.isEqual(BrowserURL::findDescendantWithRole(platform, handle(window), u"AXWebArea", 0), handle(area)));
    // The children of the element at depth 24 are never read.
    ax.addElement(browserPID, u"AXGroup", area);
    // The reading count taken before the search lets the next check prove that the area's children
    // were not read.
    const auto before = ax.countCalls("copyAttributeValue", area, "AXChildren");
    EXPECT_EQ(BrowserURL::findDescendantWithRole(platform, handle(window), u"AXTextField", 0), nullptr);
    EXPECT_EQ(ax.countCalls("copyAttributeValue", area, "AXChildren"), before);
}

TEST_F(DepthTest, DeeperElementsAreHidden) {
    launch("com.google.Chrome");
    Node window = addWindow();
    // One level deeper than the last depth that is found. The area is invisible to
    // findDescendantWithRole, and the whole lookup ends in noURL.
    Node area = chainBelow(window, 25, u"AXWebArea");
    ax.setAttribute(area, "AXURL", AXValue(AXURL{u"https://deep.example/"}));
    showWindows(window, std::nullopt, {});
    EXPECT_EQ(BrowserURL::findDescendantWithRole(platform, handle(window), u"AXWebArea", 0), nullptr);
    EXPECT_EQ(lookup("com.google.Chrome").outcome, Outcome::noURL);
}

TEST_F(DepthTest, PreOrderFindsTheFirstInDocumentOrder) {
    launch("com.google.Chrome");
    Node window = addWindow();
    Node group = ax.addElement(browserPID, u"AXGroup", window);
    // The nested field comes under the window's first child, and a second field is added later as
    // a direct child. A pre-order search reaches the nested one first.
    Node nested = ax.addElement(browserPID, u"AXTextField", group);
    ax.addElement(browserPID, u"AXTextField", window);
    EXPECT_TRUE(
        ax.isEqual(BrowserURL::findDescendantWithRole(platform, handle(window), u"AXTextField", 0), handle(nested)));
    // The starting element itself is compared first, so a search for its own role returns it.
    EXPECT_TRUE(
        ax.isEqual(BrowserURL::findDescendantWithRole(platform, handle(window), u"AXWindow", 0), handle(window)));
}

// --- plausibleURL and copyURLAttribute --------------------------------------------------------

class PlausibleURLTest : public ::testing::TestWithParam<std::pair<std::string, std::optional<std::string>>> {};

// Per the cases below, surrounding whitespace is trimmed, including no-break space and paragraph
// separator. Inner spaces reject the text, while an inner no-break space is kept. Text without a
// dot or "://", like "localhost", is rejected.
TEST_P(PlausibleURLTest, AcceptsOnlyURLLikeText) {
    EXPECT_EQ(BrowserURL::plausibleURL(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlausibleURLTest,
    ::testing::Values(
        std::pair<std::string, std::optional<std::string>>{"https://example.com/", "https://example.com/"},
        std::pair<std::string, std::optional<std::string>>{"  https://example.com/\n", "https://example.com/"},
        std::pair<std::string, std::optional<std::string>>{"\t\u00A0example.com\u2029", "example.com"},
        std::pair<std::string, std::optional<std::string>>{"example.com/path", "example.com/path"},
        std::pair<std::string, std::optional<std::string>>{"about://blank", "about://blank"},
        std::pair<std::string, std::optional<std::string>>{"localhost", std::nullopt},
        std::pair<std::string, std::optional<std::string>>{"", std::nullopt},
        std::pair<std::string, std::optional<std::string>>{" \n ", std::nullopt},
        std::pair<std::string, std::optional<std::string>>{"search for example.com", std::nullopt},
        std::pair<std::string, std::optional<std::string>>{"a\u00A0b.c", "a\u00A0b.c"},
        std::pair<std::string, std::optional<std::string>>{"https://ex.com/a b", std::nullopt}));

TEST_F(BrowserURLTest, CopyURLAttributeTakesURLsAndPlausibleTexts) {
    launch("com.google.Chrome");
    // A bare web area with no window above it is enough for copyURLAttribute.
    Node area = ax.addElement(browserPID, u"AXWebArea");
    auto copy = [&] { return BrowserURL::copyURLAttribute(platform, handle(area)); };
    // No attribute at all gives nullopt. Then come, in order: a typed URL kept as is even with a
    // space, text that is trimmed, text that fails, a value of another kind and a read error.
    EXPECT_EQ(copy(), std::nullopt);
    ax.setAttribute(area, "AXURL", AXValue(AXURL{u"file:///tmp/a b.html"}));
    EXPECT_EQ(copy(), "file:///tmp/a b.html");
    ax.setAttribute(area, "AXURL", AXValue(u" https://text.example/ "));
    EXPECT_EQ(copy(), "https://text.example/");
    ax.setAttribute(area, "AXURL", AXValue(u"nothing"));
    EXPECT_EQ(copy(), std::nullopt);
    ax.setAttribute(area, "AXURL", AXValue::integer(1));
    EXPECT_EQ(copy(), std::nullopt);
    ax.setAttributeError(area, "AXURL", AXErrorCode::failure);
    EXPECT_EQ(copy(), std::nullopt);
}

// --- lookupWindowURLs -------------------------------------------------------------------------

TEST_F(BrowserURLTest, TwoWindowsOnOnePageGiveOneURL) {
    launch("com.apple.Safari");
    Node first = addWindow();
    Node second = addWindow();
    ax.setAttribute(first, "AXDocument", AXValue(u"https://same.example/"));
    ax.setAttribute(second, "AXDocument", AXValue(u"https://same.example/"));
    showWindows(std::nullopt, std::nullopt, {first, second});
    EXPECT_THAT(lookupAll("com.apple.Safari"), ElementsAre("https://same.example/"));
    // Each window logs its own hit, but the equal URLs are reported once. The summary counts two
    // windows and one URL.
    EXPECT_THAT(lines, ElementsAre("hit: window AXDocument", "hit: window AXDocument", "windows=2 urls=1"));
}

TEST_F(BrowserURLTest, AWindowReportedThreeTimesCountsOnce) {
    launch("com.google.Chrome");
    Node window = addWindow();
    ax.setAttribute(addWebArea(window), "AXURL", AXValue(AXURL{u"https://one.example/"}));
    // The same window is reported as focused, main and listed, yet only one hit is logged.
    // Repeated candidates are looked up once.
    showWindows(window, window, {window});
    EXPECT_THAT(lookupAll("com.google.Chrome"), ElementsAre("https://one.example/"));
    EXPECT_THAT(lines, ElementsAre("hit: AXWebArea AXURL", "windows=1 urls=1"));
    EXPECT_EQ(ax.messagingTimeout(app), 1.0f);
    // lookupAll also sets the one-second timeout and makes a single manual-accessibility write for
    // chromium.
    EXPECT_EQ(ax.writes(app, "AXManualAccessibility").size(), 1u);
}

TEST_F(BrowserURLTest, URLsComeInTheOrderOfTheWindows) {
    launch("org.mozilla.firefox");
    Node first = addWindow();
    Node second = addWindow();
    Node third = addWindow();
    addAddressField(first, u"https://b.example/");
    addAddressField(second, u"bare words");
    addAddressField(third, u"https://a.example/");
    // Candidate order is the third window as focused, then the list. The third window's URL comes
    // first, "bare words" is dropped, and the third window is not counted again.
    showWindows(third, std::nullopt, {first, second, third});
    EXPECT_THAT(lookupAll("org.mozilla.firefox"), ElementsAre("https://a.example/", "https://b.example/"));
    EXPECT_EQ(lines.back(), "windows=3 urls=2");
    // lookupAll takes no retry pause even when one window gives no URL.
    EXPECT_TRUE(waits.empty());
}

TEST_F(BrowserURLTest, NoWindowsGiveAnEmptyListAndASummary) {
    launch("com.apple.Safari");
    showWindows(std::nullopt, std::nullopt, {});
    EXPECT_THAT(lookupAll("com.apple.Safari"), IsEmpty());
    // Even with nothing found, the summary line is written. It is the only line, since lookupAll
    // logs no browser name.
    EXPECT_THAT(lines, ElementsAre("windows=0 urls=0"));
    EXPECT_TRUE(waits.empty());
}

}  // namespace
}  // namespace TextDropHelper::testing
