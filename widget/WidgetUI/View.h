// SPDX-License-Identifier: Apache-2.0
#pragma once
// Declarative views as plain data: a view is its content (a stack, an image, a text, a
// shape or a link) and the modifiers applied to it, innermost first. A widget host
// lays out and draws such a tree; tests and tools can read it directly.

#include "WidgetUI/Color.h"
#include "WidgetUI/Indirect.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace WidgetUI {

// For frames that take all the room offered.
inline constexpr double infinity = std::numeric_limits<double>::infinity();

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };
enum class Alignment { topLeading, top, topTrailing, leading, center, trailing, bottomLeading, bottom, bottomTrailing };

struct Font {
    enum class TextStyle { largeTitle, title, headline, body, callout, footnote, caption };
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
    // `standard` is the system's default design.
    enum class Design { standard, serif, rounded, monospaced };

    // A text style follows the user's text size; without one the font has a fixed `size`.
    std::optional<TextStyle> textStyle;
    std::optional<double> size;
    std::optional<Weight> weight;
    Design design = Design::standard;

    static Font system(double size, Weight weight, Design design = Design::standard) {
        return Font{std::nullopt, size, weight, design};
    }
    static Font style(TextStyle textStyle) { return Font{textStyle, std::nullopt, std::nullopt, Design::standard}; }
    static Font body() { return style(TextStyle::body); }

    Font weighted(Weight newWeight) const {
        Font font = *this;
        font.weight = newWeight;
        return font;
    }

    bool operator==(const Font&) const = default;
};

struct URL {
    std::string absoluteString;
    bool operator==(const URL&) const = default;
};

enum class RoundedCornerStyle { circular, continuous };

struct RoundedRectangle {
    double cornerRadius = 0;
    RoundedCornerStyle style = RoundedCornerStyle::circular;
    bool operator==(const RoundedRectangle&) const = default;
};

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
    double lineWidth = 1;
    LineCap lineCap = LineCap::butt;
    LineJoin lineJoin = LineJoin::miter;
    double miterLimit = 10;
    std::vector<double> dash{};
    double dashPhase = 0;
    bool operator==(const StrokeStyle&) const = default;
};

struct EdgeSet {
    bool top = false;
    bool leading = false;
    bool bottom = false;
    bool trailing = false;

    static constexpr EdgeSet horizontal() { return {false, true, false, true}; }
    static constexpr EdgeSet vertical() { return {true, false, true, false}; }
    static constexpr EdgeSet all() { return {true, true, true, true}; }
    bool operator==(const EdgeSet&) const = default;
};

struct View;

// Content.

struct VStack {
    HorizontalAlignment alignment = HorizontalAlignment::center;
    std::optional<double> spacing;  // none: the host's default spacing
    std::vector<View> children;
    bool operator==(const VStack&) const = default;
};

struct HStack {
    VerticalAlignment alignment = VerticalAlignment::center;
    std::optional<double> spacing;
    std::vector<View> children;
    bool operator==(const HStack&) const = default;
};

// A symbol from the system's symbol set, by name.
struct Image {
    std::string systemName;
    bool operator==(const Image&) const = default;
};

struct Text {
    std::string content;
    bool verbatim = true;  // shown as written, never looked up for translation
    bool operator==(const Text&) const = default;
};

struct Shape {
    RoundedRectangle rectangle;
    bool operator==(const Shape&) const = default;
};

// Opens `destination` when clicked; shows `label`.
struct Link {
    URL destination;
    Indirect<View> label;
    bool operator==(const Link&) const = default;
};

using Content = std::variant<VStack, HStack, Image, Text, Shape, Link>;

// Modifiers.

struct FontModifier {
    Font font;
    bool operator==(const FontModifier&) const = default;
};

struct ForegroundStyle {
    Color color;
    bool operator==(const ForegroundStyle&) const = default;
};

struct LineLimit {
    std::int32_t lines = 1;
    bool operator==(const LineLimit&) const = default;
};

