// SPDX-License-Identifier: Apache-2.0
#include <MediaGrabApi/DownloaderFactory.h>
#include <MediaGrabApi/PluginApiVersion.h>

namespace MediaGrabApi {

// Always uses the format-selector requirement, which plug-ins of every version implement, with the
// preset's joined alternatives.
std::unique_ptr<Downloader> DownloaderFactory::createDownloader(const URL& url, Quality quality) {
    return makeDownloader(url, FormatPreset(quality).formatString());
}

std::unique_ptr<Downloader> DownloaderFactory::createDownloader(const URL& url, Quality quality,
                                                                std::int32_t pluginApiVersion) {
    // Version 1, 0 and negative versions take the selector path; version 2 gets the quality
    // unchanged.
    if (!PluginApiVersion::supportsQualitySelection(pluginApiVersion)) return createDownloader(url, quality);
    return makeDownloader(url, quality);
}

}  // namespace MediaGrabApi
