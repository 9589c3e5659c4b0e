// SPDX-License-Identifier: Apache-2.0
// A plug-in whose version function needs a symbol that nothing provides, as when it was
// built against a newer host. Opening it must fail instead of crashing the probe.

#include <MediaGrabApi/PluginEntry.h>

extern "C" std::int32_t hostFunctionThatDoesNotExist(void);

MGK_DECLARE_PLUGIN_API_VERSION(hostFunctionThatDoesNotExist())
