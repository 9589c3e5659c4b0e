// SPDX-License-Identifier: Apache-2.0
// Out-of-line destructors: they anchor each interface's dispatch table and type
// information in this library, so that every image shares one copy.

#include <MediaGrabApi/Downloader.h>
#include <MediaGrabApi/DownloaderFactory.h>
#include <MediaGrabApi/Progress.h>
#include <MediaGrabApi/VideoFormat.h>
#include <MediaGrabApi/VideoInfo.h>

namespace MediaGrabApi {

Progress::~Progress() = default;
VideoInfo::~VideoInfo() = default;
VideoFormat::~VideoFormat() = default;
Downloader::~Downloader() = default;
DownloaderFactory::~DownloaderFactory() = default;

DownloadError::DownloadError(Reason reason, const std::string& message)
    : std::runtime_error(message), reason_(reason) {}
DownloadError::~DownloadError() = default;

}  // namespace MediaGrabApi
