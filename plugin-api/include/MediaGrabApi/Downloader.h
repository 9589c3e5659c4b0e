// SPDX-License-Identifier: Apache-2.0
#pragma once
// A download of one piece of media, made by a plug-in's DownloaderFactory for one address
// and one choice of format.

#include <MediaGrabApi/Interfaces.h>
#include <MediaGrabApi/Progress.h>
#include <MediaGrabApi/VideoInfo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace MediaGrabApi {

// Why a download or an information request did not succeed.
class MEDIAGRABAPI_EXPORT DownloadError : public std::runtime_error {
  public:
    enum class Reason : std::uint8_t {
        failed,     // the site, the network or the downloader gave up; what() says why
        cancelled,  // cancel() was called
    };

    DownloadError(Reason reason, const std::string& message);
    ~DownloadError() override;

    Reason reason() const noexcept { return reason_; }

  private:
    Reason reason_;
};

// The downloaded file, or why there is none.
using DownloadResult = std::variant<std::filesystem::path, DownloadError>;

class MEDIAGRABAPI_EXPORT Downloader {
  public:
    using ProgressHandler = std::function<void(const Progress&)>;
    using CompletionHandler = std::function<void(DownloadResult)>;

    virtual ~Downloader();

    // 1. Synchronous: reads the media's information. Blocks; throws DownloadError.
    virtual std::shared_ptr<const VideoInfo> fetchInfo() = 0;

    // 2. Asynchronous: starts downloading into `destinationDirectory` and returns at once.
    // `onProgress` is called any number of times, then `completion` exactly once, with the
    // file written or the error; both may be called on any thread. The downloader must stay
    // alive until `completion` has been called.
    virtual void download(const std::filesystem::path& destinationDirectory, ProgressHandler onProgress,
                          CompletionHandler completion) = 0;

    // 3. Synchronous: asks a running download to stop; its completion then reports
    // DownloadError::Reason::cancelled. Does nothing when no download runs. Never throws.
    virtual void cancel() noexcept = 0;
};

}  // namespace MediaGrabApi
