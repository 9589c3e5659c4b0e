// SPDX-License-Identifier: Apache-2.0
// The widget's configuration, its timeline provider, and the JSON the extension writes.

#include "Deskglance/MacOSRecordWidget.h"
#include "Deskglance/MacOSViews.h"
#include "WidgetUI/JSON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace WidgetUI;
using namespace Deskglance;

namespace WidgetUI {
// Declared in WidgetUI so that GoogleTest finds it through argument-dependent lookup and prints a
// failing context as its family, with " preview" appended when it is one.
static void PrintTo(const TimelineProviderContext& context, std::ostream* os) {
    *os << familyName(context.family) << (context.isPreview ? " preview" : "");
}
}  // namespace WidgetUI

namespace {

TEST(MacOSRecordWidget, StaticConfiguration) {
    const MacOSRecordWidget widget;
    EXPECT_EQ(widget.kind, "MacOSRecordWidget");
    const auto configuration = widget.body();
    EXPECT_EQ(configuration.kind, "MacOSRecordWidget");
    EXPECT_EQ(configuration.displayName, LocalizedStringKey{"Palavox"});
    EXPECT_EQ(configuration.description, LocalizedStringKey{"Start recording or import a file in Palavox"});
    EXPECT_EQ(configuration.families,
              (std::vector<WidgetFamily>{WidgetFamily::systemSmall, WidgetFamily::systemMedium}));
}

TEST(MacOSRecordWidget, ContentIsTheEntryViewForTheFamilyDrawn) {
    const auto configuration = MacOSRecordWidget{}.body();
    // The entry's date does not matter: the content depends only on the family in the environment.
    const MacOSWidgetEntry entry{std::chrono::system_clock::now()};
    // {WidgetFamily::systemSmall} builds the EnvironmentValues that the content function reads its
    // family from.
    EXPECT_EQ(configuration.content(entry, {WidgetFamily::systemSmall}), MacOSActionsSmallView{}.body());
    EXPECT_EQ(configuration.content(entry, {WidgetFamily::systemMedium}), MacOSActionsMediumView{}.body());
}

TEST(PalavoxMacOsWidgetBundle, HoldsTheOneWidget) {
    // The bundle's configurations are type-erased, so placeholder, snapshot and timeline are
    // reached here by family alone.
    const auto widgets = PalavoxMacOsWidgetBundle{}.body();
    ASSERT_EQ(widgets.size(), 1u);
    EXPECT_EQ(widgets[0].kind, "MacOSRecordWidget");
    EXPECT_EQ(widgets[0].supportedFamilies,
              (std::vector<WidgetFamily>{WidgetFamily::systemSmall, WidgetFamily::systemMedium}));
    EXPECT_EQ(widgets[0].placeholder(WidgetFamily::systemSmall), MacOSActionsSmallView{}.body());
    EXPECT_EQ(widgets[0].snapshot(WidgetFamily::systemMedium), MacOSActionsMediumView{}.body());
    const auto timeline = widgets[0].timeline(WidgetFamily::systemMedium);
    ASSERT_TRUE(timeline.has_value());
    ASSERT_EQ(timeline->entries.size(), 1u);
    // Each timeline entry is a pair, and its second member is the view that entry shows.
    EXPECT_EQ(timeline->entries[0].second, MacOSActionsMediumView{}.body());
    EXPECT_EQ(timeline->policy, TimelineReloadPolicy::never());
}

class Provider : public ::testing::TestWithParam<TimelineProviderContext> {
  protected:
    const MacOSWidgetProvider provider{};
};

TEST_P(Provider, PlaceholderIsDatedNow) {
    // Taking the time before and after the call proves that the entry's date is read during the
    // call, not fixed in advance.
    const auto before = std::chrono::system_clock::now();
    const auto entry = provider.placeholder(GetParam());
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, entry.date);
    EXPECT_LE(entry.date, after);
    EXPECT_EQ(relevance(entry), std::nullopt);
}

TEST_P(Provider, SnapshotCompletesOnceWithAnEntryDatedNow) {
    // The count is checked right after the call returns, so the completion must run synchronously
    // and exactly once.
    int calls = 0;
    const auto before = std::chrono::system_clock::now();
    provider.getSnapshot(GetParam(), [&](MacOSWidgetEntry entry) {
        ++calls;
        EXPECT_LE(before, entry.date);
        EXPECT_LE(entry.date, std::chrono::system_clock::now());
    });
    EXPECT_EQ(calls, 1);
}

TEST_P(Provider, TimelineCompletesOnceWithOneEntryAndNeverReloads) {
    int calls = 0;
    const auto before = std::chrono::system_clock::now();
    provider.getTimeline(GetParam(), [&](Timeline<MacOSWidgetEntry> timeline) {
        ++calls;
        ASSERT_EQ(timeline.entries.size(), 1u);
        EXPECT_LE(before, timeline.entries[0].date);
        EXPECT_LE(timeline.entries[0].date, std::chrono::system_clock::now());
        EXPECT_EQ(relevance(timeline.entries[0]), std::nullopt);
        EXPECT_EQ(timeline.policy.kind, TimelineReloadPolicy::Kind::never);
        // A "never" policy carries no reload date.
        EXPECT_EQ(timeline.policy.date, std::nullopt);
    });
    EXPECT_EQ(calls, 1);
}

