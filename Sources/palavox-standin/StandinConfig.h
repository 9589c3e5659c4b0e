// SPDX-License-Identifier: Apache-2.0
#pragma once
// Settings of the stand-in, read from the environment through the one table of settings().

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

// One setting read from the environment: its variable, its line in the usage text, and how a value
// goes into the config.
struct Setting {
    // Nothing when the value is taken, else the message that refuses it, naming the variable.
    using Parse = std::function<std::optional<std::string>(const char* name, const std::string& value, Config& config)>;

    const char* name;
    const char* placeholder;  // after "=" in the usage text
    std::string help;         // each line after the first ("\n") is indented to the help column
    Parse parse;
};

// Every setting, in the order of the usage text, which is also the order they are read in.
const std::vector<Setting>& settings();

// The usage text's lines for every setting.
std::string settingsUsage();

using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> processEnvironment(const char* name);

// The socket path without an override: home folder, container data folder, file name, as palavox
// resolves it.
std::string defaultSocketPath();

// A config, or a message naming the bad variable.
std::variant<Config, std::string> configFromEnvironment(const Environment& environment);

}  // namespace standin
