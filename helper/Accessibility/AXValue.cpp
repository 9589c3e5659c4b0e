// SPDX-License-Identifier: Apache-2.0
#include "Accessibility/AXValue.h"

#include <cmath>
#include <limits>

namespace TextDropHelper {

std::int64_t AXNumber::integerValue() const {
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole;
    const double real = std::get<double>(value);
    if (std::isnan(real)) return 0;
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (real >= limit) return std::numeric_limits<std::int64_t>::max();
    if (real < -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(real);
}

}  // namespace TextDropHelper
