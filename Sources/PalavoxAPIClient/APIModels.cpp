#include "PalavoxAPIClient/APIModels.h"

#include "PalavoxAPIClient/SocketLocation.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace PalavoxAPI {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------------
// Decoding. Each reader takes the value and its path inside the reply ("segments[1].text"), so
// that a failure can say exactly where it happened.

std::string location(const std::string& path) {
    return path.empty() ? "at the top level" : "at \"" + path + "\"";
}

std::string describeFound(const json& value) {
    if (value.is_number()) return "number " + value.dump();
    return value.type_name();
}

[[noreturn]] void typeMismatch(const json& value, const std::string& path, const std::string& expected) {
    throw DecodingError("type mismatch " + location(path) + ": expected " + expected + ", found " +
                        describeFound(value));
}

std::string childPath(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

std::string elementPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

void read(const json& value, const std::string& path, std::string& out);
void read(const json& value, const std::string& path, bool& out);
void read(const json& value, const std::string& path, std::int64_t& out);
void read(const json& value, const std::string& path, double& out);
template <typename T>
void read(const json& value, const std::string& path, std::vector<T>& out);
void read(const json& value, const std::string& path, VoiceModelRef& out);
void read(const json& value, const std::string& path, IntelligenceModelRef& out);
void read(const json& value, const std::string& path, Status& out);
void read(const json& value, const std::string& path, APIErrorEnvelope& out);
void read(const json& value, const std::string& path, VoiceModel& out);
void read(const json& value, const std::string& path, IntelligenceModel& out);
void read(const json& value, const std::string& path, TranscriptionSummaryRow& out);
void read(const json& value, const std::string& path, Destination& out);
void read(const json& value, const std::string& path, DestinationList& out);
void read(const json& value, const std::string& path, SendJobStatus& out);
void read(const json& value, const std::string& path, Speaker& out);
void read(const json& value, const std::string& path, Segment& out);
void read(const json& value, const std::string& path, TranscriptionDetail& out);
void read(const json& value, const std::string& path, JobAccepted& out);
void read(const json& value, const std::string& path, JobSegment& out);
void read(const json& value, const std::string& path, JobStatus& out);
void read(const json& value, const std::string& path, SummaryJobStatus& out);
void read(const json& value, const std::string& path, SummaryEntry& out);
void read(const json& value, const std::string& path, Prompt& out);
void read(const json& value, const std::string& path, Replacement& out);
void read(const json& value, const std::string& path, ReplacementList& out);

void read(const json& value, const std::string& path, std::string& out) {
    if (!value.is_string()) typeMismatch(value, path, "string");
    out = value.get_ref<const std::string&>();
}

void read(const json& value, const std::string& path, bool& out) {
    if (!value.is_boolean()) typeMismatch(value, path, "boolean");
    out = value.get<bool>();
}

// An integer is any number with an integral value in the signed 64-bit range, however it is
// written (3, 3.0 and 1e3 all pass), as the value is what counts, not its spelling.
void read(const json& value, const std::string& path, std::int64_t& out) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            typeMismatch(value, path, "integer within the signed 64-bit range");
        }
        out = static_cast<std::int64_t>(u);
        return;
    }
    if (value.is_number_integer()) {
        out = value.get<std::int64_t>();
        return;
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) typeMismatch(value, path, "integer");
        // 2^63 is exactly representable; every double below it in magnitude converts exactly.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            typeMismatch(value, path, "integer within the signed 64-bit range");
        }
        out = static_cast<std::int64_t>(d);
        return;
    }
    typeMismatch(value, path, "integer");
}

void read(const json& value, const std::string& path, double& out) {
    if (!value.is_number()) typeMismatch(value, path, "number");
    out = value.get<double>();
}

template <typename T>
void read(const json& value, const std::string& path, std::vector<T>& out) {
    if (!value.is_array()) typeMismatch(value, path, "array");
    out.clear();
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        T element{};
        read(value[i], elementPath(path, i), element);
        out.push_back(std::move(element));
    }
}

// The fields of one JSON object.
class Fields {
public:
    Fields(const json& value, const std::string& path) : object_(value), path_(path) {
        if (!value.is_object()) typeMismatch(value, path, "object");
    }

