// SPDX-License-Identifier: Apache-2.0
#pragma once
// Versions of the plug-in interface, and the probe that reads the version a plug-in declares.
//
// Probing opens the plug-in's executable with the dynamic loader, which runs the image's
// initialisers when it is not loaded yet: probe only plug-ins from places the
// application trusts, exactly as if it were about to load them.
//
// The probe opens the image with immediate binding (RTLD_NOW | RTLD_LOCAL): every symbol
// the plug-in refers to is resolved while it is opened, so a plug-in with a symbol that
// nothing loaded and none of its own libraries define (one built against a newer
// MediaGrabApi, say) fails to open and counts as version 1 (`legacy`), even when its version
// function would need nothing missing. A version function that throws counts as version 1
// too. The image is closed again before the probe returns.

#include <MediaGrabApi/Bundle.h>
#include <MediaGrabApi/Export.h>
#include <MediaGrabApi/PluginEntry.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace MediaGrabApi::PluginApiVersion {

// Plug-ins that only understand format selectors (and every plug-in without the symbol).
inline constexpr std::int32_t legacy = 1;
// Plug-ins that can make a downloader for a Quality.
inline constexpr std::int32_t qualitySelection = 2;
// The version of the interface these headers define.
inline constexpr std::int32_t current = 2;
// The C function a plug-in exports to declare its version (see PluginEntry.h).
inline constexpr std::string_view symbolName = MGK_PLUGIN_API_VERSION_SYMBOL;

// True for versions above 1.
MEDIAGRABAPI_EXPORT bool supportsQualitySelection(std::int32_t version) noexcept;

// The version the bundle's executable declares; `legacy` when the bundle has no executable.
MEDIAGRABAPI_EXPORT std::int32_t read(const Bundle& bundle) noexcept;

// The version the executable at `path` declares: the result of its MGKPluginApiVersion,
// passed on unchanged (0, negative values and values above `current` included), or `legacy`
// when the file cannot be loaded or does not export the function. Never fails.
MEDIAGRABAPI_EXPORT std::int32_t readFromExecutableAt(const std::filesystem::path& path) noexcept;

}  // namespace MediaGrabApi::PluginApiVersion
