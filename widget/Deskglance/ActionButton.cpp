// SPDX-License-Identifier: Apache-2.0
#include "Deskglance/ActionButton.h"

namespace Deskglance {

using namespace WidgetUI;

View ActionButton::body() const {
    // The same rounded rectangle clips the tile and draws its outline, so the stroke follows the
    // clipped edge.
    const RoundedRectangle tileShape{14, RoundedCornerStyle::continuous};

    // Fixed tile size, so the tiles look the same in every widget size.
    View tile = systemImage(icon)
                    .font(Font::system(22, Font::Weight::medium, Font::Design::standard))
                    .foregroundStyle(white)
                    .frame({.width = 52, .height = 52})
                    .background(white.withOpacity(0.12))
                    .clipShape(tileShape)
                    .overlay(shape(tileShape).stroke(white.withOpacity(0.25), StrokeStyle{.lineWidth = 1}));

    // Verbatim text shows the label as written. The line limit of 1 keeps a long label to one line
    // while the tile above keeps its 52-point size.
    View caption =
        verbatimText(label).font(Font::body().weighted(Font::Weight::medium)).foregroundStyle(white).lineLimit(1);

    // The tile sits 6 points above the caption, both centred horizontally.
    return vstack(HorizontalAlignment::center, 6, {std::move(tile), std::move(caption)});
}

}  // namespace Deskglance
