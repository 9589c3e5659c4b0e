// SPDX-License-Identifier: Apache-2.0
#include "EngineFixture.h"

#include "Engine/AXInsert.h"
#include "support/NamedCase.h"

#include <gmock/gmock.h>

#include <limits>
#include <set>
#include <thread>

namespace TextDropHelper::testing {
namespace {

using AXInsert::Outcome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture wrapper over AXInsert::insertText using the fixture's platform and log; target defaults
// to editorPID and both text options default to off.
class InsertTextTest : public EngineFixture {
  protected:
    Outcome insert(const std::string& text, std::optional<std::int32_t> target = editorPID, bool smartSpacing = false,
                   bool autoCapitalize = false) {
        return AXInsert::insertText(platform, text, target, smartSpacing, autoCapitalize, log);
    }
};

// --- Outcome ----------------------------------------------------------------------------------

TEST(AXInsertOutcomeTest, RawValuesAndCaseNames) {
    // The position of each pair in this vector is its raw value, so the order must match the
    // enum's raw values from 0 to 5.
    const std::vector<std::pair<Outcome, std::string>> cases{
        {Outcome::inserted, "inserted"}, {Outcome::notEditable, "notEditable"}, {Outcome::noFocus, "noFocus"},
        {Outcome::axError, "axError"},   {Outcome::webContent, "webContent"},   {Outcome::readOnlyText, "readOnlyText"},
    };
    // Each outcome must round-trip: raw value to outcome and back, plus its case name.
    for (std::size_t raw = 0; raw < cases.size(); ++raw) {
        EXPECT_EQ(AXInsert::rawValue(cases[raw].first), static_cast<std::int64_t>(raw));
        EXPECT_EQ(AXInsert::caseName(cases[raw].first), cases[raw].second);
        EXPECT_EQ(AXInsert::outcomeFromRawValue(static_cast<std::int64_t>(raw)), cases[raw].first);
    }
    // -1 and 6 lie just outside the six raw values 0 to 5 and map to nothing.
    EXPECT_EQ(AXInsert::outcomeFromRawValue(-1), std::nullopt);
    EXPECT_EQ(AXInsert::outcomeFromRawValue(6), std::nullopt);
}

// --- describeAXError --------------------------------------------------------------------------

class DescribeAXErrorTest : public ::testing::TestWithParam<std::pair<AXError, std::string>> {};

// Each code is shown as name(number), with "unknown" for any code not in the table.
TEST_P(DescribeAXErrorTest, NamesTheCodeAndShowsIt) {
    EXPECT_EQ(AXInsert::describeAXError(GetParam().first), GetParam().second);
}

// Codes from -25200 to -25214 have names; -25215, 1 and the smallest AXError are unknown, and the
// last shows the number prints in full without overflow.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, DescribeAXErrorTest,
    ::testing::Values(std::pair<AXError, std::string>{0, "success(0)"},
                      std::pair<AXError, std::string>{-25200, "failure(-25200)"},
                      std::pair<AXError, std::string>{-25201, "illegalArgument(-25201)"},
                      std::pair<AXError, std::string>{-25202, "invalidUIElement(-25202)"},
                      std::pair<AXError, std::string>{-25203, "invalidUIElementObserver(-25203)"},
                      std::pair<AXError, std::string>{-25204, "cannotComplete(-25204)"},
                      std::pair<AXError, std::string>{-25205, "attributeUnsupported(-25205)"},
                      std::pair<AXError, std::string>{-25206, "actionUnsupported(-25206)"},
                      std::pair<AXError, std::string>{-25207, "notificationUnsupported(-25207)"},
                      std::pair<AXError, std::string>{-25208, "notImplemented(-25208)"},
                      std::pair<AXError, std::string>{-25209, "notificationAlreadyRegistered(-25209)"},
                      std::pair<AXError, std::string>{-25210, "notificationNotRegistered(-25210)"},
                      std::pair<AXError, std::string>{-25211, "apiDisabled(-25211)"},
                      std::pair<AXError, std::string>{-25212, "noValue(-25212)"},
                      std::pair<AXError, std::string>{-25213, "parameterizedAttributeUnsupported(-25213)"},
                      std::pair<AXError, std::string>{-25214, "notEnoughPrecision(-25214)"},
                      std::pair<AXError, std::string>{-25215, "unknown(-25215)"},
                      std::pair<AXError, std::string>{1, "unknown(1)"},
                      std::pair<AXError, std::string>{std::numeric_limits<AXError>::min(), "unknown(-2147483648)"}));

// --- editableTextRoles ------------------------------------------------------------------------

TEST(EditableTextRolesTest, HoldsTheFourTextRoles) {
    // The set holds exactly these four roles.
    const auto& roles = AXInsert::editableTextRoles();
    EXPECT_EQ(roles,
              (std::unordered_set<std::u16string>{u"AXTextField", u"AXTextArea", u"AXComboBox", u"AXSearchField"}));
}

// Eight threads take the set's address on first use at once; all addresses must agree, so exactly
// one set is built.
TEST(EditableTextRolesTest, ConcurrentFirstUseSeesOneSet) {
    std::vector<const void*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &AXInsert::editableTextRoles(); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
}

// --- routeFocusedElement ----------------------------------------------------------------------

struct RouteCase {
    const char* name;
    // An absent role or subrole models an attribute that could not be read.
    std::optional<std::u16string> role;
    std::optional<std::u16string> subrole;
    // Whether the element sits inside a web area.
    bool web;
    // Whether AXSelectedText is settable.
    bool settable;
    // nullopt means no refusal: insertion may go ahead.
    std::optional<Outcome> expected;
};

class RouteFocusedElementTest : public ::testing::TestWithParam<RouteCase> {};

// From the cases, the order is: a secure role or subrole refuses first, then web content, then a
// settable element passes; otherwise no role or an unknown role is notEditable and one of the four
// text roles is readOnlyText.
TEST_P(RouteFocusedElementTest, FirstMatchingRuleDecides) {
    const auto& c = GetParam();
    EXPECT_EQ(AXInsert::routeFocusedElement({c.role, c.subrole, c.web, c.settable}), c.expected);
}

// Each case pins one step of that rule order, including the ones where an earlier rule must win
// over a later one.
INSTANTIATE_TEST_SUITE_P(
    Rules, RouteFocusedElementTest,
    ::testing::Values(
        RouteCase{"secureRoleEvenWhenSettable", u"AXSecureTextField", std::nullopt, false, true, Outcome::notEditable},
        RouteCase{"secureSubrole", u"AXTextField", u"AXSecureTextField", false, true, Outcome::notEditable},
        RouteCase{"secureBeatsWeb", u"AXSecureTextField", std::nullopt, true, true, Outcome::notEditable},
        RouteCase{"webEvenWhenSettable", u"AXTextField", std::nullopt, true, true, Outcome::webContent},
        RouteCase{"webWithoutRole", std::nullopt, std::nullopt, true, false, Outcome::webContent},
        RouteCase{"settableTextArea", u"AXTextArea", std::nullopt, false, true, std::nullopt},
        RouteCase{"settableUnknownRole", u"AXGroup", std::nullopt, false, true, std::nullopt},
        RouteCase{"settableWithoutRole", std::nullopt, std::nullopt, false, true, std::nullopt},
        RouteCase{"noRole", std::nullopt, std::nullopt, false, false, Outcome::notEditable},
        RouteCase{"readOnlyTextField", u"AXTextField", std::nullopt, false, false, Outcome::readOnlyText},
        RouteCase{"readOnlyTextArea", u"AXTextArea", std::nullopt, false, false, Outcome::readOnlyText},
        RouteCase{"readOnlyComboBox", u"AXComboBox", std::nullopt, false, false, Outcome::readOnlyText},
        RouteCase{"readOnlySearchField", u"AXSearchField", std::nullopt, false, false, Outcome::readOnlyText},
        RouteCase{"roleComparedExactly", u"axtextfield", std::nullopt, false, false, Outcome::notEditable},
        RouteCase{"button", u"AXButton", std::nullopt, false, false, Outcome::notEditable}),
    testsupport::caseName);

// --- isInsideWebArea --------------------------------------------------------------------------

class IsInsideWebAreaTest : public EngineFixture {
  protected:
    // A chain of `depth` ancestors above `field`; returns them nearest first.
    std::vector<Node> ancestors(std::size_t depth) {
        // Builds the chain from the top down, each new group a child of the previous one.
        std::vector<Node> chain;
        Node top = ax.addElement(editorPID, u"AXGroup");
        chain.push_back(top);
        // Group i is created under group i-1, so chain.back() is always the parent of the next
        // group.
        for (std::size_t i = 1; i < depth; ++i) chain.push_back(ax.addElement(editorPID, u"AXGroup", chain.back()));
        // After reversing, chain[0] is the nearest ancestor and chain[depth-1] the top.
        std::reverse(chain.begin(), chain.end());
        // Hooks the field under the nearest ancestor so a walk from the field goes through the
        // whole chain.
        ax.setAttribute(field, "AXParent", ax.element(chain.front()));
        return chain;
    }
    // limit counts examined elements including the field itself.
    bool inside(std::int64_t limit) { return AXInsert::isInsideWebArea(platform, handle(field), limit); }
};

// With limit 1 only the field is examined and it is a web area; a limit of 0 or below examines
// nothing, even the field.
TEST_F(IsInsideWebAreaTest, TheElementItselfCounts) {
    ax.setAttribute(field, "AXRole", AXValue(u"AXWebArea"));
    EXPECT_TRUE(inside(1));
    EXPECT_FALSE(inside(0));
    EXPECT_FALSE(inside(-3));
}

// 70 ancestors, more than any limit used below, so the chain's top never ends the walk early.
TEST_F(IsInsideWebAreaTest, ExaminesTheElementAndLimitMinusOneAncestors) {
    auto chain = ancestors(70);
    // The 59th ancestor plus the field is the 60th element examined, so a limit of 60 reaches it
    // and 59 stops one short.
    ax.setAttribute(chain[58], "AXRole", AXValue(u"AXWebArea"));  // the 59th ancestor
    EXPECT_TRUE(inside(60));
    EXPECT_FALSE(inside(59));

    ax.setAttribute(chain[58], "AXRole", AXValue(u"AXGroup"));
    // Now the web area is the 61st element, just beyond a limit of 60.
    ax.setAttribute(chain[59], "AXRole", AXValue(u"AXWebArea"));  // the 60th ancestor
    const auto rolesBefore = ax.countCalls("copyAttributeValue", std::nullopt, "AXRole");
    const auto parentsBefore = ax.countCalls("copyAttributeValue", std::nullopt, "AXParent");
    EXPECT_FALSE(inside(60));
    // Sixty examined elements give 60 role reads and 60 parent reads: the field's role and the 59
    // ancestors' roles, and each of those 60 elements' parent, the last read included.
    EXPECT_EQ(ax.countCalls("copyAttributeValue", std::nullopt, "AXRole") - rolesBefore, 60u);
    EXPECT_EQ(ax.countCalls("copyAttributeValue", std::nullopt, "AXParent") - parentsBefore, 60u);
}

// A role that cannot be read counts as not a web area; the walk goes on to chain[1].
TEST_F(IsInsideWebAreaTest, AnUnreadableRoleDoesNotStopTheWalk) {
    auto chain = ancestors(3);
    ax.setAttributeError(chain[0], "AXRole", AXErrorCode::cannotComplete);
    ax.setAttribute(chain[1], "AXRole", AXValue(u"AXWebArea"));
    EXPECT_TRUE(inside(60));
}

// The web area sits above chain[1]; the walk only finds it while chain[1]'s parent link can be
// read and is an element.
TEST_F(IsInsideWebAreaTest, AnUnreadableOrForeignParentEndsTheWalk) {
    auto chain = ancestors(3);
    ax.setAttribute(chain[2], "AXRole", AXValue(u"AXWebArea"));
    ax.setAttributeError(chain[1], "AXParent", AXErrorCode::failure);
    EXPECT_FALSE(inside(60));
    // A parent value that is a string rather than an element also stops the walk.
    ax.setAttribute(chain[1], "AXParent", AXValue(u"not an element"));
    EXPECT_FALSE(inside(60));
    // Restoring the link lets the same walk reach the web area.
    ax.setAttribute(chain[1], "AXParent", ax.element(chain[2]));
    EXPECT_TRUE(inside(60));
}

// --- precedingText ----------------------------------------------------------------------------

class PrecedingTextTest : public EngineFixture {
  protected:
    // maximum is in UTF-16 units, 3 by default.
    std::optional<std::u16string> preceding(std::optional<AXRange> selection, std::int64_t maximum = 3) {
        return AXInsert::precedingText(platform, handle(field), selection, maximum);
    }
};

// No selection, location 0 or a negative location gives nothing, and no range query is made for
// any of them.
TEST_F(PrecedingTextTest, NothingBeforeTheStartOrWithoutASelection) {
    ax.makeTextElement(field, u"Hello", {0, 0});
    EXPECT_EQ(preceding(std::nullopt), std::nullopt);
    EXPECT_EQ(preceding(AXRange{0, 0}), std::nullopt);
    EXPECT_EQ(preceding(AXRange{-4, 0}), std::nullopt);
    EXPECT_EQ(ax.countCalls("copyParameterizedAttributeValue"), 0u);
}

// The range asked for is [location - min(location, maximum), location): 11 with 3 gives units 8 to
// 11, "rld"; location 2 gives "He" whatever the selection length.
TEST_F(PrecedingTextTest, AsksForTheRangeBeforeTheCaret) {
    ax.makeTextElement(field, u"Hello world", {11, 0});
    EXPECT_EQ(preceding(AXRange{11, 0}), u"rld");
    EXPECT_EQ(preceding(AXRange{2, 5}), u"He");
    EXPECT_EQ(preceding(AXRange{11, 0}, 20), u"Hello world");
    // When the range query answers, AXValue is never read.
    EXPECT_EQ(ax.countCalls("copyAttributeValue", field, "AXValue"), 0u);
}

// The fallback slices the whole value with the same range, clipped to its length.
TEST_F(PrecedingTextTest, FallsBackToTheValueWhenTheRangeIsNotAnswered) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.answersStringForRange = false;
    ax.makeTextElement(field, u"Hello world", {11, 0}, behaviour);
    EXPECT_EQ(preceding(AXRange{11, 0}), u"rld");
    EXPECT_EQ(preceding(AXRange{2, 0}), u"He");
    // The value is shorter than the selection claims.
    EXPECT_EQ(preceding(AXRange{13, 0}), u"d");
    // Location 40 asks for units 37 to 40, entirely past the end, which gives an empty string, not
    // nothing.
    EXPECT_EQ(preceding(AXRange{40, 0}), u"");
}