    template <typename T>
    void required(const char* key, T& out) {
        std::string path = childPath(path_, key);
        auto it = object_.find(key);
        if (it == object_.end()) throw DecodingError("missing required key " + location(path));
        if (it->is_null()) throw DecodingError("null value for required key " + location(path));
        read(*it, path, out);
    }

    template <typename T>
    void optional(const char* key, std::optional<T>& out) {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            out.reset();
            return;
        }
        T value{};
        read(*it, childPath(path_, key), value);
        out = std::move(value);
    }

private:
    const json& object_;
    const std::string& path_;
};

void read(const json& value, const std::string& path, VoiceModelRef& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("name", out.name);
}

void read(const json& value, const std::string& path, IntelligenceModelRef& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("provider", out.provider);
    f.required("displayName", out.displayName);
}

void read(const json& value, const std::string& path, Status& out) {
    Fields f(value, path);
    f.required("status", out.status);
    f.required("version", out.version);
    f.required("apiVersion", out.apiVersion);
    f.required("ready", out.ready);
    f.optional("activeVoiceModel", out.activeVoiceModel);
    f.optional("activeIntelligenceModel", out.activeIntelligenceModel);
    f.optional("features", out.features);
}

void read(const json& value, const std::string& path, APIErrorEnvelope& out) {
    Fields f(value, path);
    f.required("error", out.error);
    f.optional("code", out.code);
}

void read(const json& value, const std::string& path, VoiceModel& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("provider", out.provider);
    f.optional("isActive", out.isActive);
    f.optional("isDownloaded", out.isDownloaded);
    f.optional("isCloud", out.isCloud);
}

void read(const json& value, const std::string& path, IntelligenceModel& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("provider", out.provider);
    f.required("name", out.name);
    f.optional("isActive", out.isActive);
    f.optional("modelId", out.modelId);
    f.optional("isLocal", out.isLocal);
    f.optional("isAvailable", out.isAvailable);
}

void read(const json& value, const std::string& path, TranscriptionSummaryRow& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("date", out.date);
    f.required("modified", out.modified);
    f.optional("duration", out.duration);
    f.required("category", out.category);
    f.optional("isTranscribed", out.isTranscribed);
}

void read(const json& value, const std::string& path, Destination& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("kind", out.kind);
    f.required("name", out.name);
    f.optional("detail", out.detail);
}

void read(const json& value, const std::string& path, DestinationList& out) {
    Fields f(value, path);
    f.required("destinations", out.destinations);
}

void read(const json& value, const std::string& path, SendJobStatus& out) {
    Fields f(value, path);
    f.required("jobId", out.jobId);
    f.required("status", out.status);
    f.required("transcriptionId", out.transcriptionId);
    f.required("destination", out.destination);
    f.optional("progress", out.progress);
    f.optional("error", out.error);
}

void read(const json& value, const std::string& path, Speaker& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("name", out.name);
}

void read(const json& value, const std::string& path, Segment& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("start", out.start);
    f.required("end", out.end);
    f.required("text", out.text);
    f.optional("speaker", out.speaker);
    f.optional("label", out.label);
    f.optional("comment", out.comment);
}

void read(const json& value, const std::string& path, TranscriptionDetail& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("name", out.name);
    f.required("category", out.category);
    f.required("date", out.date);
    f.required("modified", out.modified);
    f.required("isTranscribed", out.isTranscribed);
    f.required("language", out.language);
    f.required("voiceModel", out.voiceModel);
    f.required("segmentCount", out.segmentCount);
    f.required("speakers", out.speakers);
    f.required("segments", out.segments);
}

void read(const json& value, const std::string& path, JobAccepted& out) {
    Fields f(value, path);
    f.required("jobId", out.jobId);
    f.required("status", out.status);
    f.required("statusUrl", out.statusUrl);
}

void read(const json& value, const std::string& path, JobSegment& out) {
    Fields f(value, path);
    f.required("start", out.start);
    f.required("end", out.end);
    f.required("text", out.text);
    f.optional("speaker", out.speaker);
}