// One non-preview small context and one preview medium context. The name generator turns the
// second into "systemMediumPreview".
INSTANTIATE_TEST_SUITE_P(Contexts, Provider,
                         ::testing::Values(TimelineProviderContext{WidgetFamily::systemSmall, false},
                                           TimelineProviderContext{WidgetFamily::systemMedium, true}),
                         [](const auto& testInfo) {
                             return std::string(familyName(testInfo.param.family)) +
                                    (testInfo.param.isPreview ? "Preview" : "");
                         });

// The icon tile over its label, as both layouts show an action; without the stack's modifiers.
std::string actionFace(const std::string& icon, const std::string& label) {
    // Returns the stack's keys without enclosing braces, so callers can append a "modifiers" key
    // and wrap the result. The icon and label are pasted in unescaped, so they must contain no
    // characters that need escaping in JSON. The image font has a size but no textStyle, while the
    // label font has a textStyle but no size: unset fields are left out. The stroke also lists the
    // empty dash and zero dash phase.
    return R"("view": "VStack", "alignment": "center", "spacing": 6.0, "children": [
      {"view": "Image", "systemName": ")" +
           icon + R"(", "modifiers": [
        {"modifier": "font", "font": {"size": 22.0, "weight": "medium", "design": "default"}},
        {"modifier": "foregroundStyle", "color": {"colorSpace": "sRGB", "red": 1.0, "green": 1.0, "blue": 1.0, "opacity": 1.0}},
        {"modifier": "frame", "width": 52.0, "height": 52.0, "alignment": "center"},
        {"modifier": "background", "color": {"colorSpace": "sRGB", "red": 1.0, "green": 1.0, "blue": 1.0, "opacity": 0.12}},
        {"modifier": "clipShape", "shape": {"shape": "RoundedRectangle", "cornerRadius": 14.0, "style": "continuous"}},
        {"modifier": "overlay", "alignment": "center", "content": {
          "view": "Shape", "shape": "RoundedRectangle", "cornerRadius": 14.0, "style": "continuous", "modifiers": [
            {"modifier": "stroke", "color": {"colorSpace": "sRGB", "red": 1.0, "green": 1.0, "blue": 1.0, "opacity": 0.25},
             "lineWidth": 1.0, "lineCap": "butt", "lineJoin": "miter", "miterLimit": 10.0, "dash": [], "dashPhase": 0.0}]}}]},
      {"view": "Text", "text": ")" +
           label + R"(", "verbatim": true, "modifiers": [
        {"modifier": "font", "font": {"textStyle": "body", "weight": "medium", "design": "default"}},
        {"modifier": "foregroundStyle", "color": {"colorSpace": "sRGB", "red": 1.0, "green": 1.0, "blue": 1.0, "opacity": 1.0}},
        {"modifier": "lineLimit", "lines": 1}]}])";
}

TEST(JSON, SmallLayoutWholeTree) {
    // An unbounded maximum size is written as the string "infinity", not as a number.
    const auto expected = nlohmann::ordered_json::parse("{" + actionFace("mic.fill", "Record") + R"(,
      "modifiers": [
        {"modifier": "frame", "maxWidth": "infinity", "maxHeight": "infinity", "alignment": "center"},
        {"modifier": "containerBackground", "color": {"colorSpace": "sRGB", "red": 0.11, "green": 0.11, "blue": 0.12, "opacity": 1.0}, "placement": "widget"},
        {"modifier": "widgetURL", "url": "palavox://record"}]
    })");
    EXPECT_EQ(toJSON(MacOSActionsSmallView{}.body()), expected);
}

TEST(JSON, AnAlignmentOutsideItsEnumeratorsIsWrittenAsAQuestionMark) {
    // Casting 7 yields a value outside HorizontalAlignment's enumerators; the writer must still
    // produce a string, which is "?".
    const View stack{VStack{static_cast<HorizontalAlignment>(7), 6.0, {}}, {}};
    EXPECT_EQ(toJSON(stack)["alignment"], "?");
}

TEST(JSON, MediumLayoutWholeTree) {
    // The tile and label of each button are those of the small layout.
    const auto button = [](const char* icon, const char* label) {
        // Unlike the small layout's root, the medium face's frame has maxWidth but no maxHeight.
        return "{" + actionFace(icon, label) +
               R"(, "modifiers": [{"modifier": "frame", "maxWidth": "infinity", "alignment": "center"}]})";
    };
    const auto expected = nlohmann::ordered_json::parse(R"({
      "view": "HStack", "alignment": "center", "spacing": 16.0,
      "children": [
        {"view": "Link", "destination": "palavox://record", "label": )" +
                                                        button("mic.fill", "Record") + R"(,
         "modifiers": [{"modifier": "buttonStyle", "style": "plain"}]},
        {"view": "Link", "destination": "palavox://import", "label": )" +
                                                        button("plus.circle.fill", "Import file") + R"(,
         "modifiers": [{"modifier": "buttonStyle", "style": "plain"}]}],
      "modifiers": [
        {"modifier": "padding", "edges": ["leading", "trailing"], "length": 24.0},
        {"modifier": "frame", "maxWidth": "infinity", "maxHeight": "infinity", "alignment": "center"},
        {"modifier": "containerBackground", "color": {"colorSpace": "sRGB", "red": 0.11, "green": 0.11, "blue": 0.12, "opacity": 1.0}, "placement": "widget"}]
    })");
    EXPECT_EQ(toJSON(MacOSActionsMediumView{}.body()), expected);
}

}  // namespace