// When no range value can be built, the parameterised query is skipped and the value is sliced
// instead: location 6, maximum 3 gives "def".
TEST_F(PrecedingTextTest, FallsBackToTheValueWhenNoRangeValueCanBeMade) {
    ax.makeTextElement(field, u"abcdef", {6, 0});
    ax.setRangeValueCreationFails(true);
    EXPECT_EQ(preceding(AXRange{6, 0}), u"def");
    EXPECT_EQ(ax.countCalls("copyParameterizedAttributeValue"), 0u);
}

// A field with no text gives nothing, and so does an AXValue that is an integer rather than a
// string.
TEST_F(PrecedingTextTest, NoneWithoutRangeAnswerOrValue) {
    EXPECT_EQ(preceding(AXRange{3, 0}), std::nullopt);
    ax.setAttribute(field, "AXValue", AXValue::integer(7));
    EXPECT_EQ(preceding(AXRange{3, 0}), std::nullopt);
}

// Units, not characters, are counted: "a", two units of the emoji, then "b", four units in all.
TEST_F(PrecedingTextTest, CountsUTF16Units) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.answersStringForRange = false;
    ax.makeTextElement(field, u"a\U0001F600b", {4, 0}, behaviour);  // the emoji takes two units
    EXPECT_EQ(preceding(AXRange{4, 0}), u"\U0001F600b");
    // Location 3 with maximum 2 takes units 1 and 2, the whole emoji.
    EXPECT_EQ(preceding(AXRange{3, 0}, 2), u"\U0001F600");
    // Location 2 with maximum 1 takes only unit 1, splitting the emoji and leaving its lone high
    // surrogate.
    EXPECT_EQ(preceding(AXRange{2, 0}, 1), std::u16string(1, u'\xD83D'));
}