void read(const json& value, const std::string& path, JobStatus& out) {
    Fields f(value, path);
    f.required("jobId", out.jobId);
    f.required("status", out.status);
    f.optional("stage", out.stage);
    f.optional("progress", out.progress);
    f.optional("sourceUrl", out.sourceUrl);
    f.optional("error", out.error);
    f.optional("text", out.text);
    f.optional("segments", out.segments);
}

void read(const json& value, const std::string& path, SummaryJobStatus& out) {
    Fields f(value, path);
    f.required("jobId", out.jobId);
    f.required("status", out.status);
    f.required("transcriptionId", out.transcriptionId);
    f.optional("summaryId", out.summaryId);
    f.optional("text", out.text);
    f.optional("promptTitle", out.promptTitle);
    f.optional("model", out.model);
    f.optional("createdAt", out.createdAt);
    f.optional("error", out.error);
}

void read(const json& value, const std::string& path, SummaryEntry& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("createdAt", out.createdAt);
    f.optional("promptTitle", out.promptTitle);
    f.optional("model", out.model);
    f.required("text", out.text);
}

void read(const json& value, const std::string& path, Prompt& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("title", out.title);
    f.required("body", out.body);
    f.required("scope", out.scope);
    f.required("isBuiltIn", out.isBuiltIn);
    f.optional("icon", out.icon);
    f.optional("iconColor", out.iconColor);
}

void read(const json& value, const std::string& path, Replacement& out) {
    Fields f(value, path);
    f.required("id", out.id);
    f.required("original", out.original);
    f.required("replacement", out.replacement);
}

void read(const json& value, const std::string& path, ReplacementList& out) {
    Fields f(value, path);
    f.required("caseSensitive", out.caseSensitive);
    f.required("items", out.items);
}

// ---------------------------------------------------------------------------------------------
// Encoding helpers

template <typename T>
void putOptional(ordered_json& j, const char* key, const std::optional<T>& value) {
    if (value) j[key] = *value;
}

void writeString(std::string& out, const std::string& text) {
    const std::string valid = repairedUTF8(text);
    out.push_back('"');
    for (char ch : valid) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void writeDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        throw EncodingError("unable to encode the floating-point value " + std::to_string(value) +
                            " as JSON: it is not finite");
    }
    // Whole values below 1e16 are exact as 64-bit integers; write them without ".0".
    if (std::trunc(value) == value && std::fabs(value) < 1e16) {
        if (value == 0 && std::signbit(value)) {
            out += "-0";
        } else {
            out += std::to_string(static_cast<std::int64_t>(value));
        }
        return;
    }
    // nlohmann's writer gives the shortest text that reads back to the same value.
    out += json(value).dump();
}

void writeValue(std::string& out, const ordered_json& value, bool sortKeys) {
    switch (value.type()) {
        case ordered_json::value_t::null: out += "null"; break;
        case ordered_json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case ordered_json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
        case ordered_json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
        case ordered_json::value_t::number_float: writeDouble(out, value.get<double>()); break;
        case ordered_json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
        case ordered_json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                writeValue(out, element, sortKeys);
            }
            out.push_back(']');
            break;
        }
        case ordered_json::value_t::object: {
            std::vector<std::pair<const std::string*, const ordered_json*>> members;
            members.reserve(value.size());
            for (const auto& [key, member] : value.items()) members.emplace_back(&key, &member);
            if (sortKeys) {
                // std::string compares as unsigned bytes: byte order.
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& a, const auto& b) { return *a.first < *b.first; });
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : members) {
                if (!first) out.push_back(',');
                first = false;
                writeString(out, *key);
                out.push_back(':');
                writeValue(out, *member, sortKeys);
            }
            out.push_back('}');
            break;
        }
        case ordered_json::value_t::binary: throw EncodingError("unable to encode binary data as JSON");
        case ordered_json::value_t::discarded: throw EncodingError("unable to encode a discarded value as JSON");
    }
}

