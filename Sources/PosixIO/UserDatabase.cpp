// SPDX-License-Identifier: Apache-2.0
#include "PosixIO/UserDatabase.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "PosixIO/PosixIO.h"

extern char** environ;

namespace PalavoxAPI {

namespace {
// getent prints one line per entry; anything this long is not its answer.
constexpr std::size_t getentOutputLimit = 1 << 20;
// No passwd entry is longer than this.
constexpr std::size_t entryBufferLimit = 1 << 20;

std::vector<char> entryBuffer() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Runs `program passwd <uid>` with its standard output on a pipe; the output when it exits 0.
std::optional<std::string> runGetent(uid_t uid, const char* program) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    const std::string id = std::to_string(uid);
    char database[] = "passwd";
    std::vector<char*> argv = {const_cast<char*>(program), database, const_cast<char*>(id.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (spawned != 0) return std::nullopt;

    std::optional<std::string> output = readToEnd(readEnd.get(), getentOutputLimit);
    readEnd.reset();  // a child still writing gets EPIPE rather than blocking the wait below
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

UserEntry entryOf(const passwd& found) {
    return {found.pw_name ? found.pw_name : "", found.pw_dir ? found.pw_dir : ""};
}
}  // namespace

bool canLoadNameServiceModules() { return getauxval(AT_BASE) != 0; }

std::optional<UserEntry> entryInPasswdStream(std::FILE* stream, uid_t uid) {
    std::vector<char> buffer = entryBuffer();
    passwd entry{};
    passwd* found = nullptr;
    // fgetpwent_r skips lines it cannot parse and ends with ENOENT. On ERANGE it leaves the stream
    // at the start of the entry that did not fit, to be read again into a larger buffer.
    while (true) {
        const int error = fgetpwent_r(stream, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < entryBufferLimit) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !found) return std::nullopt;
        if (found->pw_uid == uid) return entryOf(*found);
    }
}

std::optional<UserEntry> entryInPasswdFile(const char* path, uid_t uid) {
    OwnedFile file(std::fopen(path, "re"));
    if (!file) return std::nullopt;
    return entryInPasswdStream(file.get(), uid);
}

std::optional<UserEntry> entryFromGetent(uid_t uid, const char* program) {
    std::optional<std::string> output = runGetent(uid, program);
    if (!output || output->empty()) return std::nullopt;
    OwnedFile stream(fmemopen(output->data(), output->size(), "r"));
    if (!stream) return std::nullopt;
    return entryInPasswdStream(stream.get(), uid);
}

std::optional<UserEntry> userDatabaseEntry(uid_t uid) {
    if (canLoadNameServiceModules()) {
        std::vector<char> buffer = entryBuffer();
        passwd entry{};
        passwd* found = nullptr;
        // The files source fails with ERANGE on any line longer than the buffer, the entry asked
        // for or one before it: a larger buffer reads the file again.
        int error = 0;
        while ((error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < entryBufferLimit) {
            buffer.resize(buffer.size() * 2);
        }
        if (error == 0 && found) return entryOf(*found);
        return std::nullopt;
    }
    if (std::optional<UserEntry> entry = entryInPasswdFile("/etc/passwd", uid)) return entry;
    return entryFromGetent(uid);
}

std::optional<std::string> userDatabaseHome(uid_t uid) {
    std::optional<UserEntry> entry = userDatabaseEntry(uid);
    if (!entry) return std::nullopt;
    return std::move(entry->home);
}

std::string currentUserHomeDirectory() {
    std::string home;
    if (std::optional<std::string> databaseHome = userDatabaseHome(getuid())) {
        home = std::move(*databaseHome);
    } else if (const char* variable = std::getenv("HOME")) {
        // Users missing from the user database (containers, some NSS setups) still have $HOME.
        home = variable;
    }
    while (!home.empty() && home.back() == '/') home.pop_back();
    return home;
}

}  // namespace PalavoxAPI