// --- insertText: focus ------------------------------------------------------------------------

TEST_F(InsertTextTest, EmptyTextIsInsertedWithoutAnyCallOrLine) {
    // Empty text counts as inserted at once: no accessibility call is made and no line is logged.
    EXPECT_EQ(insert(""), Outcome::inserted);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(ax.calls().empty());
}

// When the target application's focus read fails, the system-wide focus is read next.
TEST_F(InsertTextTest, FallsBackToTheSystemWideFocus) {
    ax.makeTextElement(field, u"", {0, 0});
    ax.setAttributeError(editor, "AXFocusedUIElement", AXErrorCode::cannotComplete);
    EXPECT_EQ(insert("x"), Outcome::inserted);
    ASSERT_GE(lines.size(), 3u);
    // Each focus read is logged with its source and the result as describeAXError formats it.
    EXPECT_EQ(lines[0], "[app] focused read: cannotComplete(-25204)");
    EXPECT_EQ(lines[1], "[systemWide] focused read: success(0)");
    // The third line reports the element found through the fallback.
    EXPECT_THAT(lines[2], StartsWith("focused pid=42 "));
}

// Both reads fail, so the result is noFocus and only the two read lines are logged.
TEST_F(InsertTextTest, NoFocusAnywhere) {
    ax.setAttributeError(editor, "AXFocusedUIElement", AXErrorCode::cannotComplete);
    ax.removeAttribute(ax.systemWide(), "AXFocusedUIElement");
    EXPECT_EQ(insert("x"), Outcome::noFocus);
    EXPECT_THAT(
        lines, ElementsAre("[app] focused read: cannotComplete(-25204)", "[systemWide] focused read: noValue(-25212)"));
}

