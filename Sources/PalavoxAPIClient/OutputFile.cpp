// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/OutputFile.h"

#include "PalavoxAPIClient/TerminalText.h"
#include "PosixIO/PosixIO.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace PalavoxAPI {

FileWriteError::FileWriteError(const std::string& path, int errorNumber)
    : std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(errorNumber)), errorNumber_(errorNumber) {}

namespace {

// The kernel gives up after as many links in one lookup.
constexpr int maxLinkHops = 40;

// What ends a process without its say unless it catches them: ^C, kill, a closing terminal, ^\.
constexpr std::array endingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Where a file keeps its access ACL, in the kernel's own form.
constexpr const char* accessACL = "system.posix_acl_access";

// The permissions a newly created file gets from this process.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

struct stat statusOf(const std::string& path, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) throw FileWriteError(path, errno);
    return status;
}

// The link that names an open descriptor in /proc.
std::string procLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool sameNode(const struct stat& one, const struct stat& other) {
    return std::tie(one.st_dev, one.st_ino) == std::tie(other.st_dev, other.st_ino);
}

// In a sticky folder others may write to, such as /tmp, anyone may have left a link, a FIFO or a
// file under any name; what belongs to neither this user nor the folder's owner is not used there.
// These are the kernel's protected_symlinks=1, protected_fifos=1 and protected_regular=2 rules (a
// folder everyone may write to; for a regular file, one its group may write to is enough), applied
// here on every step of a path whatever this machine's own settings, and to devices as to FIFOs.
bool mayUse(const struct stat& file, const struct stat& folder) {
    if ((folder.st_mode & S_ISVTX) == 0) return true;
    if (file.st_uid == ::geteuid() || file.st_uid == folder.st_uid) return true;
    if ((folder.st_mode & S_IWOTH) != 0) return false;
    return !(S_ISREG(file.st_mode) && (folder.st_mode & S_IWGRP) != 0);
}

// Where a path leads once every link on it is followed: the folder that holds its last name, held
// open from here on so that no later step can be sent elsewhere, and what that name is there.
struct Destination {
    FileDescriptor folder;
    std::string name;
    FileDescriptor file;  // the name's file, held as found (O_PATH); none when there is none yet
    struct stat status {};
    bool throughProc = false;  // `name` is a /proc link, and `file` what the kernel found at its end
};

FileDescriptor openPath(int folder, const char* name, int flags) {
    return FileDescriptor(::openat(folder, name, O_PATH | O_CLOEXEC | flags));
}

// Puts the names of `path` before the ones still to walk. A path that ends in a slash names a
// folder, so it ends in ".".
void prependNames(std::deque<std::string>& names, std::string_view path) {
    std::vector<std::string> ahead;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) ahead.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    if (path.ends_with('/')) ahead.emplace_back(".");
    names.insert(names.begin(), ahead.begin(), ahead.end());
}

// What the link held by `link` says: read from the link that was checked, not from its name.
std::string linkText(const std::string& path, int link) {
    std::array<char, PATH_MAX> text{};
    const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
    if (length < 0) throw FileWriteError(path, errno);
    if (static_cast<std::size_t>(length) == text.size()) throw FileWriteError(path, ENAMETOOLONG);
    return std::string(text.data(), static_cast<std::size_t>(length));
}

// The links of /proc (where /dev/stdout and /dev/fd lead) are the kernel's own: one names an open
// descriptor, a process's folders or program, and its text may be no path at all ("pipe:[1234]")
// or the path a file had before it was removed or renamed. Only the kernel may follow them.
bool onProc(int folder) {
    struct statfs fileSystem {};  // a type of 0 where it cannot be told
    ::fstatfs(folder, &fileSystem);
    return fileSystem.f_type == PROC_SUPER_MAGIC;
}

