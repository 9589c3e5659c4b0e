// SPDX-License-Identifier: Apache-2.0
#include "support/Ids.h"

#include <cstdio>
#include <ctime>
#include <random>

namespace standin {

std::string newUUID() {
    // Seeded once from random_device on the first call; later calls continue the same sequence.
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    // Clears bits 12 to 15 and sets them to 4, so the third group always starts with 4.
    high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, A or B.
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;    // RFC 4122 variant
    // 36 characters in 8-4-4-4-12 hex groups, plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

std::string isoTimestamp(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // Broken down in UTC, which is why the format ends in a literal Z.
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string isoNow() { return isoTimestamp(std::chrono::system_clock::now()); }

}  // namespace standin