// Reads that succeed but yield a string or no value give no element, so this is noFocus too,
// though both results are success(0).
TEST_F(InsertTextTest, AFocusValueThatIsNoElementIsNoFocus) {
    ax.setAttribute(editor, "AXFocusedUIElement", AXValue(u"text"));
    ax.setAttributeWithoutValue(ax.systemWide(), "AXFocusedUIElement");
    EXPECT_EQ(insert("x"), Outcome::noFocus);
    EXPECT_THAT(lines, ElementsAre("[app] focused read: success(0)", "[systemWide] focused read: success(0)"));
}

// Process 999 has no element, so the application read fails and the system-wide focus supplies the
// field.
TEST_F(InsertTextTest, AProcessWithoutAnElementFallsBack) {
    ax.makeTextElement(field, u"", {0, 0});
    EXPECT_EQ(insert("x", 999), Outcome::inserted);
    EXPECT_EQ(lines[0], "[app] focused read: cannotComplete(-25204)");
    EXPECT_EQ(lines[1], "[systemWide] focused read: success(0)");
}

// With no target no application element is created and only the system-wide focus is read.
TEST_F(InsertTextTest, WithoutTargetOnlyTheSystemWideFocusIsRead) {
    ax.makeTextElement(field, u"", {0, 0});
    EXPECT_EQ(insert("x", std::nullopt), Outcome::inserted);
    EXPECT_EQ(lines[0], "[systemWide] focused read: success(0)");
    EXPECT_EQ(ax.countCalls("createApplication"), 0u);
}

