// SPDX-License-Identifier: Apache-2.0
#include "Deskglance/MacOSWidgetProvider.h"

#include <chrono>

namespace Deskglance {

using namespace WidgetUI;

// Each entry holds only the current time. The entry type has no other field.
MacOSWidgetEntry MacOSWidgetProvider::placeholder(const TimelineProviderContext&) const {
    return {std::chrono::system_clock::now()};
}

// The completion runs before getSnapshot returns. StaticConfiguration::erased depends on this: it
// reads the view right after the call, and gets none if the completion has not run yet.
void MacOSWidgetProvider::getSnapshot(const TimelineProviderContext&, std::function<void(Entry)> completion) const {
    completion(Entry{std::chrono::system_clock::now()});
}

// The timeline has a single entry and the never policy.
void MacOSWidgetProvider::getTimeline(const TimelineProviderContext&,
                                      std::function<void(Timeline<Entry>)> completion) const {
    // Nothing changes over time: no reloads on a schedule.
    completion(Timeline<Entry>{{Entry{std::chrono::system_clock::now()}}, TimelineReloadPolicy::never()});
}

}  // namespace Deskglance
