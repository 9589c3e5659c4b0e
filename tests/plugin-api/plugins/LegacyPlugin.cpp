// SPDX-License-Identifier: Apache-2.0
// A plug-in from before interface versions: it exports code, but no version function.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t legacyPluginAnswer(void) { return 42; }