// The system-wide focus points at another process's text field, yet the target's own focus, read
// first and successfully, decides where the text goes.
TEST_F(InsertTextTest, TheTargetsFocusIsPreferred) {
    Node other = ax.addElement(7, u"AXTextField");
    ax.setFocused(ax.systemWide(), other);
    ax.makeTextElement(field, u"", {0, 0});
    EXPECT_EQ(insert("x"), Outcome::inserted);
    EXPECT_EQ(lines[0], "[app] focused read: success(0)");
    EXPECT_EQ(ax.textValue(field), u"x");
    // A successful application read means the system-wide element is never created.
    EXPECT_EQ(ax.countCalls("createSystemWide"), 0u);
}

// --- insertText: focus facts and routing ------------------------------------------------------

TEST_F(InsertTextTest, ReportsTheFocusedElement) {
    // Caret at 5, after "Hello", with an empty selection.
    ax.makeTextElement(field, u"Hello", {5, 0});
    EXPECT_EQ(insert("x"), Outcome::inserted);
    // The full log of a successful insert: focus read, facts about the focused element, the text
    // with the last three units before the caret and the selection, then the write's result.
    EXPECT_THAT(
        lines, ElementsAre("[app] focused read: success(0)",
                           "focused pid=42 app=com.example.Editor role=AXTextArea subrole=- web=false selSettable=true",
                           "insert 'x' preceding='llo' sel=(5,0)", "set AXSelectedText: success(0)"));
    EXPECT_EQ(ax.textValue(field), u"Hellox");
}

// A process id that cannot be read is logged as 0 with app "?", and a missing role as "?"; the
// subrole that can be read is still shown.
TEST_F(InsertTextTest, UnknownProcessApplicationAndRoleAreMarked) {
    ax.makeTextElement(field, u"", {0, 0});
    ax.setProcessIDError(field, AXErrorCode::cannotComplete);
    ax.removeAttribute(field, "AXRole");
    ax.setAttribute(field, "AXSubrole", AXValue(u"AXContentList"));
    EXPECT_EQ(insert("x"), Outcome::inserted);
    EXPECT_EQ(lines[1], "focused pid=0 app=? role=? subrole=AXContentList web=false selSettable=true");
}

// A running application with no bundle identifier is also logged as app "?".
TEST_F(InsertTextTest, AnApplicationWithoutBundleIdentifierIsMarked) {
    ax.addRunningApplication(editorPID, std::nullopt);
    ax.makeTextElement(field, u"", {0, 0});
    insert("x");
    EXPECT_THAT(lines[1], StartsWith("focused pid=42 app=? role=AXTextArea"));
}

// An empty role means the role attribute is removed; an empty subrole means none is set.
struct RoutingCase {
    const char* name;
    std::u16string role;
    std::u16string subrole;
    bool settable;
    bool insideWebArea;
    Outcome expected;
    // The expected tail of the focused-element log line.
    const char* focusedLineEnd;
};

