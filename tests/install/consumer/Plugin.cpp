// SPDX-License-Identifier: Apache-2.0
// A plug-in that declares the interface version of the headers it was built with. The
// answer goes through the library, so the plug-in only loads where the library is found.

#include <MediaGrabApi/MediaGrabApi.h>

MGK_DECLARE_PLUGIN_API_VERSION(
    MediaGrabApi::PluginApiVersion::supportsQualitySelection(MediaGrabApi::PluginApiVersion::current)
        ? MediaGrabApi::PluginApiVersion::current
        : MediaGrabApi::PluginApiVersion::legacy)