// Walks `path` one name at a time, as the kernel would but checking every link against the shared
// folder rules before following it; each step is taken from the folder the step before opened, so
// a folder swapped for a link meanwhile is seen as the link it has become.
Destination resolve(const std::string& path) {
    if (path.empty()) throw FileWriteError(path, ENOENT);
    if (path.size() >= PATH_MAX) throw FileWriteError(path, ENAMETOOLONG);
    const auto start = [&path](std::string_view text) {
        FileDescriptor folder = openPath(AT_FDCWD, text.starts_with('/') ? "/" : ".", O_DIRECTORY);
        if (!folder) throw FileWriteError(path, errno);
        return folder;
    };
    FileDescriptor folder = start(path);
    std::deque<std::string> names;
    prependNames(names, path);
    for (int links = 0;;) {
        std::string name = std::move(names.front());
        names.pop_front();
        const bool last = names.empty();
        FileDescriptor file = openPath(folder.get(), name.c_str(), O_NOFOLLOW);
        if (!file) {
            // A missing file is made where it would be, also behind a dangling link, as `>` does.
            if (last && errno == ENOENT) return {std::move(folder), std::move(name)};
            throw FileWriteError(path, errno);
        }
        struct stat status = statusOf(path, file.get());
        bool throughProc = false;
        if (S_ISLNK(status.st_mode)) {
            if (!mayUse(status, statusOf(path, folder.get()))) throw FileWriteError(path, EACCES);
            if (++links > maxLinkHops) throw FileWriteError(path, ELOOP);
            if (!onProc(folder.get())) {
                const std::string text = linkText(path, file.get());
                if (text.starts_with('/')) folder = start(text);
                prependNames(names, text);
                continue;
            }
            file = openPath(folder.get(), name.c_str(), 0);
            if (!file) throw FileWriteError(path, errno);
            status = statusOf(path, file.get());
            throughProc = true;
        }
        if (last) return {std::move(folder), std::move(name), std::move(file), status, throughProc};
        // A folder, or where a /proc link leads: the next name is looked up in it.
        if (!S_ISDIR(status.st_mode)) throw FileWriteError(path, ENOTDIR);
        folder = std::move(file);
    }
}

// The descriptor of this thread that a /proc link names (/dev/stdout, /dev/fd/3, /proc/self/fd/3),
// or -1 when it names another's: another process's, or one of another thread that has a table of
// its own. The link's folder is this process's (self) or this thread's (thread-self) fd folder of
// the same /proc, and the descriptor of that number is the file the kernel found.
int ownDescriptor(const std::string& path, const Destination& destination) {
    const struct stat folder = statusOf(path, destination.folder.get());
    for (const char* own : {"../../self/fd", "../../../../thread-self/fd"}) {
        struct stat status {};
        if (::fstatat(destination.folder.get(), own, &status, 0) != 0 || !sameNode(status, folder)) continue;
        // An fd folder holds only numbers.
        const int number = std::stoi(destination.name);
        if (::fstat(number, &status) == 0 && sameNode(status, destination.status)) return number;
    }
    return -1;
}

// Devices and FIFOs are written where they are, like a shell redirection. A terminal is not made to
// obey what the text holds: it gets the text with its controls shown, as everywhere palavox writes
// to one, and whole, as standard output does, so that no control is cut in two.
void writeInPlace(const std::string& path, int file, const TextProducer& produce) {
    const auto write = [&](std::string_view piece) {
        if (!writeAll(file, piece)) throw FileWriteError(path, errno);
    };
    if (::isatty(file) == 1) {
        std::string text;
        produce([&text](std::string_view piece) { text += piece; });
        write(visibleControls(text));
    } else {
        produce(write);
    }
}

// Opens what was looked at for writing. No O_CREAT, so a node that vanished meanwhile is not
// replaced by a file, and no link followed but the /proc link that led there, so that the node
// opened is the one checked. Opening a FIFO waits for a reader, as `>` does; SIGINT still ends the
// wait. A regular file is emptied first, as `>` empties it, but only once known to be the one.
FileDescriptor openInPlace(const std::string& path, const Destination& destination) {
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (destination.throughProc ? 0 : O_NOFOLLOW);
    FileDescriptor file(::openat(destination.folder.get(), destination.name.c_str(), flags));
    if (!file) throw FileWriteError(path, errno);
    // Replaced since the look: nothing is written to what was not checked.
    const struct stat opened = statusOf(path, file.get());
    if (!sameNode(opened, destination.status)) throw FileWriteError(path, EAGAIN);
    if (S_ISREG(opened.st_mode) && ::ftruncate(file.get(), 0) != 0) throw FileWriteError(path, errno);
    return file;
}

// Writes to the node opened in place and closes it: a close that fails may be a write that failed.
void writeOpened(const std::string& path, const Destination& destination, const TextProducer& produce) {
    FileDescriptor file = openInPlace(path, destination);
    writeInPlace(path, file.get(), produce);
    if (!file.close()) throw FileWriteError(path, errno);
}

// The temporary file of the write in progress, for the signal handler: its folder, and its name in
// a fixed buffer, because a handler may not allocate; empty while the file has no name. One write
// at a time holds them.
std::mutex temporaryInUse;
int temporaryFolder = -1;
char temporaryName[NAME_MAX + 1];
// What each ending signal did before, by signal number.
std::array<struct sigaction, NSIG> previousActions{};

