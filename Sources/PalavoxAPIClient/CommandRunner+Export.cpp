// The export operation: one transcript rendered to standard output or written to a file.

#include "PalavoxAPIClient/CommandRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace PalavoxAPI {

namespace {

class FileWriteError : public std::runtime_error {
public:
    FileWriteError(const std::string& path, int errorNumber)
        : std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(errorNumber)) {}
};

// The permissions a newly created file gets from this process.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool writeAll(int fd, const std::string& bytes) {
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Writes `text` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a reader sees the old file or the whole new one and a failure leaves the old one
// untouched. The temporary file is removed on every failure.
void writeAtomically(const std::string& path, const std::string& text) {
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw FileWriteError(path, errno);
    const auto abandon = [&](int errorNumber) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw FileWriteError(path, errorNumber);
    };
    if (::fchmod(fd, newFileMode()) != 0) abandon(errno);
    if (!writeAll(fd, text)) abandon(errno);
    if (::fsync(fd) != 0) abandon(errno);
    if (::close(fd) != 0) {
        const int errorNumber = errno;
        ::unlink(temporary.c_str());
        throw FileWriteError(path, errorNumber);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int errorNumber = errno;
        ::unlink(temporary.c_str());
        throw FileWriteError(path, errorNumber);
    }
    // Make the rename itself durable; the file is in place either way.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

}  // namespace

asio::awaitable<OperationResult> CommandRunner::exportTranscript(std::string id, ExportFormat format,
                                                                 std::optional<std::string> output) const {
    co_return co_await guarded([&, this]() -> asio::awaitable<OperationResult> {
        const TranscriptionDetail transcript = co_await withNotReadyRetry([&] { return client_->transcription(id); });
        std::string text = Formatters::render(transcript, format);
        if (!output) co_return OperationResult{std::move(text), 0};
        writeAtomically(*output, text);
        co_return OperationResult{"Wrote " + std::string(rawValue(format)) + " transcript to " + *output + ".", 0};
    });
}

}  // namespace PalavoxAPI
