// SPDX-License-Identifier: Apache-2.0
#pragma once
// The widget's layouts: one Record button in the small size, Record and Import file side
// by side in every other size.

#include "WidgetUI/View.h"
#include "WidgetUI/Widget.h"

namespace Deskglance {

inline constexpr const char* recordLink = "palavox://record";
inline constexpr const char* importLink = "palavox://import";

// Made once, on first use, and shared by both layouts.
const WidgetUI::Color& widgetBackgroundColor();

struct MacOSActionsSmallView {
    WidgetUI::View body() const;
};

struct MacOSActionsMediumView {
    WidgetUI::View body() const;
};

// The root view of every entry; picks the layout for the family it is drawn in.
struct MacOSWidgetEntryView {
    WidgetUI::WidgetFamily family;

    explicit MacOSWidgetEntryView(const WidgetUI::EnvironmentValues& environment) : family(environment.widgetFamily) {}

    WidgetUI::View body() const;
};

}  // namespace Deskglance
