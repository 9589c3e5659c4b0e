// SPDX-License-Identifier: Apache-2.0
#pragma once
// The one C function a downloader plug-in exports to declare its interface version.
//
// A plug-in declares its version with this line in one of its source files:
//
//     MGK_DECLARE_PLUGIN_API_VERSION(MediaGrabApi::PluginApiVersion::current)
//
// The function has C linkage and default visibility, so it stays exported when the plug-in
// is built with -fvisibility=hidden. A plug-in without it is a legacy (version 1) plug-in.

#include <cstdint>

#define MGK_PLUGIN_API_VERSION_SYMBOL "MGKPluginApiVersion"

#if defined(__GNUC__) || defined(__clang__)
#define MGK_PLUGIN_EXPORT_C extern "C" __attribute__((visibility("default")))
#else
#define MGK_PLUGIN_EXPORT_C extern "C"
#endif

// The signature the probe calls: no argument, a signed 32-bit result.
using MGKPluginApiVersionFunction = std::int32_t (*)();

MGK_PLUGIN_EXPORT_C std::int32_t MGKPluginApiVersion(void);

#define MGK_DECLARE_PLUGIN_API_VERSION(version) \
    MGK_PLUGIN_EXPORT_C std::int32_t MGKPluginApiVersion(void) { return static_cast<std::int32_t>(version); }
