// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Record / Import file widget and the bundle that holds it.

#include "Deskglance/MacOSWidgetProvider.h"
#include "WidgetUI/Widget.h"

#include <string>
#include <vector>

namespace Deskglance {

inline constexpr const char* bundleIdentifier = "ltd.orvane.Lumenquill.Deskglance";

struct MacOSRecordWidget {
    const std::string kind = "MacOSRecordWidget";

    WidgetUI::StaticConfiguration<MacOSWidgetProvider> body() const;
};

struct PalavoxMacOsWidgetBundle {
    std::vector<WidgetUI::WidgetConfiguration> body() const;
};

}  // namespace Deskglance
