// SPDX-License-Identifier: Apache-2.0
#pragma once
// The extension's entry point. With no host to draw for, it writes what the host would
// be given: every widget of the bundle, its configuration and its views for each
// supported family, as JSON on standard output.

#include "WidgetUI/Widget.h"

#include <string_view>
#include <vector>

namespace WidgetUI {

int runWidgetExtension(std::string_view bundleIdentifier, const std::vector<WidgetConfiguration>& widgets, int argc,
                       char** argv);

template <WidgetBundle Bundle>
int widgetMain(std::string_view bundleIdentifier, int argc, char** argv) {
    return runWidgetExtension(bundleIdentifier, Bundle{}.body(), argc, argv);
}

}  // namespace WidgetUI
