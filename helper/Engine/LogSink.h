// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>

namespace TextDropHelper {

// Receives the diagnostic lines of one call, in the order they are produced.
using LogSink = std::function<void(const std::string&)>;

}  // namespace TextDropHelper
