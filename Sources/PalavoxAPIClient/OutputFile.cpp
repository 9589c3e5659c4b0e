// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/OutputFile.h"

#include "PosixIO/PosixIO.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

// What ends a process without its say unless it catches them: ^C, kill, a closing terminal, ^\.
constexpr std::array endingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

// In a sticky folder that everyone may write to, such as /tmp, anyone may have left a link under
// any name; the kernel follows one there only for its owner or the folder's (protected_symlinks),
// and since the links here are followed by hand, the same rule is applied here.
void refusePlantedLink(const std::string& path, const fs::path& link, const struct stat& linkStatus) {
    const fs::path folder = link.has_parent_path() ? link.parent_path() : ".";
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0) throw FileWriteError(path, errno);
    constexpr mode_t sharedByAll = S_ISVTX | S_IWOTH;
    if ((folderStatus.st_mode & sharedByAll) != sharedByAll) return;
    if (linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folderStatus.st_uid) return;
    throw FileWriteError(path, EACCES);
}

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
        refusePlantedLink(path, current, status);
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

// The name of the temporary file of the write in progress, for the signal handler: a fixed buffer,
// because a handler may not allocate; empty while the file has no name. One write at a time holds it.
std::mutex temporaryInUse;
char temporaryPath[PATH_MAX];
std::array<struct sigaction, endingSignals.size()> previousActions{};

extern "C" void removeTemporaryAndResignal(int signalNumber) {
    if (temporaryPath[0] != '\0') ::unlink(temporaryPath);
    for (std::size_t i = 0; i < endingSignals.size(); ++i) {
        if (endingSignals[i] == signalNumber) ::sigaction(signalNumber, &previousActions[i], nullptr);
    }
    // Blocked until this handler returns, then delivered as the process had it before.
    ::raise(signalNumber);
}

sigset_t cleanupSignals() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signalNumber : endingSignals) ::sigaddset(&signals, signalNumber);
    return signals;
}

// `.<name>.XXXXXX` in `folder`. A name near the longest the folder takes is cut short (at the start
// of a character) so that the temporary name fits too.
std::string temporaryPattern(const fs::path& folder, const std::string& name) {
    constexpr std::size_t decoration = 8;  // the leading dot and ".XXXXXX"
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const auto room = static_cast<std::size_t>(longest);
    std::size_t kept = name.size();
    if (kept + decoration > room) {
        kept = room > decoration ? room - decoration : 0;
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    }
    return (folder / ("." + name.substr(0, kept) + ".XXXXXX")).string();
}

// Puts six random letters or digits over the X's that end `pattern`; false with errno set when the
// system has no random bytes to give.
bool fillPattern(char* pattern, std::size_t length) {
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 6> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) return false;
    char* const x = pattern + length - random.size();
    for (std::size_t i = 0; i < random.size(); ++i) x[i] = letters[random[i] % letters.size()];
    return true;
}

// Holds the ending signals back for its lifetime, so the file and the handlers change together.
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

// A temporary file in `folder`, removed unless it replaced its target, also by the ending signals.
// Unnamed where possible: then it has a name only in the moment between its link and the rename,
// while the signals are held.
class TemporaryFile {
  public:
    TemporaryFile(const std::string& path, const fs::path& folder, const std::string& name, PendingFile pending)
        : path_(path), pattern_(temporaryPattern(folder, name)) {
        if (pattern_.size() >= sizeof temporaryPath) throw FileWriteError(path, ENAMETOOLONG);
        lock_ = std::unique_lock(temporaryInUse);
        const SignalsHeld held;
        temporaryPath[0] = '\0';
        if (pending == PendingFile::unnamed) openUnnamed(folder);
        if (fd_ < 0) {
            std::memcpy(temporaryPath, pattern_.c_str(), pattern_.size() + 1);
            fd_ = ::mkostemp(temporaryPath, O_CLOEXEC);
            if (fd_ < 0) {
                temporaryPath[0] = '\0';
                throw FileWriteError(path, errno);
            }
        }
        struct sigaction handler {};
        handler.sa_handler = removeTemporaryAndResignal;
        handler.sa_mask = cleanupSignals();
        handler.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < endingSignals.size(); ++i) watch(endingSignals[i], handler, previousActions[i]);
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

