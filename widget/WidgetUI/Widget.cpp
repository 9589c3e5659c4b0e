// SPDX-License-Identifier: Apache-2.0
#include "WidgetUI/Widget.h"

namespace WidgetUI {

// The names match the enumerator spellings, and toJSON uses them both as list entries and as
// object keys. "unknown" is returned only for a value outside the enumerators, for example one
// cast from an integer.
std::string_view familyName(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::systemSmall: return "systemSmall";
        case WidgetFamily::systemMedium: return "systemMedium";
        case WidgetFamily::systemLarge: return "systemLarge";
        case WidgetFamily::systemExtraLarge: return "systemExtraLarge";
        case WidgetFamily::accessoryCircular: return "accessoryCircular";
        case WidgetFamily::accessoryRectangular: return "accessoryRectangular";
        case WidgetFamily::accessoryInline: return "accessoryInline";
    }
    return "unknown";
}

}  // namespace WidgetUI
