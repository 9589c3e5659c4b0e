// SPDX-License-Identifier: Apache-2.0
#pragma once
// Identifiers and timestamps in the forms the application uses.

#include <chrono>
#include <string>

namespace standin {

// A random version-4 UUID in upper case, like the ones the application hands out.
std::string newUUID();

// "2025-05-12T09:30:00Z": an internet date-time in UTC without fractional seconds.
std::string isoTimestamp(std::chrono::system_clock::time_point when);
std::string isoNow();

}  // namespace standin
