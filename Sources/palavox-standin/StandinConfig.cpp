// SPDX-License-Identifier: Apache-2.0
#include "StandinConfig.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "PalavoxAPIClient/SocketLocation.h"

namespace standin {

namespace {

// Splits on commas, trims spaces and tabs from each piece and drops pieces left empty. Example: "
// a, ,b," gives {"a","b"}, and "" gives an empty list.
std::vector<std::string> commaList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    // The <= makes the loop visit the empty text after a trailing comma; the npos break is what
    // ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        item.erase(0, item.find_first_not_of(" \t"));
        // For an all-blank piece the first erase has already emptied it, and npos + 1 wraps to 0,
        // so this erase leaves it empty.
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Accepts only a full run of decimal digits that fits in 64 bits. For an unsigned target
// from_chars rejects a sign, leading blanks and overflow, and the end check rejects trailing text.
// Example: "250" gives 250, while "250ms", " 250" and "" give nullopt.
std::optional<std::uint64_t> wholeNumber(const std::string& text) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Far more than any test polls, and small enough that a job's ticks times the polls never overflow.
constexpr std::uint64_t maxJobPolls = 1'000'000;

using Refusal = std::optional<std::string>;

// A number of milliseconds up to a day.
Setting::Parse milliseconds(std::chrono::milliseconds Config::*target) {
    return [target](const char* name, const std::string& text, Config& config) -> Refusal {
        auto value = wholeNumber(text);
        // The bound is 24 * 3600 * 1000 = 86,400,000, so "86400000" is accepted and "86400001"
        // gets the same message as text that is not a number.
        if (!value || *value > 24ull * 3600 * 1000) {
            return std::string(name) + " must be a number of milliseconds, not \"" + text + "\"";
        }
        config.*target = std::chrono::milliseconds(*value);
        return std::nullopt;
    };
}

// A whole number of `what` (requests, bytes), without bound.
Setting::Parse count(std::uint64_t Config::*target, const char* what) {
    // Any value that fits in uint64_t is taken, including 0.
    return [target, what](const char* name, const std::string& text, Config& config) -> Refusal {
        auto value = wholeNumber(text);
        if (!value) return std::string(name) + " must be a number of " + what + ", not \"" + text + "\"";
        config.*target = *value;
        return std::nullopt;
    };
}

Setting::Parse verbatim(std::string Config::*target) {
    // The text is stored as given, even when empty, so an empty PALAVOX_STANDIN_API_VERSION
    // reports an empty version rather than the default.
    return [target](const char*, const std::string& value, Config& config) -> Refusal {
        config.*target = value;
        return std::nullopt;
    };
}

// An empty value leaves the default.
Setting::Parse textUnlessEmpty(std::optional<std::string> Config::*target) {
    return [target](const char*, const std::string& value, Config& config) -> Refusal {
        if (!value.empty()) config.*target = value;
        return std::nullopt;
    };
}

}  // namespace

// The list is a function-local static built once on first call, so the returned reference stays
// valid for the whole run.
const std::vector<std::string>& allFeatureKeys() {
    static const std::vector<std::string> keys{"url_transcription", "transcribe_existing", "summaries", "sends",
                                               "prompts",           "replacements",        "rename",    "deletes"};
    return keys;
}

bool Config::hasFeature(const std::string& key) const {
    // A reset list (PALAVOX_STANDIN_FEATURES=-) answers false for every key, the same as an empty
    // list.
    return features && std::find(features->begin(), features->end(), key) != features->end();
}

// An unset variable gives nullopt, while a variable set to nothing gives an empty string, which
// several settings handle differently from unset.
std::optional<std::string> processEnvironment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

std::string defaultSocketPath() {
    // Resolved as palavox resolves it, so that both find the same file. A path too long is refused
    // when the socket is opened.
    auto resolved = PalavoxAPI::resolveSocketPath({});
    if (auto* path = std::get_if<std::string>(&resolved)) return *path;
    return std::get<PalavoxAPI::ClientError>(resolved).text();
}

// Both statics are built on first call. defaults is a plain Config used only to put default values
// into help texts, so those texts follow Config's initialisers. The table order is the order in
// which settings are applied and listed.
const std::vector<Setting>& settings() {
    static const Config defaults;
    static const std::vector<Setting> table{
        // No longer than palavox accepts: a socket it could not reach would serve nobody.
        {"PALAVOX_SOCKET", "<path>", "socket to serve on; its folder is created with mode 0700",
         [](const char* name, const std::string& path, Config& config) -> Refusal {
             // Unlike the fixture and busy settings, an empty socket path is refused rather than
             // ignored.
             if (path.empty()) return std::string(name) + " must be a socket path, not \"\"";
             // Both the limit and the message come from palavox's own socket code, so the two
             // programs agree on what is too long.
             if (path.size() > PalavoxAPI::maxSocketPathLength) return PalavoxAPI::socketPathTooLongMessage(path);
             config.socketPath = path;
             return std::nullopt;
         }},
        // A file that cannot be read or is not a valid library stops the start (exit 1).
        {"PALAVOX_STANDIN_FIXTURE", "<file>",
         "start from this library instead of the demo library built into\n"
         "the program: JSON laid out the same way",
         textUnlessEmpty(&Config::fixturePath)},
        {"PALAVOX_STANDIN_JOB_MS", "<ms>",
         "time a job takes from start to done (default " + std::to_string(defaults.jobDuration.count()) +
             "; 0: at once)",
         milliseconds(&Config::jobDuration)},
        // Each poll moves the job on, so tests see every state on any machine.
        {"PALAVOX_STANDIN_JOB_POLLS", "<n>", "a job takes n polls of its status instead, whatever the time",
         [](const char* name, const std::string& text, Config& config) -> Refusal {
             auto value = wholeNumber(text);
             // The accepted range is 1 to maxJobPolls; "0", "1000001" and non-numbers all get the
             // same message.
             if (!value || *value == 0 || *value > maxJobPolls) {
                 return std::string(name) + " must be a number of polls from 1 to " + std::to_string(maxJobPolls) +
                        ", not \"" + text + "\"";
             }
             config.jobPolls = *value;
             return std::nullopt;
         }},
        {"PALAVOX_STANDIN_NOT_READY_MS", "<ms>", "answer 503 not_ready to every request for this long after start",
         milliseconds(&Config::notReadyFor)},
        // With both set, a request is refused when either says so.
        {"PALAVOX_STANDIN_NOT_READY_REQUESTS", "<n>", "answer 503 not_ready to the first n API requests",
         count(&Config::notReadyRequests, "requests")},
        {"PALAVOX_STANDIN_API_VERSION", "<text>", "reported API version (default " + defaults.apiVersion + ")",
         verbatim(&Config::apiVersion)},
        {"PALAVOX_STANDIN_APP_VERSION", "<text>", "reported application version (default " + defaults.appVersion + ")",
         verbatim(&Config::appVersion)},
        {"PALAVOX_STANDIN_FEATURES", "<a,b,...>",
         "reported feature keys (default: all); empty for none, \"-\" to\n"
         "leave the list out; endpoints of unreported features answer 404",
         [](const char*, const std::string& text, Config& config) -> Refusal {
             // There are three cases: "-" empties the optional so no list is reported, "" gives an
             // empty list, and anything else gives its trimmed non-empty items. Duplicates are
             // kept as written.
             if (text == "-") {
                 config.features.reset();
             } else {
                 config.features = commaList(text);
             }
             return std::nullopt;
         }},
        {"PALAVOX_STANDIN_FAIL_JOBS", "<kinds>", "transcription, summary and/or send jobs end failed",
         [](const char* name, const std::string& text, Config& config) -> Refusal {
             // Each kind is checked as it is read, and the first unknown kind refuses the whole
             // value. Kinds inserted before it stay in config, which is then discarded along with
             // the refusal. An empty value adds nothing.
             for (const auto& kind : commaList(text)) {
                 if (kind != "transcription" && kind != "summary" && kind != "send") {
                     return std::string(name) + " takes transcription, summary and send, not \"" + kind + "\"";
                 }
                 config.failingJobKinds.insert(kind);
             }
             return std::nullopt;
         }},
        {"PALAVOX_STANDIN_BUSY", "<code>",
         "refuse job starts with 409 and this code (busy, recording_active,\n"
         "in_progress, already_sending, ...)",
         textUnlessEmpty(&Config::busyCode)},
        {"PALAVOX_STANDIN_NO_DOWNLOADER", "1", "web-page URLs answer 409 downloader_unavailable",
         [](const char*, const std::string& text, Config& config) -> Refusal {
             // Any value other than empty or "0" turns the downloader off, so "1", "yes" and
             // "true" all do.
             config.downloaderInstalled = text.empty() || text == "0";
             return std::nullopt;
         }},
        // Larger uploads get 413; uploads stream through and are never held in memory.
        {"PALAVOX_STANDIN_MAX_UPLOAD", "<bytes>",
         "largest accepted upload (default " + std::to_string(defaults.maxUploadBytes >> 30) +
             " GiB); uploads are streamed",
         count(&Config::maxUploadBytes, "bytes")},
        {"PALAVOX_STANDIN_IDLE_MS", "<ms>",
         "drop clients that send nothing for this long (default " + std::to_string(defaults.idleTimeout.count()) + ")",
         [](const char* name, const std::string& text, Config& config) -> Refusal {
             // The milliseconds parser is reused for the range 0 to one day, then a lower bound of
             // 1 is added. "0" is stored before it is refused, but the refusal discards the whole
             // Config.
             if (auto refusal = milliseconds(&Config::idleTimeout)(name, text, config)) return refusal;
             if (config.idleTimeout.count() == 0) return std::string(name) + " must be at least 1";
             return std::nullopt;
         }},
    };
    return table;
}

// Each setting is laid out as "NAME=placeholder" padded to column 39, followed by its help text.
// Example: "  PALAVOX_STANDIN_JOB_MS=<ms>" is 29 characters and gets 10 spaces, while "
// PALAVOX_STANDIN_NOT_READY_REQUESTS=<n>" is 40 characters, so its help starts on the next line.
std::string settingsUsage() {
    constexpr std::size_t helpColumn = 39;
    const std::string indent(helpColumn, ' ');
    std::string usage;
    for (const auto& setting : settings()) {
        const std::string lead = std::string("  ") + setting.name + "=" + setting.placeholder;
        // A lead too wide for the column puts the help on a line of its own.
        usage += lead + (lead.size() < helpColumn ? std::string(helpColumn - lead.size(), ' ') : "\n" + indent);
        // Each newline inside a help text is followed by the indent, so continuation lines line up
        // under the help column.
        for (char c : setting.help) {
            usage += c;
            if (c == '\n') usage += indent;
        }
        usage += '\n';
    }
    return usage;
}

// Starts from Config's defaults plus the resolved socket path, then applies each setting, in table
// order, whose variable the environment reports. The first refusal becomes the whole result, so no
// partial Config is returned. Empty values are still parsed: PALAVOX_STANDIN_JOB_MS= is refused
// because wholeNumber rejects empty text.
std::variant<Config, std::string> configFromEnvironment(const Environment& environment) {
    Config config;
    config.socketPath = defaultSocketPath();
    for (const auto& setting : settings()) {
        if (auto value = environment(setting.name)) {
            if (auto refusal = setting.parse(setting.name, *value, config)) return *refusal;
        }
    }
    return config;
}

}  // namespace standin