class RoutingTest : public InsertTextTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, RefusesWhatCannotTakeText) {
    const auto& c = GetParam();
    // The field starts as a text area; these lines reshape it into the case's element.
    if (c.role.empty())
        ax.removeAttribute(field, "AXRole");
    else
        ax.setAttribute(field, "AXRole", AXValue(c.role));
    if (!c.subrole.empty()) ax.setAttribute(field, "AXSubrole", AXValue(c.subrole));
    ax.setSettable(field, "AXSelectedText", c.settable);
    // The web area sits two levels up: field, then a group, then the web area under the window.
    if (c.insideWebArea) {
        Node area = ax.addElement(editorPID, u"AXWebArea", window);
        Node group = ax.addElement(editorPID, u"AXGroup", area);
        ax.setAttribute(field, "AXParent", ax.element(group));
    }
    EXPECT_EQ(insert("text"), c.expected);
    // Exactly three lines: a refused element gets no insert line, only the routing result.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[1], ::testing::EndsWith(c.focusedLineEnd));
    EXPECT_EQ(lines[2], "routed: " + std::string(AXInsert::caseName(c.expected)));
    // A refusal is decided before any write is attempted.
    EXPECT_EQ(ax.countCalls("setAttributeValue"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RoutingTest,
    ::testing::Values(RoutingCase{"passwordField", u"AXSecureTextField", u"", true, false, Outcome::notEditable,
                                  "role=AXSecureTextField subrole=- web=false selSettable=true"},
                      RoutingCase{"passwordSubrole", u"AXTextField", u"AXSecureTextField", true, false,
                                  Outcome::notEditable,
                                  "role=AXTextField subrole=AXSecureTextField web=false selSettable=true"},
                      RoutingCase{"webPageField", u"AXTextField", u"", true, true, Outcome::webContent,
                                  "role=AXTextField subrole=- web=true selSettable=true"},
                      RoutingCase{"readOnlyTextArea", u"AXTextArea", u"", false, false, Outcome::readOnlyText,
                                  "role=AXTextArea subrole=- web=false selSettable=false"},
                      RoutingCase{"button", u"AXButton", u"", false, false, Outcome::notEditable,
                                  "role=AXButton subrole=- web=false selSettable=false"},
                      RoutingCase{"noRole", u"", u"", false, false, Outcome::notEditable,
                                  "role=? subrole=- web=false selSettable=false"}),
    testsupport::caseName);

// A settable query that fails counts as not settable, so this text area is refused as read-only.
TEST_F(InsertTextTest, AFailedSettableQueryCountsAsNotSettable) {
    ax.makeTextElement(field, u"", {0, 0});
    ax.setSettableError(field, "AXSelectedText", AXErrorCode::failure);
    EXPECT_EQ(insert("x"), Outcome::readOnlyText);
    EXPECT_THAT(lines[1], ::testing::EndsWith("selSettable=false"));
}

// --- insertText: adjusting and writing --------------------------------------------------------

TEST_F(InsertTextTest, BothOptionsAfterASentenceEnd) {
    // With both options on after a sentence end, a space is put in front and the first letter
    // raised; preceding is the last three units, "nd.".
    ax.makeTextElement(field, u"The end.", {8, 0});
    EXPECT_EQ(insert("next", editorPID, true, true), Outcome::inserted);
    EXPECT_EQ(lines[2], "insert ' Next' preceding='nd.' sel=(8,0)");
    EXPECT_EQ(ax.textValue(field), u"The end. Next");
}

// Only the three units before the caret are looked at: "k. " holds the full stop, so "hello" is
// capitalised, with smart spacing off so no space is added.
TEST_F(InsertTextTest, CapitalisesOnlyWhenTheSentenceEndIsWithinThreeUnits) {
    ax.makeTextElement(field, u"ok. ", {4, 0});
    insert("hello", editorPID, false, true);
    EXPECT_EQ(lines[2], "insert 'Hello' preceding='k. ' sel=(4,0)");

    lines.clear();
    // Three spaces fill the window, pushing the full stop out of reach, so the text stays lower
    // case.
    ax.makeTextElement(field, u"ok.   ", {6, 0});
    insert("hello", editorPID, false, true);
    EXPECT_EQ(lines[2], "insert 'hello' preceding='   ' sel=(6,0)");
}

// Empty preceding text counts as a start: the word is capitalised and no space is put in front
// even with smart spacing on.
TEST_F(InsertTextTest, CapitalisesAtTheStart) {
    ax.makeTextElement(field, u"", {0, 0});
    insert("hello", editorPID, true, true);
    EXPECT_EQ(lines[2], "insert 'Hello' preceding='' sel=(0,0)");
}

// The selection {4,3} covers "two"; the write replaces it, and preceding is taken from location 4.
TEST_F(InsertTextTest, ReplacesTheSelection) {
    ax.makeTextElement(field, u"one two three", {4, 3});
    EXPECT_EQ(insert("2"), Outcome::inserted);
    EXPECT_EQ(lines[2], "insert '2' preceding='ne ' sel=(4,3)");
    EXPECT_EQ(ax.textValue(field), u"one 2 three");
}

// Without a reported range, sel is logged as nil, no preceding text is read, and neither option
// changes the text.
TEST_F(InsertTextTest, WithoutSelectionTheLogSaysNil) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.reportsRange = false;
    ax.makeTextElement(field, u"abc", {3, 0}, behaviour);
    EXPECT_EQ(insert("d", editorPID, true, true), Outcome::inserted);
    EXPECT_EQ(lines[2], "insert 'd' preceding='' sel=nil");
}

// A write the element never reflects ends as axError, with the read-back line logged last.
TEST_F(InsertTextTest, AnElementThatNeverShowsTheWriteIsAnError) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.showsWrites = false;
    ax.makeTextElement(field, u"abc", {3, 0}, behaviour);
    EXPECT_EQ(insert("d"), Outcome::axError);
    EXPECT_EQ(lines.back(), "read-back: text unchanged after the write");
}

