// SPDX-License-Identifier: Apache-2.0
#pragma once
// View trees and widgets written out as JSON, for tools and for looking at what a host
// would draw.

#include "WidgetUI/View.h"
#include "WidgetUI/Widget.h"

#include <nlohmann/json.hpp>

namespace WidgetUI {

// {"view": <content kind>, ...content fields..., "modifiers": [{"modifier": <name>, ...}]}.
// Sizes of `infinity` are written as the text "infinity".
nlohmann::ordered_json toJSON(const View& view);
nlohmann::ordered_json toJSON(const Color& color);

// The configuration, and each supported family's timeline with its entries' views.
nlohmann::ordered_json toJSON(const WidgetConfiguration& widget);

}  // namespace WidgetUI
