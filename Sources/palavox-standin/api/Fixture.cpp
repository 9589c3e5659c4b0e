// SPDX-License-Identifier: Apache-2.0
#include "api/Fixture.h"

#include "PosixIO/PosixIO.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <type_traits>
#include <vector>

namespace standin {

namespace {

using nlohmann::json;

// Far above any demo library; keeps a wrong path (a disk image, say) from filling memory.
constexpr std::size_t maxFixtureBytes = 64 << 20;

// Every fixture problem goes through here, giving messages of the form "place: problem".
[[noreturn]] void fail(const std::string& where, const std::string& problem) {
    throw FixtureError(where + ": " + problem);
}

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// One JSON object of the fixture: typed reads of its keys, each failure naming its place. A
// null value counts as absent. finish() refuses keys that were never read, so that a misspelt
// optional key is reported rather than silently ignored.
class Object {
  public:
    // Keeps a reference to the JSON value, so the document must outlive the Object; an empty place
    // stands for the top level.
    Object(const json& value, std::string where) : value_(value), where_(std::move(where)) {
        if (!value_.is_object())
            fail(where_.empty() ? "top level" : where_, "expected an object, found " + kind(value_));
    }

    // Builds the dotted place of a key, for example "aiModels.active"; keys of the top level get
    // no prefix.
    std::string at(const std::string& key) const { return where_.empty() ? key : where_ + "." + key; }

    // Records the key as read even when it is absent or null, so that finish() accepts an explicit
    // null for an optional key.
    const json* find(const char* key) {
        read_.insert(key);
        auto it = value_.find(key);
        return it == value_.end() || it->is_null() ? nullptr : &*it;
    }

    const json& need(const char* key) {
        const json* value = find(key);
        if (!value) fail(at(key), "is required");
        return *value;
    }

    std::optional<std::string> optionalText(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (!value->is_string()) fail(at(key), "expected a string, found " + kind(*value));
        return value->get<std::string>();
    }

    // Calling need() first makes a missing key fail with "is required" before the optional is
    // dereferenced.
    std::string text(const char* key) {
        need(key);
        return *optionalText(key);
    }

    // A non-empty text, for identifiers.
    std::string id(const char* key = "id") {
        std::string value = text(key);
        if (value.empty()) fail(at(key), "must not be empty");
        return value;
    }

    bool flag(const char* key) {
        const json& value = need(key);
        if (!value.is_boolean()) fail(at(key), "expected true or false, found " + kind(value));
        return value.get<bool>();
    }

    // Accepts any JSON number, integer or floating, and returns it as a double.
    double number(const char* key) {
        const json& value = need(key);
        if (!value.is_number()) fail(at(key), "expected a number, found " + kind(value));
        return value.get<double>();
    }

    // Accepts signed integers, unsigned ones up to the int64 maximum, and floating values with no
    // fraction below 9.2e18 in magnitude, which keeps the cast within range; 1500.0 gives 1500,
    // while 1500.5 fails and its value is shown through dump().
    std::optional<std::int64_t> optionalWhole(const char* key) {
        const json* value = find(key);
        if (!value) return std::nullopt;
        if (value->is_number_integer() &&
            !(value->is_number_unsigned() && value->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
            return value->get<std::int64_t>();
        }
        if (value->is_number_float()) {
            const double number = value->get<double>();
            if (std::trunc(number) == number && std::fabs(number) < 9.2e18) return static_cast<std::int64_t>(number);
        }
        // fail() does not return, so no value is needed after it.
        fail(at(key), "expected a whole number, found " + (value->is_number() ? value->dump() : kind(*value)));
    }

    const json* optionalList(const char* key) {
        const json* value = find(key);
        if (value && !value->is_array()) fail(at(key), "expected an array, found " + kind(*value));
        return value;
    }

    const json& list(const char* key) {
        need(key);
        return *optionalList(key);
    }

    // Only keys that some accessor asked for count as read; any other key present fails with
    // "unknown key".
    void finish() const {
        for (auto it = value_.begin(); it != value_.end(); ++it) {
            if (!read_.count(it.key())) fail(at(it.key()), "unknown key");
        }
    }

  private:
    // Uses the library's type names, such as "string", "array" or "null", in messages.
    static std::string kind(const json& value) { return value.type_name(); }

    const json& value_;
    std::string where_;
    std::set<std::string, std::less<>> read_;
};

// Gives the place of a list element, such as "recordings[1]".
std::string element(const std::string& listPlace, std::size_t index) {
    return listPlace + "[" + std::to_string(index) + "]";
}

// Records that ids are unique within one list.
class IdSet {
  public:
    // insert() reports false when the id is already present, so the second occurrence is the one
    // named.
    void add(const std::string& id, const std::string& where) {
        if (!ids_.insert(id).second) fail(where + ".id", "duplicate id " + inQuotes(id));
    }

