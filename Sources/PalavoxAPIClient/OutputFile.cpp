#include "PalavoxAPIClient/OutputFile.h"

#include "PosixIO/PosixIO.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace PalavoxAPI {

FileWriteError::FileWriteError(const std::string& path, int errorNumber)
    : std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(errorNumber)) {}

namespace {

namespace fs = std::filesystem;

// The kernel gives up after as many links in one lookup.
constexpr int maxLinkHops = 40;

// The permissions a newly created file gets from this process.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// What a path names once every symbolic link on it is followed, and that file's status when it exists.
struct Target {
    fs::path path;
    std::optional<struct stat> status;
};

Target resolve(const std::string& path) {
    fs::path current = path;
    for (int hops = 0;; ++hops) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            // A missing file is created where it would be, also behind a dangling link, as `>` does.
            if (errno == ENOENT) return {current, std::nullopt};
            throw FileWriteError(path, errno);
        }
        if (!S_ISLNK(status.st_mode)) return {current, status};
        if (hops == maxLinkHops) throw FileWriteError(path, ELOOP);
        std::error_code error;
        const fs::path link = fs::read_symlink(current, error);
        if (error) throw FileWriteError(path, error.value());
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
}

// Devices and FIFOs are written where they are, like a shell redirection: no O_CREAT, so a node
// that vanished meanwhile is not replaced by a file. Opening a FIFO waits for a reader, as `>`
// does; SIGINT still ends the wait.
void writeInPlace(const std::string& path, const TextProducer& produce) {
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC));
    if (!file) throw FileWriteError(path, errno);
    produce([&](std::string_view piece) {
        if (!writeAll(file.get(), piece)) throw FileWriteError(path, errno);
    });
    if (!file.close()) throw FileWriteError(path, errno);
}

// The temporary file of the write in progress, for the signal handler: a fixed buffer, because a
// handler may not allocate. One write at a time holds it.
std::mutex temporaryInUse;
char temporaryPath[PATH_MAX];
struct sigaction previousInterrupt {};
struct sigaction previousTermination {};

extern "C" void removeTemporaryAndResignal(int signalNumber) {
    ::unlink(temporaryPath);
    ::sigaction(signalNumber, signalNumber == SIGINT ? &previousInterrupt : &previousTermination, nullptr);
    // Blocked until this handler returns, then delivered as the process had it before.
    ::raise(signalNumber);
}

sigset_t cleanupSignals() {
    sigset_t signals;
    ::sigemptyset(&signals);
    ::sigaddset(&signals, SIGINT);
    ::sigaddset(&signals, SIGTERM);
    return signals;
}

// Holds SIGINT and SIGTERM back for its lifetime, so the file and the handlers change together.
class SignalsHeld {
  public:
    SignalsHeld() {
        const sigset_t signals = cleanupSignals();
        ::pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// A temporary file in `folder`, removed unless it replaced its target, also by SIGINT and SIGTERM.
class TemporaryFile {
  public:
    TemporaryFile(const std::string& path, const fs::path& folder, const std::string& name) : path_(path) {
        const std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
        if (pattern.size() >= sizeof temporaryPath) throw FileWriteError(path, ENAMETOOLONG);
        lock_ = std::unique_lock(temporaryInUse);
        const SignalsHeld held;
        std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
        fd_ = ::mkostemp(temporaryPath, O_CLOEXEC);
        if (fd_ < 0) throw FileWriteError(path, errno);
        struct sigaction handler {};
        handler.sa_handler = removeTemporaryAndResignal;
        handler.sa_mask = cleanupSignals();
        handler.sa_flags = SA_RESTART;
        watch(SIGINT, handler, previousInterrupt);
        watch(SIGTERM, handler, previousTermination);
    }

    ~TemporaryFile() {
        if (!released_) discard();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }

    // Gives up the file: close and remove it, and throw the error.
    [[noreturn]] void abandon(int errorNumber) {
        discard();
        throw FileWriteError(path_, errorNumber);
    }

    void close() {
        if (::close(std::exchange(fd_, -1)) != 0) abandon(errno);
    }

    // A signal that arrives during the rename ends the process after it, with the file in place.
    void replace(const fs::path& target) {
        const SignalsHeld held;
        if (::rename(temporaryPath, target.c_str()) != 0) abandon(errno);
        restoreHandlers();
    }

  private:
    std::string path_;
    std::unique_lock<std::mutex> lock_;
    int fd_ = -1;
    bool released_ = false;

    // A process that ignores the signal goes on ignoring it.
    static void watch(int signalNumber, const struct sigaction& handler, struct sigaction& previous) {
        ::sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) ::sigaction(signalNumber, &handler, nullptr);
    }

    void discard() {
        const SignalsHeld held;
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        ::unlink(temporaryPath);
        restoreHandlers();
    }

    void restoreHandlers() {
        ::sigaction(SIGINT, &previousInterrupt, nullptr);
        ::sigaction(SIGTERM, &previousTermination, nullptr);
        released_ = true;
    }
};

// Writes the text to a temporary file beside `target`, flushes it to disk and renames it over
// `target`: readers see the old file or the whole new one.
void writeAtomically(const std::string& path, const Target& target, const TextProducer& produce,
                     const std::function<void()>& beforeReplacing) {
    const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : ".";
    TemporaryFile temporary(path, folder, target.path.filename().string());
    mode_t mode = newFileMode();
    if (const auto& existing = target.status) {
        // Owner first: changing it may clear set-id bits. Ids the process may not give away stay its own.
        if (::fchown(temporary.fd(), existing->st_uid, existing->st_gid) != 0 && errno != EPERM && errno != EINVAL) {
            temporary.abandon(errno);
        }
        mode = existing->st_mode & 07777;
    }
    if (::fchmod(temporary.fd(), mode) != 0) temporary.abandon(errno);
    // Whatever ends the writing, the temporary file goes with it.
    produce([&](std::string_view piece) {
        if (!writeAll(temporary.fd(), piece)) temporary.abandon(errno);
    });
    if (::fsync(temporary.fd()) != 0) temporary.abandon(errno);
    temporary.close();
    if (beforeReplacing) beforeReplacing();
    temporary.replace(target.path);
    // Make the rename itself durable; the file is in place either way.
    if (const FileDescriptor folderFile(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folderFile) {
        ::fsync(folderFile.get());
    }
}

}  // namespace

void writeOutputFile(const std::string& path, const std::string& text, const std::function<void()>& beforeReplacing) {
    writeOutputFile(
        path, [&text](const TextSink& sink) { sink(text); }, beforeReplacing);
}

void writeOutputFile(const std::string& path, const TextProducer& produce,
                     const std::function<void()>& beforeReplacing) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw FileWriteError(path, EISDIR);
        // Opened through the path as given, so that the links of /proc (/dev/stdout) lead where a shell's would.
        if (!S_ISREG(status.st_mode)) return writeInPlace(path, produce);
    } else if (errno != ENOENT) {
        throw FileWriteError(path, errno);
    }
    writeAtomically(path, resolve(path), produce, beforeReplacing);
}

}  // namespace PalavoxAPI
