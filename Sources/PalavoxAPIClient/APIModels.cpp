// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/APIModels.h"

#include "PalavoxAPIClient/Feature.h"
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

std::string location(const std::string& path) { return path.empty() ? "at the top level" : "at \"" + path + "\""; }

std::string describeFound(const json& value) {
    if (value.is_number()) return "number " + value.dump();
    return value.type_name();
}

[[noreturn]] void typeMismatch(const json& value, const std::string& path, const std::string& expected) {
    throw DecodingError("type mismatch " + location(path) + ": expected " + expected + ", found " +
                        describeFound(value));
}

std::string childPath(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }

std::string elementPath(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

void read(const json& value, const std::string& path, std::string& out);
void read(const json& value, const std::string& path, bool& out);
void read(const json& value, const std::string& path, std::int64_t& out);
void read(const json& value, const std::string& path, double& out);
template <typename T>
void read(const json& value, const std::string& path, std::vector<T>& out);
template <WireRecord Record>
void read(const json& value, const std::string& path, Record& out);

void read(const json& value, const std::string& path, std::string& out) {
    if (!value.is_string()) typeMismatch(value, path, "string");
    out = value.get_ref<const std::string&>();
}

void read(const json& value, const std::string& path, bool& out) {
    if (!value.is_boolean()) typeMismatch(value, path, "boolean");
    out = value.get<bool>();
}

void read(const json& value, const std::string& path, std::int64_t& out) {
    const WholeNumber number = wholeNumber(value);
    switch (number.fit) {
        case WholeNumberFit::fits: out = number.value; return;
        case WholeNumberFit::outOfRange: typeMismatch(value, path, "integer within the signed 64-bit range");
        case WholeNumberFit::notWhole: typeMismatch(value, path, "integer");
    }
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

    template <typename T>
    void take(const char* key, T& out) {
        required(key, out);
    }

    template <typename T>
    void take(const char* key, std::optional<T>& out) {
        optional(key, out);
    }

  private:
    const json& object_;
    const std::string& path_;
};

// A record: each entry of its field table in order, so the first bad key is the one reported.
template <WireRecord Record>
void read(const json& value, const std::string& path, Record& out) {
    Fields f(value, path);
    std::apply([&](const auto&... entry) { (f.take(entry.key, out.*entry.member), ...); }, Record::wireFields());
}

// ---------------------------------------------------------------------------------------------
// Encoding helpers

// An absent optional leaves its key out rather than writing null.
template <typename T>
void put(ordered_json& j, const char* key, const T& value) {
    j[key] = value;
}

template <typename T>
void put(ordered_json& j, const char* key, const std::optional<T>& value) {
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

template <WireRecord Record>
Record decodeJSON(const nlohmann::json& value) {
    Record out{};
    read(value, std::string(), out);
    return out;
}

template <typename Member>
Member decodeMember(const nlohmann::json& object, const char* key) {
    Member out{};
    Fields(object, std::string()).required(key, out);
    return out;
}

template std::vector<VoiceModel> decodeMember<std::vector<VoiceModel>>(const nlohmann::json&, const char*);
template std::vector<IntelligenceModel> decodeMember<std::vector<IntelligenceModel>>(const nlohmann::json&,
                                                                                     const char*);
template std::vector<TranscriptionSummaryRow> decodeMember<std::vector<TranscriptionSummaryRow>>(const nlohmann::json&,
                                                                                                 const char*);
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

template <WireRecord Record>
void to_json(nlohmann::ordered_json& j, const Record& v) {
    j = ordered_json::object();
    std::apply([&](const auto&... entry) { (put(j, entry.key, v.*entry.member), ...); }, Record::wireFields());
}

// The records other files decode and encode; a record's fields are its own business.
#define PALAVOX_WIRE_RECORD(Record)                            \
    template Record decodeJSON<Record>(const nlohmann::json&); \
    template void to_json<Record>(nlohmann::ordered_json&, const Record&);

PALAVOX_WIRE_RECORD(VoiceModelRef)
PALAVOX_WIRE_RECORD(IntelligenceModelRef)
PALAVOX_WIRE_RECORD(Status)
PALAVOX_WIRE_RECORD(APIErrorEnvelope)
PALAVOX_WIRE_RECORD(VoiceModel)
PALAVOX_WIRE_RECORD(IntelligenceModel)
PALAVOX_WIRE_RECORD(TranscriptionSummaryRow)
PALAVOX_WIRE_RECORD(Destination)
PALAVOX_WIRE_RECORD(DestinationList)
PALAVOX_WIRE_RECORD(SendJobStatus)
PALAVOX_WIRE_RECORD(Speaker)
PALAVOX_WIRE_RECORD(Segment)
PALAVOX_WIRE_RECORD(TranscriptionDetail)
PALAVOX_WIRE_RECORD(JobAccepted)
PALAVOX_WIRE_RECORD(JobSegment)
PALAVOX_WIRE_RECORD(JobStatus)
PALAVOX_WIRE_RECORD(SummaryJobStatus)
PALAVOX_WIRE_RECORD(SummaryEntry)
PALAVOX_WIRE_RECORD(Prompt)
PALAVOX_WIRE_RECORD(Replacement)
PALAVOX_WIRE_RECORD(ReplacementList)

#undef PALAVOX_WIRE_RECORD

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
    return features && std::find(features->begin(), features->end(), Feature::urlTranscription.key) != features->end();
}

void Status::requireURLTranscription() const {
    require(std::string(Feature::urlTranscription.key), std::string(Feature::urlTranscription.label));
}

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
    throw SummaryMatchError("Ambiguous summary id prefix \"" + prefix + "\" matches " + std::to_string(matches.size()) +
                            " summaries.");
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