// ---------------------------------------------------------------------------------------------
// Unicode helpers

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::UnicodeString nfc(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : result;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Public decoding

#define PALAVOX_DEFINE_DECODE(Record)                             \
    template <>                                                   \
    Record decodeJSON<Record>(const nlohmann::json& value) {      \
        Record out{};                                             \
        read(value, std::string(), out);                          \
        return out;                                               \
    }

PALAVOX_DEFINE_DECODE(VoiceModelRef)
PALAVOX_DEFINE_DECODE(IntelligenceModelRef)
PALAVOX_DEFINE_DECODE(Status)
PALAVOX_DEFINE_DECODE(APIErrorEnvelope)
PALAVOX_DEFINE_DECODE(VoiceModel)
PALAVOX_DEFINE_DECODE(IntelligenceModel)
PALAVOX_DEFINE_DECODE(TranscriptionSummaryRow)
PALAVOX_DEFINE_DECODE(Destination)
PALAVOX_DEFINE_DECODE(DestinationList)
PALAVOX_DEFINE_DECODE(SendJobStatus)
PALAVOX_DEFINE_DECODE(Speaker)
PALAVOX_DEFINE_DECODE(Segment)
PALAVOX_DEFINE_DECODE(TranscriptionDetail)
PALAVOX_DEFINE_DECODE(JobAccepted)
PALAVOX_DEFINE_DECODE(JobSegment)
PALAVOX_DEFINE_DECODE(JobStatus)
PALAVOX_DEFINE_DECODE(SummaryJobStatus)
PALAVOX_DEFINE_DECODE(SummaryEntry)
PALAVOX_DEFINE_DECODE(Prompt)
PALAVOX_DEFINE_DECODE(Replacement)
PALAVOX_DEFINE_DECODE(ReplacementList)

#undef PALAVOX_DEFINE_DECODE

template <typename Member>
Member decodeMember(const nlohmann::json& object, const char* key) {
    Member out{};
    Fields(object, std::string()).required(key, out);
    return out;
}

template std::vector<VoiceModel> decodeMember<std::vector<VoiceModel>>(const nlohmann::json&, const char*);
template std::vector<IntelligenceModel> decodeMember<std::vector<IntelligenceModel>>(const nlohmann::json&,
                                                                                     const char*);
template std::vector<TranscriptionSummaryRow> decodeMember<std::vector<TranscriptionSummaryRow>>(
    const nlohmann::json&, const char*);
template std::vector<SummaryEntry> decodeMember<std::vector<SummaryEntry>>(const nlohmann::json&, const char*);
template std::vector<Prompt> decodeMember<std::vector<Prompt>>(const nlohmann::json&, const char*);
template std::string decodeMember<std::string>(const nlohmann::json&, const char*);
template bool decodeMember<bool>(const nlohmann::json&, const char*);

nlohmann::json parseJSON(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its explanation.
        std::string message = e.what();
        if (!message.empty() && message.front() == '[') {
            auto end = message.find("] ");
            if (end != std::string::npos) message.erase(0, end + 2);
        }
        throw DecodingError("the data is not valid JSON: " + message);
    }
}

// -------------------------------------------------------------------------------------------------
// Public encoding

void to_json(nlohmann::ordered_json& j, const VoiceModelRef& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["name"] = v.name;
}

void to_json(nlohmann::ordered_json& j, const IntelligenceModelRef& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["provider"] = v.provider;
    j["displayName"] = v.displayName;
}

void to_json(nlohmann::ordered_json& j, const Status& v) {
    j = ordered_json::object();
    j["status"] = v.status;
    j["version"] = v.version;
    j["apiVersion"] = v.apiVersion;
    j["ready"] = v.ready;
    putOptional(j, "activeVoiceModel", v.activeVoiceModel);
    putOptional(j, "activeIntelligenceModel", v.activeIntelligenceModel);
    putOptional(j, "features", v.features);
}

void to_json(nlohmann::ordered_json& j, const APIErrorEnvelope& v) {
    j = ordered_json::object();
    j["error"] = v.error;
    putOptional(j, "code", v.code);
}

void to_json(nlohmann::ordered_json& j, const VoiceModel& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["provider"] = v.provider;
    putOptional(j, "isActive", v.isActive);
    putOptional(j, "isDownloaded", v.isDownloaded);
    putOptional(j, "isCloud", v.isCloud);
}

