// SPDX-License-Identifier: Apache-2.0
#include "WidgetUI/JSON.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace WidgetUI {
namespace {

using Json = nlohmann::ordered_json;

// Overloaded merges the lambdas into one callable that holds every lambda's operator(). std::visit
// then runs the one whose parameter matches the type the variant holds. If a variant alternative
// has no lambda, the visit fails to compile.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{lambda, ...} deduce F... from the lambdas it is given.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// JSON has no number for an infinite value. Positive infinity is written as the string "infinity"
// and negative infinity as "-infinity". For example, maxWidth = infinity becomes "maxWidth":
// "infinity". Finite values stay numbers.
Json length(double points) {
    if (std::isinf(points)) return points > 0 ? "infinity" : "-infinity";
    return points;
}

template <typename T>
Json optionalLength(const std::optional<T>& points) {
    // An absent value becomes JSON null. For example, a stack made with no spacing writes
    // "spacing": null.
    return points ? length(*points) : Json(nullptr);
}

// The name of `value` among the names of its enumerators, given in declaration order; "?" for a
// value outside them.
template <typename Enum>
std::string_view nameIn(std::initializer_list<std::string_view> names, Enum value) {
    // The enumerator's underlying value is used as an index into the name list. Each list must
    // therefore follow declaration order: Alignment::center has value 4 and picks "center". A
    // value cast in from outside the enum's range falls past the list and gives "?". A negative
    // value also does, because converting it to size_t makes it very large.
    const auto index = static_cast<std::size_t>(value);
    return index < names.size() ? names.begin()[index] : "?";
}

std::string_view name(HorizontalAlignment a) { return nameIn({"leading", "center", "trailing"}, a); }

std::string_view name(VerticalAlignment a) { return nameIn({"top", "center", "bottom"}, a); }

std::string_view name(Alignment a) {
    return nameIn({"topLeading", "top", "topTrailing", "leading", "center", "trailing", "bottomLeading", "bottom",
                   "bottomTrailing"},
                  a);
}

std::string_view name(Font::TextStyle s) {
    return nameIn({"largeTitle", "title", "headline", "body", "callout", "footnote", "caption"}, s);
}

std::string_view name(Font::Weight w) {
    return nameIn({"ultraLight", "thin", "light", "regular", "medium", "semibold", "bold", "heavy", "black"}, w);
}

// Design::standard is written as "default".
std::string_view name(Font::Design d) { return nameIn({"default", "serif", "rounded", "monospaced"}, d); }

// This enum has two values, so it is tested directly. Any value other than continuous is written
// as "circular".
std::string_view name(RoundedCornerStyle s) { return s == RoundedCornerStyle::continuous ? "continuous" : "circular"; }

std::string_view name(LineCap c) { return nameIn({"butt", "round", "square"}, c); }

std::string_view name(LineJoin j) { return nameIn({"miter", "round", "bevel"}, j); }

std::string_view name(TimelineReloadPolicy::Kind k) { return nameIn({"atEnd", "after", "never"}, k); }

// Holds the same fields as the Shape content below, but has no "view" key. The clipShape modifier
// uses this form.
Json toJSON(const RoundedRectangle& r) {
    return Json{{"shape", "RoundedRectangle"}, {"cornerRadius", r.cornerRadius}, {"style", name(r.style)}};
}

// Only the optional fields that are set get written; design is always written. For example,
// Font::body() gives {"textStyle":"body","design":"default"}. Because ordered_json keeps insertion
// order, keys appear in this sequence.
Json toJSON(const Font& f) {
    Json json = Json::object();
    if (f.textStyle) json["textStyle"] = name(*f.textStyle);
    if (f.size) json["size"] = *f.size;
    if (f.weight) json["weight"] = name(*f.weight);
    json["design"] = name(f.design);
    return json;
}

// Children are written in their original order, each by a recursive call to toJSON(View).
Json children(const std::vector<View>& views) {
    Json list = Json::array();
    for (const auto& v : views) list.push_back(toJSON(v));
    return list;
}

// Each content lambda puts "view" first. Since ordered_json keeps insertion order, "view" leads
// every view object, and modifiers are added after it.
Json contentJSON(const Content& content) {
    return std::visit(Overloaded{
                          [](const VStack& s) {
                              return Json{{"view", "VStack"},
                                          {"alignment", name(s.alignment)},
                                          {"spacing", optionalLength(s.spacing)},
                                          {"children", children(s.children)}};
                          },
                          [](const HStack& s) {
                              return Json{{"view", "HStack"},
                                          {"alignment", name(s.alignment)},
                                          {"spacing", optionalLength(s.spacing)},
                                          {"children", children(s.children)}};
                          },
                          [](const Image& i) {
                              return Json{{"view", "Image"}, {"systemName", i.systemName}};
                          },
                          [](const Text& t) {
                              return Json{{"view", "Text"}, {"text", t.content}, {"verbatim", t.verbatim}};
                          },
                          [](const Shape& s) {
                              return Json{{"view", "Shape"},
                                          {"shape", "RoundedRectangle"},
                                          {"cornerRadius", s.rectangle.cornerRadius},
                                          {"style", name(s.rectangle.style)}};
                          },
                          [](const Link& l) {
                              // The label is held through Indirect, so it is dereferenced and
                              // serialised recursively as a full view.
                              return Json{{"view", "Link"},
                                          {"destination", l.destination.absoluteString},
                                          {"label", toJSON(*l.label)}};
                          },
                      },
                      content);
}

Json modifierJSON(const Modifier& modifier) {
    return std::visit(
        Overloaded{
            [](const FontModifier& m) {
                return Json{{"modifier", "font"}, {"font", toJSON(m.font)}};
            },
            [](const ForegroundStyle& m) {
                return Json{{"modifier", "foregroundStyle"}, {"color", toJSON(m.color)}};
            },
            [](const LineLimit& m) {
                return Json{{"modifier", "lineLimit"}, {"lines", m.lines}};
            },
            [](const Frame& m) {
                // Only the sizes that are set get written; alignment is always written. For
                // example, frame({.maxWidth = infinity}) gives
                // {"modifier":"frame","maxWidth":"infinity","alignment":"center"}.
                Json json{{"modifier", "frame"}};
                if (m.width) json["width"] = length(*m.width);
                if (m.height) json["height"] = length(*m.height);
                if (m.maxWidth) json["maxWidth"] = length(*m.maxWidth);
                if (m.maxHeight) json["maxHeight"] = length(*m.maxHeight);
                json["alignment"] = name(m.alignment);
                return json;
            },
            [](const Background& m) {
                return Json{{"modifier", "background"}, {"color", toJSON(m.color)}};
            },
            [](const ClipShape& m) {
                return Json{{"modifier", "clipShape"}, {"shape", toJSON(m.shape)}};
            },
            [](const Overlay& m) {
                // The overlay's layer is a whole view, written recursively.
                return Json{{"modifier", "overlay"}, {"alignment", name(m.alignment)}, {"content", toJSON(*m.content)}};
            },
            [](const Stroke& m) {
                return Json{{"modifier", "stroke"},
                            {"color", toJSON(m.color)},
                            {"lineWidth", m.style.lineWidth},
                            {"lineCap", name(m.style.lineCap)},
                            {"lineJoin", name(m.style.lineJoin)},
                            {"miterLimit", m.style.miterLimit},
                            {"dash", m.style.dash},
                            {"dashPhase", m.style.dashPhase}};
            },
            [](const Padding& m) {
                // Edges are listed in a fixed order: top, leading, bottom, trailing.
                // EdgeSet::horizontal() gives ["leading","trailing"], and an empty set gives [].
                Json edges = Json::array();
                if (m.edges.top) edges.push_back("top");
                if (m.edges.leading) edges.push_back("leading");
                if (m.edges.bottom) edges.push_back("bottom");
                if (m.edges.trailing) edges.push_back("trailing");
                return Json{{"modifier", "padding"}, {"edges", edges}, {"length", m.length}};
            },
            [](const ButtonStyle& m) {
                // ButtonStyle has two kinds, so any kind other than plain is written as
                // "automatic".
                return Json{{"modifier", "buttonStyle"},
                            {"style", m.kind == ButtonStyle::Kind::plain ? "plain" : "automatic"}};
            },
            [](const WidgetURL& m) {
                return Json{{"modifier", "widgetURL"}, {"url", m.url.absoluteString}};
            },
            [](const ContainerBackground& m) {
                // Placement has only one enumerator, so it is written as the literal "widget".
                return Json{{"modifier", "containerBackground"}, {"color", toJSON(m.color)}, {"placement", "widget"}};
            },
        },
        modifier);
}

}  // namespace

