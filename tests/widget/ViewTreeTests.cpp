// SPDX-License-Identifier: Apache-2.0
// The widget's view trees, compared against structures written out field by field.

#include "Deskglance/ActionButton.h"
#include "Deskglance/MacOSViews.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace WidgetUI;
using Deskglance::ActionButton;

namespace {

// Expected values, spelled out here rather than taken from the code under test.
const Color whiteColor{Color::Space::sRGB, 1, 1, 1, 1};
const Color backgroundColor{Color::Space::sRGB, 0.11, 0.11, 0.12, 1.0};
const RoundedRectangle tileShape{14, RoundedCornerStyle::continuous};

// Spells out the stroke's cap, join and miter limit even though ActionButton sets only lineWidth,
// so the defaults StrokeStyle fills in are checked too.
View expectedTile(const std::string& icon) {
    Frame tileFrame;
    tileFrame.width = 52;
    tileFrame.height = 52;
    StrokeStyle hairline;
    hairline.lineWidth = 1;
    hairline.lineCap = LineCap::butt;
    hairline.lineJoin = LineJoin::miter;
    hairline.miterLimit = 10;
    const View outline{Shape{tileShape}, {Stroke{Color{Color::Space::sRGB, 1, 1, 1, 0.25}, hairline}}};
    // The modifiers are listed in the order ActionButton chains them: font, foreground, frame,
    // background, clip, overlay.
    return View{Image{icon},
                {FontModifier{Font{std::nullopt, 22.0, Font::Weight::medium, Font::Design::standard}},
                 ForegroundStyle{whiteColor}, tileFrame, Background{Color{Color::Space::sRGB, 1, 1, 1, 0.12}},
                 ClipShape{tileShape}, Overlay{outline, Alignment::center}}};
}

// The true flag matches the label being written as verbatim text, with "verbatim": true in the
// JSON tests.
View expectedLabel(const std::string& label) {
    return View{Text{label, true},
                {FontModifier{Font{Font::TextStyle::body, std::nullopt, Font::Weight::medium, Font::Design::standard}},
                 ForegroundStyle{whiteColor}, LineLimit{1}}};
}

View expectedButton(const std::string& icon, const std::string& label) {
    // Has no modifiers of its own; each layout sets the ones it needs on this stack.
    return View{VStack{HorizontalAlignment::center, 6.0, {expectedTile(icon), expectedLabel(label)}}, {}};
}

// With `height` false, only the width fills. The medium layout's link faces use that; both layout
// roots pass true.
Frame fillingFrame(bool height) {
    Frame frame;
    frame.maxWidth = infinity;
    if (height) frame.maxHeight = infinity;
    frame.alignment = Alignment::center;
    return frame;
}

View expectedSmall() {
    // The small layout is a single button. It opens recording through a WidgetURL on the whole
    // widget rather than through a Link.
    View view = expectedButton("mic.fill", "Record");
    view.modifiers = {fillingFrame(true), ContainerBackground{backgroundColor, ContainerBackground::Placement::widget},
                      WidgetURL{URL{"palavox://record"}}};
    return view;
}

View expectedMediumLink(const std::string& destination, const std::string& icon, const std::string& label) {
    View face = expectedButton(icon, label);
    face.modifiers = {fillingFrame(false)};
    // Wraps the face in a Link and gives it the plain button style; the face keeps only its
    // width-filling frame.
    return View{Link{URL{destination}, face}, {ButtonStyle{ButtonStyle::Kind::plain}}};
}

View expectedMedium() {
    // Padding of 24 goes on the leading and trailing edges only, so the row keeps its full height.
    EdgeSet leftAndRight;
    leftAndRight.leading = true;
    leftAndRight.trailing = true;
    return View{HStack{VerticalAlignment::center,
                       16.0,
                       {expectedMediumLink("palavox://record", "mic.fill", "Record"),
                        expectedMediumLink("palavox://import", "plus.circle.fill", "Import file")}},
                {Padding{leftAndRight, 24}, fillingFrame(true),
                 ContainerBackground{backgroundColor, ContainerBackground::Placement::widget}}};
}

// Every view of the tree, depth first, overlays and link labels included.
void walk(const View& view, const std::function<void(const View&)>& visit) {
    // Visits a view before its children, so links come out in the order they appear in the tree.
    visit(view);
    if (const auto* s = view.contentAs<VStack>())
        for (const auto& c : s->children) walk(c, visit);
    if (const auto* s = view.contentAs<HStack>())
        for (const auto& c : s->children) walk(c, visit);
    // A Link's label and an Overlay's content are held through pointers, so the walk dereferences
    // them to reach views that are not stack children.
    if (const auto* l = view.contentAs<Link>()) walk(*l->label, visit);
    for (const auto& m : view.modifiers)
        if (const auto* o = std::get_if<Overlay>(&m)) walk(*o->content, visit);
}

// Prefixes each destination with "link" or "widget", so a single vector shows which mechanism
// opens it.
std::vector<std::string> linksIn(const View& view) {
    std::vector<std::string> links;
    walk(view, [&](const View& v) {
        if (const auto* l = v.contentAs<Link>()) links.push_back("link " + l->destination.absoluteString);
        if (const auto* w = v.modifier<WidgetURL>()) links.push_back("widget " + w->url.absoluteString);
    });
    return links;
}

TEST(ActionButton, TileAboveOneLineLabel) {
    EXPECT_EQ(ActionButton({"mic.fill", "Record"}).body(), expectedButton("mic.fill", "Record"));
    EXPECT_EQ(ActionButton({"plus.circle.fill", "Import file"}).body(),
              expectedButton("plus.circle.fill", "Import file"));
}

TEST(ActionButton, LongLabelIsCutToOneLineAndTheTileKeepsItsSize) {
    // 200 characters is far wider than any widget. The test checks that the text is kept whole,
    // with a line limit of 1, and that the tile still equals expectedTile.
    const std::string longLabel(200, 'W');
    const View button = ActionButton{"mic.fill", longLabel}.body();
    const auto* stack = button.contentAs<VStack>();
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->children.size(), 2u);
    EXPECT_EQ(stack->children[0], expectedTile("mic.fill"));
    ASSERT_NE(stack->children[1].modifier<LineLimit>(), nullptr);
    EXPECT_EQ(stack->children[1].modifier<LineLimit>()->lines, 1);
    EXPECT_EQ(stack->children[1].contentAs<Text>()->content, longLabel);
}

