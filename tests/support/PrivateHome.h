// SPDX-License-Identifier: Apache-2.0
#pragma once
// A home of the test process's own for every program a test runs (shells, man, curl, the built
// programs): HOME and the XDG folders name fresh folders under the system's temporary directory,
// so whatever such a program writes there (fish's history and variables, npm's cache) never
// reaches the real home. Made at first use, removed when the test process ends.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

class PrivateHome {
  public:
    // The one of this process.
    static const PrivateHome& instance() {
        static const PrivateHome home;
        return home;
    }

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
    PrivateHome() : owner_(::getpid()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "palavox-home-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        // mkdtemp's mode 0700 is what XDG_RUNTIME_DIR must have; the others get the same.
        const std::filesystem::path home = root_ / "home";
        environment_ = {{"HOME", home.string()},
                        {"XDG_CONFIG_HOME", (home / ".config").string()},
                        {"XDG_DATA_HOME", (home / ".local/share").string()},
                        {"XDG_CACHE_HOME", (home / ".cache").string()},
                        {"XDG_STATE_HOME", (home / ".local/state").string()},
                        {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
        for (const auto& [name, folder] : environment_) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
    }
    ~PrivateHome() {
        // A forked child that ends through exit() must not take its parent's home along.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    pid_t owner_;
    std::filesystem::path root_;
    std::map<std::string, std::string> environment_;
};

}  // namespace testsupport