// Color::Space has only sRGB, so the colour space is written as a literal.
Json toJSON(const Color& color) {
    return Json{{"colorSpace", "sRGB"},
                {"red", color.red},
                {"green", color.green},
                {"blue", color.blue},
                {"opacity", color.opacity}};
}

// The "modifiers" key is left out entirely when there are none, rather than written as an empty
// array. When present, modifiers are listed innermost first.
Json toJSON(const View& view) {
    Json json = contentJSON(view.content);
    if (!view.modifiers.empty()) {
        Json modifiers = Json::array();
        for (const auto& m : view.modifiers) modifiers.push_back(modifierJSON(m));
        json["modifiers"] = std::move(modifiers);
    }
    return json;
}

// Serialising a configuration calls widget.timeline once for each supported family, which runs the
// provider and draws every entry. Entry dates are dropped and only the views are written. When a
// family yields no timeline, it gets "entries": null and no reloadPolicy. A family listed twice
// appears twice in supportedFamilies but only once in timelines, where the later write replaces
// the earlier one.
Json toJSON(const WidgetConfiguration& widget) {
    Json families = Json::array();
    Json renderings = Json::object();
    for (const auto family : widget.supportedFamilies) {
        families.push_back(familyName(family));
        Json rendering = Json::object();
        if (const auto timeline = widget.timeline(family)) {
            Json entries = Json::array();
            for (const auto& [date, view] : timeline->entries) entries.push_back(toJSON(view));
            rendering["reloadPolicy"] = name(timeline->policy.kind);
            rendering["entries"] = std::move(entries);
        } else {
            rendering["entries"] = nullptr;
        }
        renderings[std::string(familyName(family))] = std::move(rendering);
    }
    // The display name and description are written as their keys, untranslated.
    return Json{{"kind", widget.kind},
                {"displayName", widget.displayName.key},
                {"description", widget.description.key},
                {"supportedFamilies", std::move(families)},
                {"timelines", std::move(renderings)}};
}

}  // namespace WidgetUI
