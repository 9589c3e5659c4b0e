// SPDX-License-Identifier: Apache-2.0
#pragma once
// A home of the test process's own for the test and every program it runs (shells, man, curl, the
// built programs): HOME and the XDG folders name fresh folders under the system's temporary
// directory, and so does the user database. Programs that take their home from the user database
// (palavox, the stand-in, bash with HOME unset) would otherwise reach the real one: enter() moves
// the process into a mount namespace of its own in which /etc/passwd is a copy whose entry for the
// caller names the private home. The test main calls enter() first thing, before any thread
// starts; the home is removed when the test process ends.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace testsupport {

class PrivateHome {
  public:
    // The one of this process: the one enter() made, else one made now whose home the user
    // database does not know (real() is false).
    static const PrivateHome& instance() { return made(false); }

    // Makes the home and, where the kernel allows, the user database's entry name it; sets HOME
    // and the XDG variables in this process, so every child inherits them. Call it before any
    // thread starts: a new user namespace needs a single-threaded process, and a thread that
    // already runs keeps the old mount namespace.
    static const PrivateHome& enter() { return made(true); }

    // Whether the user database names the private home (for this process and every child).
    bool real() const { return whyNotReal_.empty(); }
    // Why it does not, when it does not.
    const std::string& whyNotReal() const { return whyNotReal_; }

    const std::filesystem::path& home() const { return home_; }

    // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR.
    const std::map<std::string, std::string>& environment() const { return environment_; }

    // The same as assignments to put before a command for sh ("env NAME='value' ... command").
    std::string shellPrefix() const {
        std::string prefix = "env";
        for (const auto& [name, value] : environment_) prefix += " " + name + "='" + value + "'";
        return prefix + " ";
    }

    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

  private:
    static const PrivateHome& made(bool enter) {
        static const PrivateHome home(enter);
        return home;
    }

    explicit PrivateHome(bool enter) : owner_(::getpid()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "palavox-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // mkdtemp's mode 0700 is what XDG_RUNTIME_DIR must have; the others get the same.
        home_ = root_ / "home";
        environment_ = {{"HOME", home_.string()},
                        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                        {"XDG_STATE_HOME", (home_ / ".local/state").string()},
                        {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
        for (const auto& [name, folder] : environment_) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
        if (!enter) {
            whyNotReal_ = "the test main did not make the home private";
            return;
        }
        for (const auto& [name, value] : environment_) ::setenv(name.c_str(), value.c_str(), 1);
        whyNotReal_ = bindUserDatabase();
    }

    ~PrivateHome() {
        // A forked child that ends through exit() must not take its parent's home along.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Enters a mount namespace of its own (as root directly, else in a user namespace that maps
    // the caller's ids to themselves) and binds over /etc/passwd a copy whose entries for the
    // caller's user id name the private home. Returns why not, or "" once done.
    std::string bindUserDatabase() {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        const std::filesystem::path copy = root_ / "passwd";
        {
            std::ifstream original("/etc/passwd");
            std::ofstream out(copy);
            bool listed = false;
            for (std::string line; std::getline(original, line);) {
                // name:password:uid:gid:gecos:home:shell
                std::string fields[7];
                std::istringstream split(line);
                int count = 0;
                while (count < 7 && std::getline(split, fields[count], ':')) ++count;
                if (count >= 6 && fields[2] == std::to_string(uid)) {
                    fields[5] = home_.string();
                    line = fields[0];
                    for (int i = 1; i < 7; ++i) line += ":" + fields[i];
                    listed = true;
                }
                out << line << '\n';
            }
            // A user that only another source (LDAP, say) knows is found here first.
            if (!listed) {
                out << "user" << uid << ":x:" << uid << ':' << gid << "::" << home_.string() << ":/bin/sh\n";
            }
            if (!out.flush()) return "cannot write " + copy.string();
        }
        ::chmod(copy.c_str(), 0644);
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        } else {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
                return std::string("no user namespace for an unprivileged user: ") + std::strerror(errno);
            }
            const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
            const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
            if (!writeProcFile("/proc/self/setgroups", "deny\n") || !writeProcFile("/proc/self/uid_map", uidMap) ||
                !writeProcFile("/proc/self/gid_map", gidMap)) {
                return std::string("cannot map the user's ids in a user namespace: ") + std::strerror(errno);
            }
        }
        // Private first: a bind in a namespace that shares its mounts would reach the system's.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        }
        if (::mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
            return std::string("cannot bind over /etc/passwd: ") + std::strerror(errno);
        }
        return "";
    }

    static bool writeProcFile(const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    }

    pid_t owner_;
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::map<std::string, std::string> environment_;
    std::string whyNotReal_;
};

}  // namespace testsupport
