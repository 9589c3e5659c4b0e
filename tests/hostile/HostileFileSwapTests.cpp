// SPDX-License-Identifier: Apache-2.0
// The file writer of `export -o`, run by root while another user swaps names under it as fast as
// they can: a folder of theirs for a link to a folder only root may enter, and, in a sticky folder
// everyone may write to, a FIFO of theirs for a link to a file of root's. Whatever the timing,
// nothing of root's may change hands or be overwritten. In process, so that many writes race.

#include "PalavoxAPIClient/OutputFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PalavoxAPI::FileWriteError;
using PalavoxAPI::writeOutputFile;
using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;

constexpr uid_t attacker = 65534;

const std::string transcript = "Guten Morgen.\nGood morning.";

// A child that, as the attacker, swaps two names over and over until the test ends, and after
// each swap does what else it is given.
class Swapper {
  public:
    Swapper(const fs::path& first, const fs::path& second, const std::function<void()>& afterEachSwap = {})
        : pid_(::fork()) {
        if (pid_ != 0) return;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(attacker, attacker, attacker) != 0 ||
            ::setresuid(attacker, attacker, attacker) != 0) {
            ::_exit(1);
        }
        for (unsigned swaps = 0;; ++swaps) {
            ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE);
            if (afterEachSwap && swaps % 16 == 0) afterEachSwap();
        }
    }
    ~Swapper() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    // Still at it: it did become the attacker and has not died.
    bool swapping() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_;
};

class SwappedNames : public testing::Test {
  protected:
    testsupport::TempFolder folder;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only root may act as another user";
        // The attacker must reach their own folders inside.
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    }

    fs::path at(const std::string& name) const { return folder.path() / name; }

    // Something the attacker owns.
    static void give(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), attacker, attacker), 0); }

    // Writes to `path` `exports` times, or until `harmed` holds; how many writes ran unharmed.
    template <typename Harmed>
    static int unharmedExports(const fs::path& path, int exports, Harmed harmed) {
        for (int run = 0; run < exports; ++run) {
            try {
                writeOutputFile(path.string(), transcript);
            } catch (const FileWriteError&) {
                // Refused, or lost the race: either way nothing may have been harmed.
            }
            if (harmed()) return run;
        }
        return exports;
    }
};

