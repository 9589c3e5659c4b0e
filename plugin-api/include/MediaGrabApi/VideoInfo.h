// SPDX-License-Identifier: Apache-2.0
#pragma once
// What a downloader found out about the media behind an address.

#include <MediaGrabApi/Interfaces.h>
#include <MediaGrabApi/URL.h>
#include <MediaGrabApi/VideoFormat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace MediaGrabApi {

class MEDIAGRABAPI_EXPORT VideoInfo {
  public:
    virtual ~VideoInfo();

    // 1. Title of the media.
    virtual std::string title() const = 0;
    // 2. Who published it, when known.
    virtual std::optional<std::string> uploader() const = 0;
    // 3. Length in seconds, when known (none for live streams).
    virtual std::optional<double> durationSeconds() const = 0;
    // 4. Address of a preview image, when there is one.
    virtual std::optional<URL> thumbnail() const = 0;
    // 5. Address of the page the media belongs to.
    virtual URL webpage() const = 0;
    // 6. Formats the media is offered in, in the downloader's order.
    virtual std::vector<std::shared_ptr<const VideoFormat>> formats() const = 0;
};

}  // namespace MediaGrabApi
