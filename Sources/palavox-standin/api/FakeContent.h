// SPDX-License-Identifier: Apache-2.0
#pragma once
// Deterministic stand-in results: the same input always gives the same transcript or summary,
// so tests can compare them.

#include "api/Store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct TimedLine {
    std::int64_t start = 0;  // milliseconds
    std::int64_t end = 0;
    std::string text;
    std::optional<std::string> speaker;
};

// A transcript of three to six lines chosen by the name and a number (file size, duration); the
// first line names the source.
std::vector<TimedLine> fakeTranscript(const std::string& sourceName, std::uint64_t seed);

// The lines joined by single spaces.
std::string plainText(const std::vector<TimedLine>& lines);

// A summary of a recording's transcript following a prompt (title or custom text).
std::string fakeSummary(const Recording& recording, const std::string& instruction,
                        const std::optional<std::string>& language);

}  // namespace standin
