// SPDX-License-Identifier: Apache-2.0
#include "Deskglance/MacOSViews.h"

#include "Deskglance/ActionButton.h"

namespace Deskglance {

using namespace WidgetUI;

const Color& widgetBackgroundColor() {
    static const Color background = Color::sRGB(0.11, 0.11, 0.12, 1.0);
    return background;
}

// The small layout is a single Record button stretched to fill the widget. It has no Link, so the
// widgetURL modifier makes a click anywhere on the widget open recordLink.
View MacOSActionsSmallView::body() const {
    return ActionButton{"mic.fill", "Record"}
        .body()
        .frame({.maxWidth = infinity, .maxHeight = infinity})
        .containerBackground(widgetBackgroundColor(), ContainerBackground::Placement::widget)
        .widgetURL(URL{recordLink});
}

View MacOSActionsMediumView::body() const {
    // Both buttons take all the width offered, so they share the row evenly.
    auto button = [](const char* destination, const char* icon, const char* label) {
        // The infinite-width frame is applied to the label inside the link, so it is the label
        // that widens. The link then wraps the whole widened label.
        return link(URL{destination}, ActionButton{icon, label}.body().frame({.maxWidth = infinity}))
            .buttonStyle(ButtonStyle::Kind::plain);
    };
    // The buttons are 16 points apart. Padding of 24 is added only on the leading and trailing
    // edges, because EdgeSet::horizontal() sets just those two.
    return hstack(VerticalAlignment::center, 16,
                  {button(recordLink, "mic.fill", "Record"), button(importLink, "plus.circle.fill", "Import file")})
        .padding(EdgeSet::horizontal(), 24)
        .frame({.maxWidth = infinity, .maxHeight = infinity})
        .containerBackground(widgetBackgroundColor(), ContainerBackground::Placement::widget);
}

View MacOSWidgetEntryView::body() const {
    // Only systemSmall gets the one-button layout. Every other family, including the accessory
    // ones, falls through to the two-button layout.
    if (family == WidgetFamily::systemSmall) return MacOSActionsSmallView{}.body();
    return MacOSActionsMediumView{}.body();
}

}  // namespace Deskglance
