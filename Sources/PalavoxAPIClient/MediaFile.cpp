// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/MediaFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace PalavoxAPI {

namespace {

// The system's description of the failed call's errno.
FileReadError systemError(int errorNumber) { return FileReadError(std::generic_category().message(errorNumber)); }

// A folder keeps the system's own wording; every other kind of non-regular file gets one text.
void requireRegularFile(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) throw systemError(EISDIR);
    if (!S_ISREG(info.st_mode)) throw FileReadError("Not a regular file");
}

}  // namespace

std::shared_ptr<const MediaFile> MediaFile::open(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw systemError(errno);
    requireRegularFile(info);

    // O_NONBLOCK: should the path have been swapped for a FIFO since the check, opening it still
    // returns at once, and the second check below refuses it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) throw systemError(errno);
    if (::fstat(fd.get(), &info) != 0) throw systemError(errno);
    requireRegularFile(info);
    // Files of /proc and the like report 0 bytes whatever they hold; a truly empty file gives
    // nothing at its first byte.
    if (info.st_size == 0) {
        char first = 0;
        const ssize_t count = ::pread(fd.get(), &first, 1, 0);
        if (count < 0) throw systemError(errno);
        if (count > 0) throw FileReadError("Size cannot be known (the file reports 0 bytes but is not empty)");
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw systemError(errno);
    return std::shared_ptr<const MediaFile>(new MediaFile(std::move(fd), static_cast<std::uint64_t>(info.st_size)));
}

MediaData openMediaFile(const std::string& path) { return MediaFile::open(path); }

}  // namespace PalavoxAPI