    // Closes the file and renames it over `target`. A signal that arrives meanwhile ends the
    // process after the rename, with the file in place.
    void replace(const fs::path& target) {
        const SignalsHeld held;
        if (unnamed_) giveName();
        if (::close(std::exchange(fd_, -1)) != 0) abandon(errno);
        if (::rename(temporaryPath, target.c_str()) != 0) abandon(errno);
        restoreHandlers();
    }

  private:
    std::string path_;
    std::string pattern_;
    std::unique_lock<std::mutex> lock_;
    int fd_ = -1;
    bool unnamed_ = false;
    bool released_ = false;

    // The link that names the open file in /proc, through which it gets its name at the end.
    std::string procLink() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // Not every file system has unnamed files, and without /proc one could not be named later; the
    // named file is used then, and its failure is the one reported.
    void openUnnamed(const fs::path& folder) {
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        if (::access(procLink().c_str(), F_OK) != 0) {
            ::close(std::exchange(fd_, -1));
            return;
        }
        unnamed_ = true;
    }

    // Links the unnamed file into its folder under a fresh `.<name>.XXXXXX`.
    void giveName() {
        const std::string source = procLink();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::memcpy(temporaryPath, pattern_.c_str(), pattern_.size() + 1);
            int error = 0;
            if (!fillPattern(temporaryPath, pattern_.size())) {
                error = errno;
            } else if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temporaryPath, AT_SYMLINK_FOLLOW) == 0) {
                return;
            } else {
                error = errno;
            }
            // Not ours: whatever has this name stays.
            temporaryPath[0] = '\0';
            if (error != EEXIST) abandon(error);
        }
        abandon(EEXIST);
    }

    // A process that ignores the signal goes on ignoring it.
    static void watch(int signalNumber, const struct sigaction& handler, struct sigaction& previous) {
        ::sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) ::sigaction(signalNumber, &handler, nullptr);
    }

    void discard() {
        const SignalsHeld held;
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (temporaryPath[0] != '\0') ::unlink(temporaryPath);
        restoreHandlers();
    }

    void restoreHandlers() {
        for (std::size_t i = 0; i < endingSignals.size(); ++i)
            ::sigaction(endingSignals[i], &previousActions[i], nullptr);
        temporaryPath[0] = '\0';
        released_ = true;
    }
};

// Writes the text to a temporary file beside `target`, flushes it to disk and renames it over
// `target`: readers see the old file or the whole new one.
void writeAtomically(const std::string& path, const Target& target, const TextProducer& produce,
                     const std::function<void()>& beforeReplacing, PendingFile pending) {
    const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : ".";
    TemporaryFile temporary(path, folder, target.path.filename().string(), pending);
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
    if (beforeReplacing) beforeReplacing();
    temporary.replace(target.path);
    // Make the rename itself durable; the file is in place either way.
    if (const FileDescriptor folderFile(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folderFile) {
        ::fsync(folderFile.get());
    }
}

}  // namespace

void writeOutputFile(const std::string& path, const std::string& text, const std::function<void()>& beforeReplacing,
                     PendingFile pending) {
    writeOutputFile(
        path, [&text](const TextSink& sink) { sink(text); }, beforeReplacing, pending);
}

void writeOutputFile(const std::string& path, const TextProducer& produce, const std::function<void()>& beforeReplacing,
                     PendingFile pending) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw FileWriteError(path, EISDIR);
        // Opened through the path as given, so that the links of /proc (/dev/stdout) lead where a
        // shell's would; the walk is only there to refuse a planted link on the way.
        if (!S_ISREG(status.st_mode)) {
            resolve(path);
            return writeInPlace(path, produce);
        }
    } else if (errno != ENOENT) {
        throw FileWriteError(path, errno);
    }
    writeAtomically(path, resolve(path), produce, beforeReplacing, pending);
}

}  // namespace PalavoxAPI
