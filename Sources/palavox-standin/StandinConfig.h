// SPDX-License-Identifier: Apache-2.0
#pragma once
// Settings of the stand-in, all read from the environment (see the list in main.cpp).

#include "PalavoxVersion.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace standin {

// The feature keys a current application reports.
const std::vector<std::string>& allFeatureKeys();

struct Config {
    std::string socketPath;
    std::chrono::milliseconds jobDuration{1500};
    std::uint64_t jobPolls = 0;  // above 0: a job takes this many status polls, and jobDuration is unused
    std::chrono::milliseconds notReadyFor{0};
    std::uint64_t notReadyRequests = 0;  // the first this many API requests are answered 503
    std::chrono::milliseconds idleTimeout{10'000};
    std::string apiVersion = "v1";
    std::string appVersion = std::string(palavoxVersion);
    std::optional<std::vector<std::string>> features = allFeatureKeys();  // none: the key is left out
    std::set<std::string> failingJobKinds;                                // "transcription", "summary", "send"
    std::optional<std::string> busyCode;  // every job start is refused with 409 and this code
    bool downloaderInstalled = true;
    std::uint64_t maxUploadBytes = 16ull << 30;
    std::optional<std::string> fixturePath;  // none: the built-in demo library
    // Finished jobs remembered of each kind, the most recent ones: far more than any client polls
    // at once, and a bound on a long-running stand-in's memory. Not a setting; tests lower it.
    std::size_t keptFinishedJobs = 4096;

    bool hasFeature(const std::string& key) const;
};

using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> processEnvironment(const char* name);

// The socket path without an override: home folder, container data folder, file name.
std::string defaultSocketPath();

// A config, or a message naming the bad variable.
std::variant<Config, std::string> configFromEnvironment(const Environment& environment);

}  // namespace standin
