// SPDX-License-Identifier: Apache-2.0
#pragma once
// The widget shows no data, so its timeline is a single entry that never needs replacing.

#include "WidgetUI/Widget.h"

#include <functional>

namespace Deskglance {

struct MacOSWidgetEntry {
    WidgetUI::Date date;
};

struct MacOSWidgetProvider {
    using Entry = MacOSWidgetEntry;

    Entry placeholder(const WidgetUI::TimelineProviderContext& context) const;
    void getSnapshot(const WidgetUI::TimelineProviderContext& context, std::function<void(Entry)> completion) const;
    void getTimeline(const WidgetUI::TimelineProviderContext& context,
                     std::function<void(WidgetUI::Timeline<Entry>)> completion) const;
};

}  // namespace Deskglance