TEST(SmallLayout, OneRecordButtonThatFillsTheWidgetAndOpensRecording) {
    const View small = Deskglance::MacOSActionsSmallView{}.body();
    EXPECT_EQ(small, expectedSmall());
    // The small layout contains no Link at all, only the widget URL.
    EXPECT_EQ(linksIn(small), (std::vector<std::string>{"widget palavox://record"}));
}

TEST(MediumLayout, RecordAndImportLinksSideBySide) {
    const View medium = Deskglance::MacOSActionsMediumView{}.body();
    EXPECT_EQ(medium, expectedMedium());
    EXPECT_EQ(linksIn(medium), (std::vector<std::string>{"link palavox://record", "link palavox://import"}));
}

TEST(MediumLayout, BothButtonsShareTheRow) {
    const View medium = Deskglance::MacOSActionsMediumView{}.body();
    const auto* row = medium.contentAs<HStack>();
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->children.size(), 2u);
    for (const auto& child : row->children) {
        const auto* link = child.contentAs<Link>();
        ASSERT_NE(link, nullptr);
        // Each face fills the width but not the height and has no fixed width, so the two faces
        // split the row evenly.
        const auto* frame = link->label->modifier<Frame>();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->maxWidth, infinity);
        EXPECT_EQ(frame->maxHeight, std::nullopt);
        EXPECT_EQ(frame->width, std::nullopt);
    }
}

TEST(Layouts, TilesStayFiftyTwoPointsSquareInBothFamilies) {
    for (const View& layout :
         {Deskglance::MacOSActionsSmallView{}.body(), Deskglance::MacOSActionsMediumView{}.body()}) {
        // Counts Image views. An ASSERT inside the lambda returns only from the lambda, and
        // EXPECT_GE below checks that the walk found at least one tile.
        int tiles = 0;
        walk(layout, [&](const View& v) {
            if (!v.contentAs<Image>()) return;
            ++tiles;
            const auto* frame = v.modifier<Frame>();
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->width, 52.0);
            EXPECT_EQ(frame->height, 52.0);
            EXPECT_EQ(frame->maxWidth, std::nullopt);
        });
        EXPECT_GE(tiles, 1);
    }
}

TEST(Layouts, BackgroundColourIsMadeOnceAndShared) {
    // Two calls yield the same address, so the colour is a single stored object rather than one
    // built per call.
    EXPECT_EQ(&Deskglance::widgetBackgroundColor(), &Deskglance::widgetBackgroundColor());
    EXPECT_EQ(Deskglance::widgetBackgroundColor(), backgroundColor);
}

struct FamilyCase {
    WidgetFamily family;
    // Whether this family is expected to get the small layout.
    bool small;
    // Lets GoogleTest failure messages name the family instead of printing raw bytes.
    friend void PrintTo(const FamilyCase& c, std::ostream* os) { *os << familyName(c.family); }
};

class EntryView : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(EntryView, SmallFamilyGetsTheSmallLayoutEveryOtherTheMedium) {
    const View body = Deskglance::MacOSWidgetEntryView(EnvironmentValues{GetParam().family}).body();
    EXPECT_EQ(body, GetParam().small ? expectedSmall() : expectedMedium());
}

// Every family except systemSmall expects the medium layout, including families the widget does
// not list as supported.
INSTANTIATE_TEST_SUITE_P(Families, EntryView,
                         ::testing::Values(FamilyCase{WidgetFamily::systemSmall, true},
                                           FamilyCase{WidgetFamily::systemMedium, false},
                                           FamilyCase{WidgetFamily::systemLarge, false},
                                           FamilyCase{WidgetFamily::systemExtraLarge, false},
                                           FamilyCase{WidgetFamily::accessoryCircular, false},
                                           FamilyCase{WidgetFamily::accessoryRectangular, false},
                                           FamilyCase{WidgetFamily::accessoryInline, false}),
                         [](const auto& testInfo) { return std::string(familyName(testInfo.param.family)); });

}  // namespace
