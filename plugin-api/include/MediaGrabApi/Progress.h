// SPDX-License-Identifier: Apache-2.0
#pragma once
// How far a running download has got; handed to the download's progress handler.

#include <MediaGrabApi/Interfaces.h>

#include <cstdint>
#include <optional>

namespace MediaGrabApi {

class MEDIAGRABAPI_EXPORT Progress {
  public:
    virtual ~Progress();

    // 1. Share done, from 0 to 1; none while the total size is unknown.
    virtual std::optional<double> fractionCompleted() const = 0;
    // 2. Bytes written so far.
    virtual std::int64_t bytesDownloaded() const = 0;
    // 3. Expected size in bytes, when known.
    virtual std::optional<std::int64_t> totalBytes() const = 0;
    // 4. Current speed in bytes per second, when known.
    virtual std::optional<double> bytesPerSecond() const = 0;
    // 5. Estimated seconds left, when known.
    virtual std::optional<double> secondsRemaining() const = 0;
};

}  // namespace MediaGrabApi