// Input and log are UTF-8 while the element holds UTF-16; é becomes É at a sentence start and the
// preceding ß is logged as two bytes.
TEST_F(InsertTextTest, NonASCIITextIsLoggedAsUTF8) {
    ax.makeTextElement(field, u"Grüße.", {6, 0});
    EXPECT_EQ(insert("\xC3\xA9t\xC3\xA9", editorPID, true, true), Outcome::inserted);  // "été"
    EXPECT_EQ(lines[2],
              "insert ' \xC3\x89t\xC3\xA9' preceding='\xC3\x9F"
              "e.' sel=(6,0)");
    EXPECT_EQ(ax.textValue(field), u"Grüße. Été");
}

// --- writeAndVerify ---------------------------------------------------------------------------

class WriteAndVerifyTest : public EngineFixture {
  protected:
    // count and selection are the before-values the read-backs are compared with.
    Outcome write(const std::u16string& text, std::optional<std::int64_t> count, std::optional<AXRange> selection) {
        return AXInsert::writeAndVerify(platform, text, handle(field), count, selection, log);
    }
    // Each read-back reads AXSelectedTextRange once, so this counts read-backs.
    std::size_t readBacks() { return ax.countCalls("copyAttributeValue", field, "AXSelectedTextRange"); }
};

// The first read-back already shows the change, so there is no wait.
TEST_F(WriteAndVerifyTest, AnImmediateChangeIsConfirmedWithoutWaiting) {
    ax.makeTextElement(field, u"abc", {3, 0});
    EXPECT_EQ(write(u"de", 3, AXRange{3, 0}), Outcome::inserted);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(readBacks(), 1u);
    EXPECT_THAT(lines, ElementsAre("set AXSelectedText: success(0)"));
}

// Read-backs happen at 0, 40 and 80 ms of waiting; only the third comes after the 50 ms delay.
TEST_F(WriteAndVerifyTest, ACaretThatMovesAfterFiftyMillisecondsIsConfirmedByTheThirdReadBack) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.delay = 50ms;
    ax.makeTextElement(field, u"abc", {3, 0}, behaviour);
    EXPECT_EQ(write(u"de", 3, AXRange{3, 0}), Outcome::inserted);
    EXPECT_THAT(waits, ElementsAre(40ms, 40ms));
    EXPECT_EQ(readBacks(), 3u);
    EXPECT_THAT(lines, ElementsAre("set AXSelectedText: success(0)"));
}

// Four read-backs with three 40 ms waits between them, 120 ms in all, before giving up with
// axError.
TEST_F(WriteAndVerifyTest, AnUnchangedElementGetsFourReadBacksAndThreeWaits) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.showsWrites = false;
    ax.makeTextElement(field, u"abc", {3, 0}, behaviour);
    EXPECT_EQ(write(u"de", 3, AXRange{3, 0}), Outcome::axError);
    EXPECT_THAT(waits, ElementsAre(40ms, 40ms, 40ms));
    EXPECT_EQ(readBacks(), 4u);
    EXPECT_THAT(lines, ElementsAre("set AXSelectedText: success(0)", "read-back: text unchanged after the write"));
}

// A refused write is reported as axError straight away, with no read-back and no wait.
TEST_F(WriteAndVerifyTest, ARefusedWriteIsAnErrorWithoutReadBack) {
    ax.makeTextElement(field, u"abc", {3, 0});
    ax.setWriteError(field, "AXSelectedText", AXErrorCode::failure);
    EXPECT_EQ(write(u"de", 3, AXRange{3, 0}), Outcome::axError);
    EXPECT_THAT(lines, ElementsAre("set AXSelectedText: failure(-25200)"));
    EXPECT_EQ(readBacks(), 0u);
    EXPECT_TRUE(waits.empty());
}

// "cat" to "dog" leaves the count at 5, but the caret at 2 + 3 = 5 with no selection confirms the
// write.
TEST_F(WriteAndVerifyTest, SameLengthReplacementIsConfirmedByTheCaret) {
    ax.makeTextElement(field, u"a cat", {2, 3});
    EXPECT_EQ(write(u"dog", 5, AXRange{2, 3}), Outcome::inserted);
    EXPECT_EQ(ax.textValue(field), u"a dog");
    EXPECT_TRUE(waits.empty());
}