void to_json(nlohmann::ordered_json& j, const IntelligenceModel& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["provider"] = v.provider;
    j["name"] = v.name;
    putOptional(j, "isActive", v.isActive);
    putOptional(j, "modelId", v.modelId);
    putOptional(j, "isLocal", v.isLocal);
    putOptional(j, "isAvailable", v.isAvailable);
}

void to_json(nlohmann::ordered_json& j, const TranscriptionSummaryRow& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["date"] = v.date;
    j["modified"] = v.modified;
    putOptional(j, "duration", v.duration);
    j["category"] = v.category;
    putOptional(j, "isTranscribed", v.isTranscribed);
}

void to_json(nlohmann::ordered_json& j, const Destination& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["kind"] = v.kind;
    j["name"] = v.name;
    putOptional(j, "detail", v.detail);
}

void to_json(nlohmann::ordered_json& j, const DestinationList& v) {
    j = ordered_json::object();
    j["destinations"] = v.destinations;
}

void to_json(nlohmann::ordered_json& j, const SendJobStatus& v) {
    j = ordered_json::object();
    j["jobId"] = v.jobId;
    j["status"] = v.status;
    j["transcriptionId"] = v.transcriptionId;
    j["destination"] = v.destination;
    putOptional(j, "progress", v.progress);
    putOptional(j, "error", v.error);
}

void to_json(nlohmann::ordered_json& j, const Speaker& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["name"] = v.name;
}

void to_json(nlohmann::ordered_json& j, const Segment& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["start"] = v.start;
    j["end"] = v.end;
    j["text"] = v.text;
    putOptional(j, "speaker", v.speaker);
    putOptional(j, "label", v.label);
    putOptional(j, "comment", v.comment);
}

void to_json(nlohmann::ordered_json& j, const TranscriptionDetail& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["name"] = v.name;
    j["category"] = v.category;
    j["date"] = v.date;
    j["modified"] = v.modified;
    j["isTranscribed"] = v.isTranscribed;
    j["language"] = v.language;
    j["voiceModel"] = v.voiceModel;
    j["segmentCount"] = v.segmentCount;
    j["speakers"] = v.speakers;
    j["segments"] = v.segments;
}

void to_json(nlohmann::ordered_json& j, const JobAccepted& v) {
    j = ordered_json::object();
    j["jobId"] = v.jobId;
    j["status"] = v.status;
    j["statusUrl"] = v.statusUrl;
}

void to_json(nlohmann::ordered_json& j, const JobSegment& v) {
    j = ordered_json::object();
    j["start"] = v.start;
    j["end"] = v.end;
    j["text"] = v.text;
    putOptional(j, "speaker", v.speaker);
}

void to_json(nlohmann::ordered_json& j, const JobStatus& v) {
    j = ordered_json::object();
    j["jobId"] = v.jobId;
    j["status"] = v.status;
    putOptional(j, "stage", v.stage);
    putOptional(j, "progress", v.progress);
    putOptional(j, "sourceUrl", v.sourceUrl);
    putOptional(j, "error", v.error);
    putOptional(j, "text", v.text);
    putOptional(j, "segments", v.segments);
}

void to_json(nlohmann::ordered_json& j, const SummaryJobStatus& v) {
    j = ordered_json::object();
    j["jobId"] = v.jobId;
    j["status"] = v.status;
    j["transcriptionId"] = v.transcriptionId;
    putOptional(j, "summaryId", v.summaryId);
    putOptional(j, "text", v.text);
    putOptional(j, "promptTitle", v.promptTitle);
    putOptional(j, "model", v.model);
    putOptional(j, "createdAt", v.createdAt);
    putOptional(j, "error", v.error);
}

void to_json(nlohmann::ordered_json& j, const SummaryEntry& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["createdAt"] = v.createdAt;
    putOptional(j, "promptTitle", v.promptTitle);
    putOptional(j, "model", v.model);
    j["text"] = v.text;
}

void to_json(nlohmann::ordered_json& j, const Prompt& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["title"] = v.title;
    j["body"] = v.body;
    j["scope"] = v.scope;
    j["isBuiltIn"] = v.isBuiltIn;
    putOptional(j, "icon", v.icon);
    putOptional(j, "iconColor", v.iconColor);
}

