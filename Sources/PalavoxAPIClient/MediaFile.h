// SPDX-License-Identifier: Apache-2.0
#pragma once
// A media file opened for upload. Only regular files qualify: a FIFO, a terminal or a device
// would block the reader or feed it bytes without end, so such paths are refused before they are
// opened. So is a file that reports 0 bytes but has content: the length an upload announces
// cannot be known in advance. The transport streams the file from its descriptor; nothing holds the whole file.

#include "PalavoxAPIClient/UnixHTTPClient.h"
#include "PosixIO/PosixIO.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace PalavoxAPI {

// Owns its descriptor. Readers use positioned reads, so one file may serve several uploads (a
// retry starts again from the first byte) without sharing a file position.
class MediaFile {
  public:
    // Opens `path` (relative to the current directory) for reading; throws FileReadError (declared
    // with the transport, whose file bodies fail with it too). Never blocks: the type is checked
    // before opening, and the open itself does not wait for a writer.
    static std::shared_ptr<const MediaFile> open(const std::string& path);

    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    int descriptor() const noexcept { return fd_.get(); }
    // The length when the file was opened: the length every upload of it announces.
    std::uint64_t size() const noexcept { return size_; }

  private:
    MediaFile(FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    FileDescriptor fd_;
    std::uint64_t size_;
};

// Media for an upload: bytes already in memory, or a file the upload streams from disk.
using MediaData = std::variant<Bytes, std::shared_ptr<const MediaFile>>;

// Opens the file at `path` for a streamed upload, whatever its size (MediaFile::open): always the
// file, never bytes. Throws FileReadError.
MediaData openMediaFile(const std::string& path);

}  // namespace PalavoxAPI
