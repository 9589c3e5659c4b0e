// SPDX-License-Identifier: Apache-2.0
#include "StandinConfig.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "PosixIO/UserDatabase.h"

namespace standin {

namespace {

std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

std::optional<std::uint64_t> wholeNumber(const std::string& text) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Far more than any test polls, and small enough that a job's ticks times the polls never overflow.
constexpr std::uint64_t maxJobPolls = 1'000'000;

}  // namespace

const std::vector<std::string>& allFeatureKeys() {
    static const std::vector<std::string> keys{"url_transcription", "transcribe_existing", "summaries", "sends",
                                               "prompts",           "replacements",        "rename",    "deletes"};
    return keys;
}

bool Config::hasFeature(const std::string& key) const {
    return features && std::find(features->begin(), features->end(), key) != features->end();
}

std::optional<std::string> processEnvironment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

std::string defaultSocketPath() {
    return PalavoxAPI::currentUserHomeDirectory() + "/Library/Containers/ltd.orvane.Lumenquill/Data/" +
           "palavox-api.sock";
}

std::variant<Config, std::string> configFromEnvironment(const Environment& environment) {
    Config config;
    config.socketPath = environment("PALAVOX_SOCKET").value_or(defaultSocketPath());

    struct Duration {
        const char* name;
        std::chrono::milliseconds* target;
    };
    for (Duration d : {Duration{"PALAVOX_STANDIN_JOB_MS", &config.jobDuration},
                       Duration{"PALAVOX_STANDIN_NOT_READY_MS", &config.notReadyFor},
                       Duration{"PALAVOX_STANDIN_IDLE_MS", &config.idleTimeout}}) {
        if (auto text = environment(d.name)) {
            auto value = wholeNumber(*text);
            if (!value || *value > 24ull * 3600 * 1000) {
                return std::string(d.name) + " must be a number of milliseconds, not \"" + *text + "\"";
            }
            *d.target = std::chrono::milliseconds(*value);
        }
    }
    if (auto text = environment("PALAVOX_STANDIN_NOT_READY_REQUESTS")) {
        auto value = wholeNumber(*text);
        if (!value) return "PALAVOX_STANDIN_NOT_READY_REQUESTS must be a number of requests, not \"" + *text + "\"";
        config.notReadyRequests = *value;
    }
    if (auto text = environment("PALAVOX_STANDIN_JOB_POLLS")) {
        auto value = wholeNumber(*text);
        if (!value || *value == 0 || *value > maxJobPolls) {
            return "PALAVOX_STANDIN_JOB_POLLS must be a number of polls from 1 to " + std::to_string(maxJobPolls) +
                   ", not \"" + *text + "\"";
        }
        config.jobPolls = *value;
    }
    if (config.idleTimeout.count() == 0) return std::string("PALAVOX_STANDIN_IDLE_MS must be at least 1");

    if (auto text = environment("PALAVOX_STANDIN_API_VERSION")) config.apiVersion = *text;
    if (auto text = environment("PALAVOX_STANDIN_APP_VERSION")) config.appVersion = *text;
    if (auto text = environment("PALAVOX_STANDIN_FEATURES")) {
        if (*text == "-") {
            config.features.reset();
        } else {
            config.features = commaList(*text);
        }
    }
    if (auto text = environment("PALAVOX_STANDIN_FAIL_JOBS")) {
        for (const auto& kind : commaList(*text)) {
            if (kind != "transcription" && kind != "summary" && kind != "send") {
                return "PALAVOX_STANDIN_FAIL_JOBS takes transcription, summary and send, not \"" + kind + "\"";
            }
            config.failingJobKinds.insert(kind);
        }
    }
    if (auto text = environment("PALAVOX_STANDIN_BUSY"); text && !text->empty()) config.busyCode = *text;
    if (auto text = environment("PALAVOX_STANDIN_NO_DOWNLOADER")) {
        config.downloaderInstalled = text->empty() || *text == "0";
    }
    if (auto text = environment("PALAVOX_STANDIN_MAX_UPLOAD")) {
        auto value = wholeNumber(*text);
        if (!value) return "PALAVOX_STANDIN_MAX_UPLOAD must be a number of bytes, not \"" + *text + "\"";
        config.maxUploadBytes = *value;
    }
    if (auto text = environment("PALAVOX_STANDIN_FIXTURE"); text && !text->empty()) config.fixturePath = *text;
    return config;
}

}  // namespace standin