// Root exports into a folder the attacker owns, which they swap for a link to root's own folder.
// The file root finally replaces keeps the owner and permissions it had in that same folder.
TEST_F(SwappedNames, AFolderSwappedForALinkHandsNothingOver) {
    fs::create_directory(at("secret"));
    ASSERT_EQ(::chmod(at("secret").c_str(), 0700), 0);
    writeFile(at("secret/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
    ASSERT_EQ(::chmod(at("secret/passwd").c_str(), 0600), 0);

    fs::create_directories(at("home/d"));
    writeFile(at("home/d/passwd"), "theirs");
    ASSERT_EQ(::chmod(at("home/d/passwd").c_str(), 0666), 0);
    fs::create_symlink(at("secret"), at("home/swap"));
    for (const char* name : {"home", "home/d", "home/d/passwd", "home/swap"}) give(at(name));

    const auto handedOver = [this] {
        struct stat status {};
        return ::lstat(at("secret/passwd").c_str(), &status) != 0 || status.st_uid != 0 ||
               (status.st_mode & 07777) != 0600;
    };
    // Without the held folder, the file changed hands after a few hundred writes, rarely more than 1,500.
    constexpr int exports = 2000;
    int runs = 0;
    {
        const Swapper swapper(at("home/d"), at("home/swap"));
        runs = unharmedExports(at("home/d/passwd"), exports, handedOver);
        EXPECT_TRUE(swapper.swapping());
    }
    EXPECT_EQ(runs, exports) << "root's file changed hands";
    EXPECT_EQ(entries(at("secret")), std::vector<std::string>{"passwd"});
}

// In a sticky folder everyone may write to, the attacker swaps a FIFO of theirs for a link of
// theirs to a file of root's: neither may be used, whichever root meets.
TEST_F(SwappedNames, AFIFOSwappedForALinkInASharedFolderOverwritesNothing) {
    fs::create_directory(at("shared"));
    ASSERT_EQ(::chmod(at("shared").c_str(), 01777), 0);
    writeFile(at("victim.txt"), "mine");
    ASSERT_EQ(::chmod(at("victim.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(at("shared/out").c_str(), 0666), 0);
    fs::create_symlink(at("victim.txt"), at("shared/swap"));
    give(at("shared/out"));
    give(at("shared/swap"));
    // Held open for reading and writing, so that opening it for writing never waits, and drained by
    // the attacker, so that writing never waits either.
    std::vector<int> readers{::open(at("shared/out").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(readers.front(), 0);

    // A writer that replaces the FIFO with a file of its own ends the game, so the attacker puts a
    // FIFO or a link back over any such file at once (by a rename: the name is never missing).
    const auto replant = [this, &readers] {
        std::array<char, 4096> received{};
        for (const int reader : readers) {
            while (::read(reader, received.data(), received.size()) > 0) {}
        }
        const std::array names{at("shared/out"), at("shared/swap")};
        std::array<mode_t, 2> kinds{};
        for (std::size_t i = 0; i < names.size(); ++i) {
            struct stat status {};
            kinds[i] = ::lstat(names[i].c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
        }
        const auto file = std::find(kinds.begin(), kinds.end(), S_IFREG);
        if (file == kinds.end()) return;
        const fs::path stage = at("shared/stage");
        if (std::find(kinds.begin(), kinds.end(), S_IFIFO) == kinds.end()) {
            ::mkfifo(stage.c_str(), 0666);
            readers.push_back(::open(stage.c_str(), O_RDWR | O_NONBLOCK));
        } else {
            ::symlink(at("victim.txt").c_str(), stage.c_str());
        }
        ::rename(stage.c_str(), names[static_cast<std::size_t>(file - kinds.begin())].c_str());
    };
    // Without the shared-folder rules, the file was overwritten after a few hundred writes on average.
    constexpr int exports = 10000;
    int runs = 0;
    {
        const Swapper swapper(at("shared/out"), at("shared/swap"), replant);
        runs = unharmedExports(at("shared/out"), exports, [this] { return readFile(at("victim.txt")) != "mine"; });
        EXPECT_TRUE(swapper.swapping());
    }
    ::close(readers.front());
    EXPECT_EQ(runs, exports) << "root's file was overwritten";
}

// In a sticky folder only its group may write to, the attacker's FIFO may be written, but not a
// regular file of theirs; they swap the one for the other. Whatever root opens must be what it
// looked at: the file must never receive a byte.
TEST_F(SwappedNames, AFIFOSwappedForAFileInAGroupSharedFolderWritesNothingToTheFile) {
    fs::create_directory(at("shared"));
    ASSERT_EQ(::chown(at("shared").c_str(), 0, attacker), 0);
    ASSERT_EQ(::chmod(at("shared").c_str(), 01770), 0);
    ASSERT_EQ(::mkfifo(at("shared/out").c_str(), 0666), 0);
    writeFile(at("shared/swap"), "theirs");
    ASSERT_EQ(::chmod(at("shared/swap").c_str(), 0666), 0);
    give(at("shared/out"));
    give(at("shared/swap"));
    // Held open for reading and writing, so that opening it for writing never waits, and drained by
    // the attacker, so that writing never waits either.
    const int reader = ::open(at("shared/out").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const auto drain = [reader] {
        std::array<char, 4096> received{};
        while (::read(reader, received.data(), received.size()) > 0) {}
    };
    // The attacker's file, whichever name it has at the moment; opened without waiting, as the
    // name may be the FIFO's by then.
    const auto written = [this] {
        for (const char* name : {"shared/out", "shared/swap"}) {
            const int fd = ::open(at(name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat status {};
            std::array<char, 64> text{};
            const bool file = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
            const ssize_t size = file ? ::pread(fd, text.data(), text.size(), 0) : 0;
            ::close(fd);
            if (file && std::string(text.data(), static_cast<std::size_t>(std::max<ssize_t>(size, 0))) != "theirs") {
                return true;
            }
        }
        return false;
    };
    // Without the check of the node opened against the one looked at, the file was written after a
    // few thousand writes at most, most often a few hundred.
    constexpr int exports = 50000;
    int runs = 0;
    {
        const Swapper swapper(at("shared/out"), at("shared/swap"), drain);
        runs = unharmedExports(at("shared/out"), exports, written);
        EXPECT_TRUE(swapper.swapping());
    }
    ::close(reader);
    EXPECT_EQ(runs, exports) << "the attacker's file was written";
}

}  // namespace