// Fixed sizes (width, height) or limits (maxWidth, maxHeight, `infinity` for all the room);
// the content is placed by `alignment` inside.
struct Frame {
    std::optional<double> width{};
    std::optional<double> height{};
    std::optional<double> maxWidth{};
    std::optional<double> maxHeight{};
    Alignment alignment = Alignment::center;
    bool operator==(const Frame&) const = default;
};

struct Background {
    Color color;
    bool operator==(const Background&) const = default;
};

struct ClipShape {
    RoundedRectangle shape;
    bool operator==(const ClipShape&) const = default;
};

struct Overlay {
    Indirect<View> content;
    Alignment alignment = Alignment::center;
    bool operator==(const Overlay&) const = default;
};

// Draws a shape's outline instead of filling it.
struct Stroke {
    Color color;
    StrokeStyle style;
    bool operator==(const Stroke&) const = default;
};

struct Padding {
    EdgeSet edges;
    double length = 0;
    bool operator==(const Padding&) const = default;
};

struct ButtonStyle {
    enum class Kind { automatic, plain };
    Kind kind = Kind::automatic;
    bool operator==(const ButtonStyle&) const = default;
};

// The link the host opens when the widget is clicked outside any Link.
struct WidgetURL {
    URL url;
    bool operator==(const WidgetURL&) const = default;
};

// What the host draws behind the whole widget.
struct ContainerBackground {
    enum class Placement { widget };
    Color color;
    Placement placement = Placement::widget;
    bool operator==(const ContainerBackground&) const = default;
};

using Modifier = std::variant<FontModifier, ForegroundStyle, LineLimit, Frame, Background, ClipShape, Overlay, Stroke,
                              Padding, ButtonStyle, WidgetURL, ContainerBackground>;

struct View {
    Content content;
    std::vector<Modifier> modifiers;  // in the order applied, innermost first

    View font(Font font) const { return modified(FontModifier{font}); }
    View foregroundStyle(Color color) const { return modified(ForegroundStyle{color}); }
    View lineLimit(std::int32_t lines) const { return modified(LineLimit{lines}); }
    View frame(Frame frame) const { return modified(frame); }
    View background(Color color) const { return modified(Background{color}); }
    View clipShape(RoundedRectangle shape) const { return modified(ClipShape{shape}); }
    View overlay(View layer, Alignment alignment = Alignment::center) const {
        return modified(Overlay{std::move(layer), alignment});
    }
    View stroke(Color color, StrokeStyle style) const { return modified(Stroke{color, std::move(style)}); }
    View padding(EdgeSet edges, double length) const { return modified(Padding{edges, length}); }
    View buttonStyle(ButtonStyle::Kind kind) const { return modified(ButtonStyle{kind}); }
    View widgetURL(URL url) const { return modified(WidgetURL{std::move(url)}); }
    View containerBackground(Color color, ContainerBackground::Placement placement) const {
        return modified(ContainerBackground{color, placement});
    }

    template <typename C>
    const C* contentAs() const {
        return std::get_if<C>(&content);
    }
    // The first modifier of type M, if any.
    template <typename M>
    const M* modifier() const {
        for (const auto& m : modifiers)
            if (const auto* found = std::get_if<M>(&m)) return found;
        return nullptr;
    }

    bool operator==(const View&) const = default;

  private:
    View modified(Modifier modifier) const {
        View copy = *this;
        copy.modifiers.push_back(std::move(modifier));
        return copy;
    }
};

inline View vstack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
    return View{VStack{alignment, spacing, std::move(children)}, {}};
}
inline View hstack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<View> children) {
    return View{HStack{alignment, spacing, std::move(children)}, {}};
}
inline View systemImage(std::string systemName) { return View{Image{std::move(systemName)}, {}}; }
inline View verbatimText(std::string content) { return View{Text{std::move(content), true}, {}}; }
inline View shape(RoundedRectangle rectangle) { return View{Shape{rectangle}, {}}; }
inline View link(URL destination, View label) { return View{Link{std::move(destination), std::move(label)}, {}}; }

}  // namespace WidgetUI
