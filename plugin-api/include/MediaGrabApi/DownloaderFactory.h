// SPDX-License-Identifier: Apache-2.0
#pragma once
// The entry point of a downloader plug-in: makes downloaders for the application.

#include <MediaGrabApi/Downloader.h>
#include <MediaGrabApi/Interfaces.h>
#include <MediaGrabApi/Quality.h>
#include <MediaGrabApi/URL.h>

#include <cstdint>
#include <memory>
#include <string>

namespace MediaGrabApi {

class MEDIAGRABAPI_EXPORT DownloaderFactory {
  public:
    virtual ~DownloaderFactory();

    // Requirements. Both are synchronous and must always return a downloader; problems
    // with the address or the format show up when the downloader runs.

    // 1. For a yt-dlp format selector. Every plug-in version understands this one.
    virtual std::unique_ptr<Downloader> makeDownloader(const URL& url, const std::string& formatSelector) = 0;
    // 2. For a quality, the plug-in choosing the formats itself. Called only for plug-ins
    // that declare interface version 2 or later.
    virtual std::unique_ptr<Downloader> makeDownloader(const URL& url, Quality quality) = 0;

    // Operations of the interface itself (not part of the dispatch table).

    // Requirement 1 with the quality's format selector; safe for plug-ins of every version.
    std::unique_ptr<Downloader> createDownloader(const URL& url, Quality quality);
    // Requirement 2 with the quality unchanged when the plug-in's interface version supports
    // quality selection (PluginApiVersion::supportsQualitySelection), else as above.
    std::unique_ptr<Downloader> createDownloader(const URL& url, Quality quality, std::int32_t pluginApiVersion);
};

}  // namespace MediaGrabApi
