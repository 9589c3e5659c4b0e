// SPDX-License-Identifier: Apache-2.0
#pragma once
// The user database's name and home directory for a user id, also from a statically linked program.
//
// A dynamically linked program asks the C library, which consults every source the system's
// name-service configuration lists. A static program cannot: the C library would have to load
// those sources' modules into it, and they crash there (modules that use thread-local storage,
// such as systemd's). Such a program reads the local user file itself and, for users it does not
// list, asks getent(1), a dynamically linked program that consults the same sources.

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

namespace PalavoxAPI {

// What is read of a user's entry.
struct UserEntry {
    std::string name;
    std::string home;
    bool operator==(const UserEntry&) const = default;
};

// The current user's home directory as the user database reports it (else $HOME, for users it
// does not know), without a trailing "/".
std::string currentUserHomeDirectory();

// The entry of `uid`; nullopt when no source knows the user.
std::optional<UserEntry> userDatabaseEntry(uid_t uid);

// The home directory of `uid`; nullopt when no source knows the user.
std::optional<std::string> userDatabaseHome(uid_t uid);

// True when this process was started by the dynamic loader, so the C library can load
// name-service modules.
bool canLoadNameServiceModules();

// The first entry for `uid` in a stream of passwd(5) lines; malformed lines are skipped.
std::optional<UserEntry> entryInPasswdStream(std::FILE* stream, uid_t uid);

// The same for a passwd(5) file; nullopt too when it cannot be read.
std::optional<UserEntry> entryInPasswdFile(const char* path, uid_t uid);

// The entry that `program passwd <uid>` (getent, found on PATH) prints; nullopt when it cannot be
// started, fails, or prints no entry for `uid`.
std::optional<UserEntry> entryFromGetent(uid_t uid, const char* program = "getent");

}  // namespace PalavoxAPI