extern "C" void removeTemporaryAndResignal(int signalNumber) {
    // An empty name, while the file has none, removes nothing.
    ::unlinkat(temporaryFolder, temporaryName, 0);
    ::sigaction(signalNumber, &previousActions[static_cast<std::size_t>(signalNumber)], nullptr);
    // Blocked until this handler returns, then delivered as the process had it before.
    ::raise(signalNumber);
}

sigset_t cleanupSignals() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signalNumber : endingSignals) ::sigaddset(&signals, signalNumber);
    return signals;
}

// `.<name>.XXXXXX`. A name near the longest the folder takes is cut short (at the start of a
// character) so that the temporary name fits too.
std::string temporaryPattern(int folder, const std::string& name) {
    constexpr std::size_t decoration = 8;  // the leading dot and ".XXXXXX"
    // No limit (-1) reads as the largest number there is.
    const std::size_t room =
        std::min<std::size_t>(static_cast<std::size_t>(::fpathconf(folder, _PC_NAME_MAX)), NAME_MAX);
    std::size_t kept = name.size();
    if (kept + decoration > room) {
        kept = room - std::min(room, decoration);
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    }
    return "." + name.substr(0, kept) + ".XXXXXX";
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
    TemporaryFile(const std::string& path, int folder, const std::string& name, PendingFile pending)
        : path_(path), folder_(folder), pattern_(temporaryPattern(folder, name)) {
        lock_ = std::unique_lock(temporaryInUse);
        const SignalsHeld held;
        temporaryFolder = folder;
        temporaryName[0] = '\0';
        if (pending == PendingFile::unnamed) openUnnamed();
        if (fd_ < 0) openNamed();
        struct sigaction handler {};
        handler.sa_handler = removeTemporaryAndResignal;
        handler.sa_mask = cleanupSignals();
        handler.sa_flags = SA_RESTART;
        for (const int signalNumber : endingSignals) watch(signalNumber, handler);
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

    // Closes the file and renames it over `name` in its folder. A signal that arrives meanwhile
    // ends the process after the rename, with the file in place.
    void replace(const std::string& name) {
        const SignalsHeld held;
        if (unnamed_) giveName();
        if (::close(std::exchange(fd_, -1)) != 0) abandon(errno);
        if (::renameat(folder_, temporaryName, folder_, name.c_str()) != 0) abandon(errno);
        restoreHandlers();
    }

  private:
    std::string path_;
    int folder_;
    std::string pattern_;
    std::unique_lock<std::mutex> lock_;
    int fd_ = -1;
    bool unnamed_ = false;
    bool released_ = false;

    // Not every file system has unnamed files, and without /proc one could not be named later; the
    // named file is used then, and its failure is the one reported.
    void openUnnamed() {
        fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        if (::access(procLink(fd_).c_str(), F_OK) != 0) {
            ::close(std::exchange(fd_, -1));
            return;
        }
        unnamed_ = true;
    }

    // Makes something under a fresh `.<name>.XXXXXX` in the handler's buffer with `make` (false with
    // errno set when it fails), trying other names while the one drawn is taken; the error number
    // of a failure, or 0.
    int underAFreshName(const std::function<bool()>& make) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::memcpy(temporaryName, pattern_.c_str(), pattern_.size() + 1);
            if (fillPattern(temporaryName, pattern_.size()) && make()) return 0;
            const int error = errno;
            // Not ours: whatever has this name stays.
            temporaryName[0] = '\0';
            if (error != EEXIST) return error;
        }
        return EEXIST;
    }

    void openNamed() {
        const int error = underAFreshName([this] {
            fd_ = ::openat(folder_, temporaryName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return fd_ >= 0;
        });
        if (error != 0) throw FileWriteError(path_, error);
    }

    // Links the unnamed file into its folder under a fresh `.<name>.XXXXXX`.
    void giveName() {
        const std::string source = procLink(fd_);
        const int error = underAFreshName([this, &source] {
            return ::linkat(AT_FDCWD, source.c_str(), folder_, temporaryName, AT_SYMLINK_FOLLOW) == 0;
        });
        if (error != 0) abandon(error);
    }

    // A process that ignores the signal goes on ignoring it.
    static void watch(int signalNumber, const struct sigaction& handler) {
        struct sigaction& previous = previousActions[static_cast<std::size_t>(signalNumber)];
        ::sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) ::sigaction(signalNumber, &handler, nullptr);
    }

    void discard() {
        const SignalsHeld held;
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
        if (temporaryName[0] != '\0') ::unlinkat(folder_, temporaryName, 0);
        restoreHandlers();
    }

    void restoreHandlers() {
        for (const int signalNumber : endingSignals) {
            ::sigaction(signalNumber, &previousActions[static_cast<std::size_t>(signalNumber)], nullptr);
        }
        temporaryName[0] = '\0';
        released_ = true;
    }
};

