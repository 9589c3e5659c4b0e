// SPDX-License-Identifier: Apache-2.0
#pragma once
// A colour as sRGB components and an opacity, each from 0 to 1.

namespace WidgetUI {

struct Color {
    enum class Space { sRGB };

    Space space = Space::sRGB;
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    static constexpr Color sRGB(double red, double green, double blue, double opacity = 1) {
        return Color{Space::sRGB, red, green, blue, opacity};
    }

    // The same colour, its opacity multiplied by `factor`.
    constexpr Color withOpacity(double factor) const {
        Color faded = *this;
        faded.opacity *= factor;
        return faded;
    }

    bool operator==(const Color&) const = default;
};

inline constexpr Color white = Color::sRGB(1, 1, 1);

}  // namespace WidgetUI