// No count is reported; the caret moves from 1 to 1 + 2 = 3 because the emoji takes two units.
TEST_F(WriteAndVerifyTest, TheCaretCountsUTF16Units) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.reportsCount = false;
    ax.makeTextElement(field, u"x", {1, 0}, behaviour);
    EXPECT_EQ(write(u"\U0001F600", std::nullopt, AXRange{1, 0}), Outcome::inserted);
    EXPECT_TRUE(waits.empty());
}

// Neither a caret away from location plus length nor a non-empty selection at that place confirms.
TEST_F(WriteAndVerifyTest, ACaretElsewhereOrASelectionDoesNotConfirm) {
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.showsWrites = false;
    ax.makeTextElement(field, u"abcdef", {0, 0}, behaviour);
    // The caret stands at 0, not at 3 + 2, and the count never changes.
    EXPECT_EQ(write(u"de", 6, AXRange{3, 0}), Outcome::axError);
    // At the right place but with a selection.
    ax.makeTextElement(field, u"abcdef", {5, 1}, behaviour);
    EXPECT_EQ(write(u"de", 6, AXRange{3, 0}), Outcome::axError);
}

// With neither before-value nor any reported count or range there is nothing to compare, so one
// read-back is taken as success.
TEST_F(WriteAndVerifyTest, AnElementWithNeitherCountNorRangeIsTakenAtItsWord) {
    ax.setSettable(field, "AXSelectedText", true);
    EXPECT_EQ(write(u"de", std::nullopt, std::nullopt), Outcome::inserted);
    EXPECT_EQ(readBacks(), 1u);
    EXPECT_TRUE(waits.empty());
}

// When only one of count and range is known, that one must show the change; otherwise all three
// waits pass and the write fails.
TEST_F(WriteAndVerifyTest, AnElementReportingOnlyOneOfCountAndRangeMustShowTheWrite) {
    struct Case {
        const char* name;
        bool reportsCount;
        bool reportsRange;
    };
    for (const Case& c : {Case{"count only", true, false}, Case{"range only", false, true}}) {
        SCOPED_TRACE(c.name);
        lines.clear();
        waits.clear();
        InMemoryAccessibility::TextBehaviour behaviour;
        behaviour.showsWrites = false;
        behaviour.reportsCount = c.reportsCount;
        behaviour.reportsRange = c.reportsRange;
        ax.makeTextElement(field, u"abc", {3, 0}, behaviour);
        // Before-values are given only for what the element reports.
        const std::optional<std::int64_t> count = c.reportsCount ? std::optional<std::int64_t>(3) : std::nullopt;
        const std::optional<AXRange> range = c.reportsRange ? std::optional<AXRange>(AXRange{3, 0}) : std::nullopt;
        EXPECT_EQ(write(u"de", count, range), Outcome::axError);
        EXPECT_THAT(waits, ElementsAre(40ms, 40ms, 40ms));
        EXPECT_EQ(lines.back(), "read-back: text unchanged after the write");
    }
}

// The element reports count and range but no before-values are given, so nothing can show a
// change: four read-backs, then axError.
TEST_F(WriteAndVerifyTest, WithoutBeforeValuesOnlyAbsenceConfirms) {
    ax.makeTextElement(field, u"abc", {3, 0});
    EXPECT_EQ(write(u"de", std::nullopt, std::nullopt), Outcome::axError);
    EXPECT_EQ(readBacks(), 4u);
}

TEST_F(WriteAndVerifyTest, ANotFoundLocationCannotOverflow) {
    // The largest int64 location, so adding the text length would overflow.
    constexpr auto notFound = std::numeric_limits<std::int64_t>::max();
    InMemoryAccessibility::TextBehaviour behaviour;
    behaviour.showsWrites = false;
    ax.makeTextElement(field, u"abc", {3, 0}, behaviour);
    ax.setAttribute(field, "AXSelectedTextRange", AXValue(AXRange{notFound, 0}));
    // The caret test must not wrap around and match by accident; the write fails after the full
    // four read-backs.
    EXPECT_EQ(write(u"de", 3, AXRange{notFound, 0}), Outcome::axError);
    EXPECT_EQ(readBacks(), 4u);

    // A count that changes still confirms.
    lines.clear();
    // The count changes from 3 to 5 after a microsecond, which confirms the write even though the
    // caret can never match.
    ax.schedule(1us, [this](InMemoryAccessibility& tree) {
        tree.setAttribute(field, "AXNumberOfCharacters", AXValue::integer(5));
    });
    EXPECT_EQ(write(u"de", 3, AXRange{notFound, 0}), Outcome::inserted);
}

}  // namespace
}  // namespace TextDropHelper::testing