// ENOTSUP is the same number on Linux.
bool unsupported(int errorNumber) { return errorNumber == EOPNOTSUPP; }

// Reads the access ACL of the file `destination` names, as getxattr does. That file is held as
// found (O_PATH), and its attributes are read through its /proc link; where /proc is missing,
// through a read-only descriptor of that same file.
ssize_t replacedFileACL(const Destination& destination, char* value, std::size_t size) {
    const ssize_t got = ::getxattr(procLink(destination.file.get()).c_str(), accessACL, value, size);
    if (got >= 0 || errno != ENOENT) return got;
    const FileDescriptor file(::openat(destination.folder.get(), destination.name.c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0) return -1;
    if (!sameNode(status, destination.status)) {
        errno = EAGAIN;
        return -1;
    }
    return ::fgetxattr(file.get(), accessACL, value, size);
}

// Gives the new file `to` the access ACL of the file it replaces, or, where that has none, takes
// away the one the folder's default gave the new file: who may read and write never widens. The
// error number of a failure, or 0.
int copyAccessACL(const Destination& from, int to) {
    // Read at once into room for the largest attribute there can be, so that it cannot grow between
    // asking for its size and reading it.
    std::string value(XATTR_SIZE_MAX, '\0');
    const ssize_t size = replacedFileACL(from, value.data(), value.size());
    if (size >= 0) return ::fsetxattr(to, accessACL, value.data(), static_cast<std::size_t>(size), 0) == 0 ? 0 : errno;
    if (unsupported(errno)) return 0;
    if (errno != ENODATA) return errno;
    return ::fremovexattr(to, accessACL) == 0 || errno == ENODATA || unsupported(errno) ? 0 : errno;
}

// Writes the text to a temporary file in the destination's folder, flushes it to disk and renames
// it over the destination: readers see the old file or the whole new one. A replaced file's owner,
// permissions and access ACL go to the new one. Where the folder takes no new file from this user
// but the file may be written, it is written in place, as `>` writes it.
void writeAtomically(const std::string& path, const Destination& destination, const TextProducer& produce,
                     const std::function<void()>& beforeReplacing, PendingFile pending) {
    const int folder = destination.folder.get();
    std::optional<TemporaryFile> held;
    try {
        held.emplace(path, folder, destination.name, pending);
    } catch (const FileWriteError& error) {
        if (!destination.file || error.errorNumber() != EACCES) throw;
        return writeOpened(path, destination, produce);
    }
    TemporaryFile& temporary = *held;
    mode_t mode = newFileMode();
    if (destination.file) {
        const struct stat& existing = destination.status;
        // Owner first: changing it may clear set-id bits. Ids the process may not give away stay its own.
        if (::fchown(temporary.fd(), existing.st_uid, existing.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
            temporary.abandon(errno);
        }
        if (const int error = copyAccessACL(destination, temporary.fd()); error != 0) {
            temporary.abandon(error);
        }
        mode = existing.st_mode & 07777;
    }
    if (::fchmod(temporary.fd(), mode) != 0) temporary.abandon(errno);
    // Whatever ends the writing, the temporary file goes with it.
    produce([&](std::string_view piece) {
        if (!writeAll(temporary.fd(), piece)) temporary.abandon(errno);
    });
    if (::fsync(temporary.fd()) != 0) temporary.abandon(errno);
    if (beforeReplacing) beforeReplacing();
    temporary.replace(destination.name);
    // Make the rename itself durable; the file is in place either way.
    if (const FileDescriptor folderFile(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folderFile) {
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
    const Destination destination = resolve(path);
    if (!destination.file) return writeAtomically(path, destination, produce, beforeReplacing, pending);
    if (S_ISDIR(destination.status.st_mode)) throw FileWriteError(path, EISDIR);
    if (!mayUse(destination.status, statusOf(path, destination.folder.get()))) throw FileWriteError(path, EACCES);
    // What names a descriptor already open gets the text as printing to it would: at its offset.
    if (destination.throughProc) {
        if (const int own = ownDescriptor(path, destination); own >= 0) return writeInPlace(path, own, produce);
    } else if (S_ISREG(destination.status.st_mode)) {
        return writeAtomically(path, destination, produce, beforeReplacing, pending);
    }
    writeOpened(path, destination, produce);
}

}  // namespace PalavoxAPI