void to_json(nlohmann::ordered_json& j, const Replacement& v) {
    j = ordered_json::object();
    j["id"] = v.id;
    j["original"] = v.original;
    j["replacement"] = v.replacement;
}

void to_json(nlohmann::ordered_json& j, const ReplacementList& v) {
    j = ordered_json::object();
    j["caseSensitive"] = v.caseSensitive;
    j["items"] = v.items;
}

std::string encodeJSON(const nlohmann::ordered_json& value, bool sortKeys) {
    std::string out;
    writeValue(out, value, sortKeys);
    return out;
}

// -------------------------------------------------------------------------------------------------
// Status feature test

void Status::require(const std::string& key, const std::string& label) const {
    if (features && std::find(features->begin(), features->end(), key) != features->end()) return;
    throw ClientError::unsupportedByApp("Palavox " + version + " does not support " + label + ". Update Palavox.");
}

bool Status::supportsURLTranscription() const {
    return features && std::find(features->begin(), features->end(), "url_transcription") != features->end();
}

void Status::requireURLTranscription() const { require("url_transcription", "URL transcription"); }

// -------------------------------------------------------------------------------------------------
// Unicode text tests and matching

std::string lowercasedUnicode(std::string_view text) {
    icu::UnicodeString lowered = toUnicode(text);
    lowered.toLower(icu::Locale::getRoot());
    std::string out;
    lowered.toUTF8String(out);
    return out;
}

bool unicodeEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return nfc(toUnicode(a)) == nfc(toUnicode(b));
}

bool hasUnicodePrefix(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) return true;
    icu::UnicodeString whole = nfc(toUnicode(text));
    icu::UnicodeString start = nfc(toUnicode(prefix));
    if (!whole.startsWith(start)) return false;
    if (start.length() == whole.length()) return true;
    // "e" is no prefix of "e" + combining acute: the prefix must end between two characters.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return true;
    characters->setText(whole);
    return characters->isBoundary(start.length());
}

SummaryEntry matchSummary(const std::vector<SummaryEntry>& summaries, const std::string& prefix) {
    const std::string loweredPrefix = lowercasedUnicode(prefix);
    std::vector<const SummaryEntry*> matches;
    for (const auto& summary : summaries) {
        if (hasUnicodePrefix(lowercasedUnicode(summary.id), loweredPrefix)) matches.push_back(&summary);
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw SummaryMatchError("No summary found matching id prefix \"" + prefix + "\".");
    throw SummaryMatchError("Ambiguous summary id prefix \"" + prefix + "\" matches " +
                            std::to_string(matches.size()) + " summaries.");
}

IntelligenceModel matchIntelligenceModel(const std::vector<IntelligenceModel>& models, const std::string& query) {
    const std::string loweredQuery = lowercasedUnicode(query);
    std::vector<const IntelligenceModel*> candidates;
    for (const auto& model : models) {
        if (hasUnicodePrefix(lowercasedUnicode(model.id), loweredQuery)) candidates.push_back(&model);
    }
    for (const auto& model : models) {
        if (unicodeEqual(lowercasedUnicode(model.name), loweredQuery)) candidates.push_back(&model);
    }
    // A configuration found both ways (or sharing an id with an earlier one) counts once.
    std::vector<const IntelligenceModel*> unique;
    for (const auto* candidate : candidates) {
        bool seen = std::any_of(unique.begin(), unique.end(),
                                [&](const IntelligenceModel* kept) { return kept->id == candidate->id; });
        if (!seen) unique.push_back(candidate);
    }
    if (unique.size() == 1) return *unique.front();
    if (unique.empty()) throw IntelligenceModelMatchError("No LLM configuration found matching \"" + query + "\".");
    std::string list;
    for (const auto* candidate : unique) {
        if (!list.empty()) list += ", ";
        list += candidate->name + " (" + candidate->id + ")";
    }
    throw IntelligenceModelMatchError("Ambiguous LLM configuration \"" + query + "\" matches " +
                                      std::to_string(unique.size()) + " candidates: " + list);
}

}  // namespace PalavoxAPI
