// SPDX-License-Identifier: Apache-2.0
#pragma once
// The face of one widget button: a symbol tile above a one-line label. Used only by the
// widget's own layouts.

#include "WidgetUI/View.h"

#include <string>

namespace Deskglance {

struct ActionButton {
    std::string icon;   // a system symbol name
    std::string label;  // shown as written

    WidgetUI::View body() const;
};

}  // namespace Deskglance