  private:
    std::set<std::string> ids_;
};

// Calls `read(object, place)` for each element of the list under `key`.
template <typename Read>
void eachElement(Object& parent, const char* key, const json* list, Read read) {
    // A null list pointer, meaning that an optional list is absent, is read as having no elements.
    if (!list) return;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const std::string place = element(parent.at(key), i);
        // The constructor fails if the element is not an object.
        Object object((*list)[i], place);
        read(object, place);
        // Unknown keys of an element are reported only after its known keys have been checked.
        object.finish();
    }
}

// Reads the list under `key`, one record per element: the element's id, unique within the list,
// is read and checked first, then `read(object, id)` makes the record.
template <typename Read>
auto readRecords(Object& parent, const char* key, const json* list, Read read) {
    // The record type is whatever `read` returns when called with an Object and an id.
    std::vector<std::invoke_result_t<Read, Object&, std::string>> records;
    IdSet ids;
    eachElement(parent, key, list, [&](Object& o, const std::string& place) {
        // The id is read and checked for repeats before `read` runs, so a duplicate id is reported
        // ahead of other faults in the same element.
        std::string id = o.id();
        ids.add(id, place);
        records.push_back(read(o, std::move(id)));
    });
    return records;
}

template <typename Record>
bool hasId(const std::vector<Record>& records, const std::string& id) {
    return std::any_of(records.begin(), records.end(), [&](const Record& record) { return record.id == id; });
}

// A section of models: the list under "models", read with `read` as readRecords does, and the
// optional "active" id, which must name one of them (left empty when absent).
template <typename Read>
auto readModels(Object& root, const char* key, std::string& activeId, Read read) {
    // Places inside the section start with its key, for example "aiModels.models[0].name".
    Object section(root.need(key), key);
    auto models = readRecords(section, "models", &section.list("models"), read);
    // "active" is checked only after all models have been read, so it may name any of them.
    if (auto active = section.optionalText("active")) {
        if (!hasId(models, *active)) fail(section.at("active"), "no model has the id " + inQuotes(*active));
        activeId = *active;
    }
    section.finish();
    return models;
}

VoiceModel readVoiceModel(Object& o, std::string id) {
    return VoiceModel{.id = std::move(id),
                      .name = o.text("name"),
                      .provider = o.text("provider"),
                      .isDownloaded = o.flag("isDownloaded"),
                      .isCloud = o.flag("isCloud")};
}

LLMConfiguration readLLMConfiguration(Object& o, std::string id) {
    return LLMConfiguration{.id = std::move(id),
                            .provider = o.text("provider"),
                            .name = o.text("name"),
                            .modelId = o.optionalText("modelId"),
                            .isLocal = o.flag("isLocal"),
                            .isAvailable = o.flag("isAvailable")};
}

Recording readRecording(Object& o) {
    Recording recording;
    recording.id = o.id();
    recording.name = o.text("name");
    recording.category = o.text("category");
    recording.date = o.text("date");
    recording.modified = o.text("modified");
    // The duration stays empty when absent; a transcription later fills it from its last line.
    recording.durationMs = o.optionalWhole("duration");
    recording.isTranscribed = o.flag("isTranscribed");
    // An absent language or voice model becomes an empty string, not a missing value.
    recording.language = o.optionalText("language").value_or("");
    recording.voiceModel = o.optionalText("voiceModel").value_or("");

    // Speaker ids only need to be unique within this recording.
    IdSet speakerIds;
    eachElement(o, "speakers", o.optionalList("speakers"), [&](Object& s, const std::string& speakerPlace) {
        Speaker speaker{s.id(), s.text("name")};
        speakerIds.add(speaker.id, speakerPlace);
        recording.speakers.push_back(std::move(speaker));
    });
    // Segments are read after the speakers, so that a segment's speaker id can be resolved against
    // them.
    recording.segments = readRecords(o, "segments", o.optionalList("segments"), [&](Object& s, std::string segmentId) {
        Segment segment;
        segment.id = std::move(segmentId);
        segment.start = s.number("start");
        segment.end = s.number("end");
        segment.text = s.text("text");
        if (auto speakerId = s.optionalText("speaker")) {
            for (const auto& speaker : recording.speakers) {
                // Copies the matching speaker into the segment; speaker ids are unique, so at most
                // one matches.
                if (speaker.id == *speakerId) segment.speaker = speaker;
            }
            if (!segment.speaker)
                fail(s.at("speaker"), "no speaker of this recording has the id " + inQuotes(*speakerId));
        }
        segment.label = s.optionalText("label");
        segment.comment = s.optionalText("comment");
        return segment;
    });
    return recording;
}

// Recordings must be read before summaries, because each summary's transcriptionId is checked
// against store.recordings.
Store readStore(const json& document) {
    Store store;
    Object root(document, "");
    store.voiceModels = readModels(root, "transcriptionModels", store.activeVoiceModelId, readVoiceModel);
    store.llmConfigurations = readModels(root, "aiModels", store.activeLLMId, readLLMConfiguration);

    // Unlike the other lists, a recording's id is checked for repeats once the whole recording is read.
    IdSet recordingIds;
    // The id check happens after readRecording, so a fault inside a recording is reported ahead of
    // a repeated id.
    eachElement(root, "recordings", &root.list("recordings"), [&](Object& o, const std::string& place) {
        Recording recording = readRecording(o);
        recordingIds.add(recording.id, place);
        store.recordings.push_back(std::move(recording));
    });

    store.summaries = readRecords(root, "summaries", &root.list("summaries"), [&](Object& o, std::string id) {
        Summary summary{.id = std::move(id), .recordingId = o.text("transcriptionId")};
        if (!hasId(store.recordings, summary.recordingId)) {
            fail(o.at("transcriptionId"), "no recording has the id " + inQuotes(summary.recordingId));
        }
        summary.createdAt = o.text("createdAt");
        summary.promptTitle = o.optionalText("promptTitle");
        summary.model = o.optionalText("model");
        summary.text = o.text("text");
        return summary;
    });

    store.destinations = readRecords(root, "destinations", &root.list("destinations"), [](Object& o, std::string id) {
        return Destination{
            .id = std::move(id), .kind = o.text("kind"), .name = o.text("name"), .detail = o.optionalText("detail")};
    });

    store.prompts = readRecords(root, "prompts", &root.list("prompts"), [](Object& o, std::string id) {
        Prompt prompt{.id = std::move(id), .title = o.text("title"), .body = o.text("body"), .scope = o.text("scope")};
        if (prompt.scope != "summarization" && prompt.scope != "dictation") {
            fail(o.at("scope"), "expected \"summarization\" or \"dictation\", found " + inQuotes(prompt.scope));
        }
        prompt.isBuiltIn = o.flag("isBuiltIn");
        prompt.icon = o.optionalText("icon");
        prompt.iconColor = o.optionalText("iconColor");
        return prompt;
    });

    Object replacements(root.need("replacements"), "replacements");
    store.replacementsCaseSensitive = replacements.flag("caseSensitive");
    store.replacements = readRecords(replacements, "items", &replacements.list("items"), [](Object& o, std::string id) {
        return Replacement{.id = std::move(id), .original = o.text("original"), .replacement = o.text("replacement")};
    });
    replacements.finish();

    // Runs last, so an unknown top-level key is reported only once every known section is valid.
    root.finish();
    return store;
}

std::string readWholeFile(const std::string& path) {
    auto problem = [&](const std::string& what) {
        return FixtureError("cannot read fixture " + inQuotes(path) + ": " + what);
    };
    // A failed open reports the system's message for errno.
    const PalavoxAPI::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw problem(std::strerror(errno));
    struct stat info {};
    // Refuses directories, devices and pipes before any read is attempted.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw problem("not a regular file");
    std::optional<std::string> content = PalavoxAPI::readToEnd(file.get(), maxFixtureBytes);
    // readToEnd gives no value both for errors and for hitting the limit; EFBIG marks the limit,
    // which is reported as "larger than 64 MiB".
    if (!content && errno == EFBIG) throw problem("larger than " + std::to_string(maxFixtureBytes >> 20) + " MiB");
    if (!content) throw problem(std::strerror(errno));
    return std::move(*content);
}

}  // namespace

Store storeFromFixture(std::string_view text) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without its tag.
        std::string message = error.what();
        // The tag is removed only when the message starts with the library's exception prefix and
        // contains "] "; any other message is kept whole.
        if (auto tagEnd = message.find("] ");
            message.rfind("[json.exception.", 0) == 0 && tagEnd != std::string::npos) {
            message.erase(0, tagEnd + 2);
        }
        throw FixtureError("not JSON: " + message);
    }
    return readStore(document);
}

Store loadLibrary(const std::optional<std::string>& path) {
    // Errors from reading the file are thrown outside the try block and already name the path, so
    // they are not wrapped again.
    const std::string text = path ? readWholeFile(*path) : std::string(builtInFixture());
    try {
        return storeFromFixture(text);
    } catch (const FixtureError& error) {
        // Wraps the message with its source, for example: fixture "lib.json": recordings[1].id:
        // duplicate id "r1".
        throw FixtureError((path ? "fixture " + inQuotes(*path) : std::string("built-in fixture")) + ": " +
                           error.what());
    }
}

}  // namespace standin
