// SPDX-License-Identifier: Apache-2.0
#include "Accessibility/Accessibility.h"

#include <thread>

namespace TextDropHelper {

// Default sleeper that AXPlatform uses; it blocks the calling thread for at least the given
// duration.
void sleepForReal(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace TextDropHelper
