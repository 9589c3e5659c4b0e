// SPDX-License-Identifier: Apache-2.0
#pragma once
// A media file opened for upload. Only regular files qualify: a FIFO, a terminal or a device
// would block the reader or feed it bytes without end, so such paths are refused before they are
// opened. So is a file that reports 0 bytes but has content: the length an upload announces
// cannot be known in advance. The transport streams the file from its descriptor; nothing holds the whole file.

#include "PosixIO/PosixIO.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace PalavoxAPI {

// Why a media file could not be opened.
class MediaFileError : public std::exception {
  public:
    // `errorNumber` is the errno of the failed call; 0 stands for a path that is not a regular file.
    explicit MediaFileError(int errorNumber);
    // A regular file whose reported length is not that of its content: a pseudo file (/proc) that
    // reports 0 bytes. errorNumber() is 0.
    static MediaFileError unknownSize();
    int errorNumber() const noexcept { return errorNumber_; }
    // The system's description ("No such file or directory"), "Not a regular file", or for
    // unknownSize() "Size cannot be known (the file reports 0 bytes but is not empty)".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    MediaFileError(int errorNumber, std::string description)
        : errorNumber_(errorNumber), description_(std::move(description)) {}
    int errorNumber_;
    std::string description_;
};

// Owns its descriptor. Readers use positioned reads, so one file may serve several uploads (a
// retry starts again from the first byte) without sharing a file position.
class MediaFile {
  public:
    // Opens `path` (relative to the current directory) for reading; throws MediaFileError. Never
    // blocks: the type is checked before opening, and the open itself does not wait for a writer.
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

}  // namespace PalavoxAPI
