// SPDX-License-Identifier: Apache-2.0
// The user-database lookups a statically linked palavox makes in place of the C library's:
// passwd(5) lines read directly, and getent(1) for users the local file does not list.

#include "PosixIO/UserDatabase.h"

#include "support/NamedCase.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <optional>
#include <string>

namespace {

using PalavoxAPI::entryFromGetent;
using PalavoxAPI::entryInPasswdFile;
using PalavoxAPI::UserEntry;

// Longer than the C library's usual entry buffer, so reading it needs a larger one.
const std::string longComment(70000, 'g');

const std::string passwdFixture =
    "root:x:0:0:root:/root:/bin/bash\n"
    "this line is not an entry\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "long:x:1200:1200:" +
    longComment +
    ":/home/long:/bin/sh\n"
    "after:x:1201:1201::/home/after:/bin/sh\n"
    "nohome:x:1300:1300:::/bin/sh\n"
    "first:x:1400:1400::/home/first:/bin/sh\n"
    "second:x:1400:1400::/home/second:/bin/sh\n";

struct PasswdCase {
    std::string name;
    uid_t uid;
    std::optional<UserEntry> entry;
};

class PasswdFileTest : public testing::TestWithParam<PasswdCase> {};

TEST_P(PasswdFileTest, FindsTheFirstEntryOfTheUser) {
    testsupport::TempFolder folder;
    folder.write("passwd", passwdFixture);
    EXPECT_EQ(entryInPasswdFile((folder / "passwd").c_str(), GetParam().uid), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PasswdFileTest,
    testing::Values(PasswdCase{"FirstLine", 0, UserEntry{"root", "/root"}},
                    PasswdCase{"AfterALineThatIsNoEntry", 1, UserEntry{"daemon", "/usr/sbin"}},
                    PasswdCase{"AnEntryLongerThanTheUsualBuffer", 1200, UserEntry{"long", "/home/long"}},
                    PasswdCase{"TheEntryAfterALongOne", 1201, UserEntry{"after", "/home/after"}},
                    PasswdCase{"AnEmptyHomeField", 1300, UserEntry{"nohome", ""}},
                    PasswdCase{"TheFirstOfTwoEntriesForOneId", 1400, UserEntry{"first", "/home/first"}},
                    PasswdCase{"AnIdNotListed", 4242, std::nullopt}),
    testsupport::caseName);

TEST(PasswdFile, AMissingFileKnowsNoOne) {
    testsupport::TempFolder folder;
    EXPECT_EQ(entryInPasswdFile((folder / "absent").c_str(), 0), std::nullopt);
}

// A stand-in for getent: a shell script that answers `passwd <uid>` as told.
struct GetentCase {
    std::string name;
    std::string script;
    std::optional<UserEntry> entry;
};

class GetentTest : public testing::TestWithParam<GetentCase> {};

TEST_P(GetentTest, TakesTheEntryOfTheAskedUserFromASuccessfulAnswer) {
    testsupport::TempFolder folder;
    const auto program = folder / "getent";
    folder.write("getent", "#!/bin/sh\n" + GetParam().script);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    EXPECT_EQ(entryFromGetent(4242, program.c_str()), GetParam().entry);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GetentTest,
    testing::Values(
        GetentCase{"TheEntryAsked",
                   "[ \"$1\" = passwd ] && [ \"$2\" = 4242 ] || exit 9\n"
                   "echo 'ldapuser:*:4242:4242:LDAP User:/net/home/ldapuser:/bin/zsh'\n",
                   UserEntry{"ldapuser", "/net/home/ldapuser"}},
        GetentCase{"AnotherUsersEntry", "echo 'other:*:4343:4343::/home/other:/bin/sh'\n", std::nullopt},
        GetentCase{"NotFound", "exit 2\n", std::nullopt},
        GetentCase{"AnEntryWithAFailingExitStatus", "echo 'u:*:4242:4242::/home/u:/bin/sh'\nexit 1\n", std::nullopt},
        GetentCase{"NothingPrinted", "exit 0\n", std::nullopt},
        GetentCase{"NotAnEntry", "echo 'no entry here'\n", std::nullopt},
        GetentCase{"KilledBySignal", "echo 'u:*:4242:4242::/home/u:/bin/sh'\nkill -KILL $$\n", std::nullopt}),
    testsupport::caseName);

TEST(Getent, AProgramThatCannotBeStartedKnowsNoOne) {
    testsupport::TempFolder folder;
    EXPECT_EQ(entryFromGetent(0, (folder / "absent").c_str()), std::nullopt);
}

// This test program is dynamically linked, so it asks the C library; the static program's two
// steps must agree with it for the user running the tests.
TEST(UserDatabase, TheStaticStepsAgreeWithTheCLibrary) {
    ASSERT_TRUE(PalavoxAPI::canLoadNameServiceModules());
    const uid_t uid = ::getuid();
    const std::optional<UserEntry> expected = PalavoxAPI::userDatabaseEntry(uid);
    std::optional<UserEntry> fromSteps = entryInPasswdFile("/etc/passwd", uid);
    if (!fromSteps) fromSteps = entryFromGetent(uid);
    EXPECT_EQ(fromSteps, expected);
    EXPECT_EQ(PalavoxAPI::userDatabaseHome(uid), expected ? std::optional(expected->home) : std::nullopt);
}

// The C library's own lookup, over a passwd file in which a long line comes before the entry
// asked for. The file is bound over /etc/passwd in a child's private mount namespace, which leaves
// the system's file as it is.
struct LookupCase {
    std::string name;
    std::size_t lineBeforeLength;
};

class CLibraryLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(CLibraryLookupTest, FindsTheEntryAfterALongLine) {
    const uid_t uid = 4242420;
    const std::string filler = "filler:x:4242421:4242421:";
    const std::string tail = ":/home/filler:/bin/sh\n";
    std::string before = filler + std::string(GetParam().lineBeforeLength - filler.size() - tail.size(), 'g') + tail;
    testsupport::TempFolder folder;
    folder.write("passwd", "root:x:0:0:root:/root:/bin/bash\n" + before +
                               "asked:x:4242420:4242420::/home/asked-after-a-long-line:/bin/sh\n");
    const std::string passwd = (folder / "passwd").string();

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ends[0]);
        // Exit status 77: no private mount namespace here, so nothing can be checked.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        const std::string home = PalavoxAPI::userDatabaseHome(uid).value_or("(none)");
        const bool written = ::write(ends[1], home.data(), home.size()) == static_cast<ssize_t>(home.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string answer;
    char buffer[256];
    ssize_t count = 0;
    while ((count = ::read(ends[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(count));
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot make a private mount namespace";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(answer, "/home/asked-after-a-long-line");
}

INSTANTIATE_TEST_SUITE_P(LinesBefore, CLibraryLookupTest,
                         testing::Values(LookupCase{"Short", 100}, LookupCase{"Over1KiB", 1500},
                                         LookupCase{"Over64KiB", 70000}),
                         testsupport::caseName);

}  // namespace
