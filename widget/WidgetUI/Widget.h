// SPDX-License-Identifier: Apache-2.0
#pragma once
// Widgets as the host sees them: families, timelines of entries, timeline providers and
// static configurations, and the type-erased form a widget bundle hands to the host.

#include "WidgetUI/View.h"

#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace WidgetUI {

using Date = std::chrono::system_clock::time_point;

enum class WidgetFamily {
    systemSmall,
    systemMedium,
    systemLarge,
    systemExtraLarge,
    accessoryCircular,
    accessoryRectangular,
    accessoryInline,
};

inline constexpr WidgetFamily allWidgetFamilies[] = {
    WidgetFamily::systemSmall,      WidgetFamily::systemMedium,      WidgetFamily::systemLarge,
    WidgetFamily::systemExtraLarge, WidgetFamily::accessoryCircular, WidgetFamily::accessoryRectangular,
    WidgetFamily::accessoryInline,
};

std::string_view familyName(WidgetFamily family);

// What the host tells the views it draws.
struct EnvironmentValues {
    WidgetFamily widgetFamily = WidgetFamily::systemSmall;
};

// What the host tells a provider it asks.
struct TimelineProviderContext {
    WidgetFamily family = WidgetFamily::systemSmall;
    bool isPreview = false;
};

// How much an entry matters to the host when it picks widgets to show.
struct TimelineEntryRelevance {
    double score = 0;
    bool operator==(const TimelineEntryRelevance&) const = default;
};

template <typename E>
concept TimelineEntry = std::copy_constructible<E> && requires(const E& entry) {
    { entry.date } -> std::convertible_to<Date>;
};

// An entry's relevance: its own `relevance()` when its type has one, else none.
template <TimelineEntry E>
std::optional<TimelineEntryRelevance> relevance(const E& entry) {
    if constexpr (requires { entry.relevance(); })
        return entry.relevance();
    else
        return std::nullopt;
}

// When the host asks for the next timeline.
struct TimelineReloadPolicy {
    enum class Kind { atEnd, after, never };

    Kind kind = Kind::atEnd;
    std::optional<Date> date;  // for `after`

    static TimelineReloadPolicy atEnd() { return {Kind::atEnd, std::nullopt}; }
    static TimelineReloadPolicy after(Date date) { return {Kind::after, date}; }
    static TimelineReloadPolicy never() { return {Kind::never, std::nullopt}; }
    bool operator==(const TimelineReloadPolicy&) const = default;
};

template <TimelineEntry E>
struct Timeline {
    std::vector<E> entries;
    TimelineReloadPolicy policy;
};

template <typename P>
concept TimelineProvider = requires(const P& provider, const TimelineProviderContext& context) {
    typename P::Entry;
    requires TimelineEntry<typename P::Entry>;
    { provider.placeholder(context) } -> std::same_as<typename P::Entry>;
    provider.getSnapshot(context, std::function<void(typename P::Entry)>{});
    provider.getTimeline(context, std::function<void(Timeline<typename P::Entry>)>{});
};

// A text the host looks up in the widget's translations before showing it.
struct LocalizedStringKey {
    std::string key;
    bool operator==(const LocalizedStringKey&) const = default;
};

// A timeline's entries drawn for one family.
struct RenderedTimeline {
    std::vector<std::pair<Date, View>> entries;
    TimelineReloadPolicy policy;
};

// A widget as the host handles it, whatever its provider and entry types.
struct WidgetConfiguration {
    std::string kind;
    LocalizedStringKey displayName;
    LocalizedStringKey description;
    std::vector<WidgetFamily> supportedFamilies;
    std::function<View(WidgetFamily)> placeholder;
    std::function<std::optional<View>(WidgetFamily)> snapshot;  // none when the provider never answers
    std::function<std::optional<RenderedTimeline>(WidgetFamily)> timeline;
};

// A widget without user-editable options: a provider, and the view drawn for each entry.
template <TimelineProvider Provider>
struct StaticConfiguration {
    using Entry = typename Provider::Entry;
    using Content = std::function<View(const Entry&, const EnvironmentValues&)>;

    std::string kind;
    Provider provider;
    Content content;
    LocalizedStringKey displayName{};
    LocalizedStringKey description{};
    std::vector<WidgetFamily> families{std::begin(allWidgetFamilies), std::end(allWidgetFamilies)};

    StaticConfiguration configurationDisplayName(LocalizedStringKey name) const {
        auto copy = *this;
        copy.displayName = std::move(name);
        return copy;
    }
    StaticConfiguration withDescription(LocalizedStringKey text) const {
        auto copy = *this;
        copy.description = std::move(text);
        return copy;
    }
    StaticConfiguration supportedFamilies(std::vector<WidgetFamily> supported) const {
        auto copy = *this;
        copy.families = std::move(supported);
        return copy;
    }

    // The form the host handles. Calls that end without the provider's completion being
    // called give none.
    WidgetConfiguration erased() const {
        const auto self = *this;
        auto draw = [self](const Entry& entry, WidgetFamily family) {
            return self.content(entry, EnvironmentValues{family});
        };
        return WidgetConfiguration{
            kind,
            displayName,
            description,
            families,
            [self, draw](WidgetFamily family) {
                return draw(self.provider.placeholder({family, true}), family);
            },
            [self, draw](WidgetFamily family) {
                std::optional<View> view;
                self.provider.getSnapshot({family, true}, [&](Entry entry) { view = draw(entry, family); });
                return view;
            },
            [self, draw](WidgetFamily family) {
                std::optional<RenderedTimeline> rendered;
                self.provider.getTimeline({family, false}, [&](Timeline<Entry> timeline) {
                    RenderedTimeline result{{}, timeline.policy};
                    for (const auto& entry : timeline.entries)
                        result.entries.emplace_back(entry.date, draw(entry, family));
                    rendered = std::move(result);
                });
                return rendered;
            },
        };
    }
};

template <typename W>
concept Widget = requires(const W& widget) {
    { widget.kind } -> std::convertible_to<std::string>;
    { widget.body().erased() } -> std::same_as<WidgetConfiguration>;
};

template <typename B>
concept WidgetBundle = std::default_initializable<B> && requires(const B& bundle) {
    { bundle.body() } -> std::same_as<std::vector<WidgetConfiguration>>;
};

}  // namespace WidgetUI
