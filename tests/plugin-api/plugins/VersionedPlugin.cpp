// SPDX-License-Identifier: Apache-2.0
// A plug-in that declares the interface version given at build time.

#include <MediaGrabApi/PluginEntry.h>

MGK_DECLARE_PLUGIN_API_VERSION(TEST_PLUGIN_VERSION)
