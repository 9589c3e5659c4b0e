// SPDX-License-Identifier: Apache-2.0
// The private home of the test process (PrivateHome.h): the environment, the user database and
// every program run see it, never the real home.

#include "PosixIO/UserDatabase.h"
#include "support/PrivateHome.h"
#include "support/ProcessHarness.h"
#include "support/TestMain.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using testsupport::PrivateHome;

// Whether this machine lets a process make the namespaces the private home needs, asked in a
// child on its own.
bool namespacesAllowed() {
    const pid_t child = ::fork();
    if (child == 0) {
        const int flags = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        ::_exit(::unshare(flags) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isUnder(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

TEST(PrivateHome, IsMadeWhereverTheKernelAllows) {
    if (!namespacesAllowed()) GTEST_SKIP() << "this machine allows no private mount namespace";
    EXPECT_TRUE(PrivateHome::instance().real()) << PrivateHome::instance().whyNotReal();
}

TEST(PrivateHome, IsTheHomeOfTheEnvironment) {
    const PrivateHome& home = PrivateHome::instance();
    ASSERT_TRUE(isUnder(home.home(), std::filesystem::temp_directory_path())) << home.home();
    EXPECT_TRUE(std::filesystem::is_directory(home.home()));
    ASSERT_NE(std::getenv("HOME"), nullptr);
    EXPECT_EQ(std::getenv("HOME"), home.home().string());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        ASSERT_NE(std::getenv(name), nullptr) << name;
        EXPECT_TRUE(isUnder(std::getenv(name), home.home())) << name << "=" << std::getenv(name);
    }
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_TRUE(isUnder(std::getenv("XDG_RUNTIME_DIR"), std::filesystem::temp_directory_path()));
}

TEST(PrivateHome, IsTheHomeOfTheUserDatabase) {
    const PrivateHome& home = PrivateHome::instance();
    if (!home.real()) GTEST_SKIP() << home.whyNotReal();
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(entry->pw_dir), home.home().string());
    // As a statically linked palavox reads it, and as it reports it.
    const auto fromFile = PalavoxAPI::entryInPasswdFile("/etc/passwd", ::getuid());
    ASSERT_TRUE(fromFile.has_value());
    EXPECT_EQ(fromFile->home, home.home().string());
    EXPECT_EQ(PalavoxAPI::currentUserHomeDirectory(), home.home().string());
}

TEST(PrivateHome, IsTheHomeOfEveryProgramRun) {
    const PrivateHome& home = PrivateHome::instance();
    if (!home.real()) GTEST_SKIP() << home.whyNotReal();
    const std::string uid = std::to_string(::getuid());
    // The name service in a child, and bash's "~" with HOME unset, which it takes from there.
    const auto getent = testsupport::runProcess("/usr/bin/getent", {.arguments = {"passwd", uid}});
    ASSERT_EQ(getent.exitCode, 0) << getent.standardError;
    std::string fields = getent.standardOutput;
    for (int field = 0; field < 5; ++field) fields.erase(0, fields.find(':') + 1);
    EXPECT_EQ(fields.substr(0, fields.find(':')), home.home().string()) << getent.standardOutput;

    const auto tilde =
        testsupport::runProcess("/bin/bash", {.arguments = {"-c", "echo ~"}, .unsetEnvironment = {"HOME"}});
    EXPECT_EQ(tilde.standardOutput, home.home().string() + "\n") << tilde.standardError;
}

}  // namespace

int main(int argc, char** argv) { return testsupport::runTests(argc, argv, false); }
