// SPDX-License-Identifier: Apache-2.0
#pragma once
// Small POSIX I/O pieces every program here needs: an owned descriptor, writing all of a text,
// reading a file to its end. Failures are reported through errno, as the system calls do, so each
// caller words them its own way.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace PalavoxAPI {

// Owns one open descriptor and closes it at the end; -1 holds none.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept;
    // Closes the held descriptor, if any, ignoring the result and keeping errno, and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes the held descriptor; false with errno set when close(2) reports a failure (a file
    // whose last writes did not reach the disk).
    bool close() noexcept;

  private:
    int fd_ = -1;
};

// Opens the null device in place of each of the standard descriptors 0 to 2 that is closed, so
// that no descriptor the program opens later takes its number and receives what was meant for
// that stream. Standard input is opened write-only and the outputs read-only: using a stream
// that was closed still fails with EBADF. A descriptor the null device cannot be opened for
// stays closed.
void occupyClosedStandardDescriptors() noexcept;

// Writes all of `bytes` to `fd`, again after an interrupted or partial write; a non-blocking
// descriptor is waited for. False with errno set when a write fails (EPIPE: the reader is gone).
bool writeAll(int fd, std::string_view bytes);

// Everything `fd` gives until end of file. Nullopt with errno set when a read fails, or with
// errno EFBIG once more than `limit` bytes have come.
std::optional<std::string> readToEnd(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// The whole file at `path`. Nullopt with errno set when it cannot be opened or read (a directory
// opens but gives EISDIR), or with errno EFBIG once more than `limit` bytes have come.
std::optional<std::string> readWholeFile(const std::string& path,
                                         std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace PalavoxAPI
