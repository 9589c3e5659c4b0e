// SPDX-License-Identifier: Apache-2.0
#pragma once
// The records the Developer API exchanges, their JSON decoding and encoding, the one JSON
// writer of the program, and the matching helpers that work on the records.

#include "PalavoxAPIClient/TextError.h"
#include "PalavoxAPIClient/UTF8Text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace PalavoxAPI {

// ---------------------------------------------------------------------------------------------
// Decoding and encoding errors

// A JSON value that does not hold the expected record. what() says which key or value was wrong
// and why (for example: type mismatch at "segments[1].start": expected number, found string).
class DecodingError : public TextError<DecodingError> {
  public:
    using TextError::TextError;
};

// A value encodeJSON cannot write (a floating-point number that is not finite).
class EncodingError : public TextError<EncodingError> {
  public:
    using TextError::TextError;
};

// ---------------------------------------------------------------------------------------------
// Records. Each record's wireFields() is its one field table: the JSON key (always the member's
// name) and the member, in declaration order, which is also the order in which keys are decoded
// and encoded. A std::optional member is an optional key; any other member is a required one.

// One entry of a field table.
template <typename Record, typename Member>
struct WireField {
    const char* key;
    Member Record::*member;
};

template <typename Record, typename Member>
constexpr WireField<Record, Member> field(const char* key, Member Record::*member) {
    return {key, member};
}

// A record with a field table; decodeJSON and to_json below take exactly these.
template <typename Record>
concept WireRecord = requires {
    Record::wireFields();
};

struct VoiceModelRef {
    std::string id;
    std::string name;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &VoiceModelRef::id), field("name", &VoiceModelRef::name)};
    }
};

struct IntelligenceModelRef {
    std::string id;
    std::string provider;
    std::string displayName;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &IntelligenceModelRef::id), field("provider", &IntelligenceModelRef::provider),
                          field("displayName", &IntelligenceModelRef::displayName)};
    }
};

// The application's status (reply of status()).
struct Status {
    std::string status;
    std::string version;
    std::string apiVersion;
    bool ready = false;
    std::optional<VoiceModelRef> activeVoiceModel;
    std::optional<IntelligenceModelRef> activeIntelligenceModel;
    std::optional<std::vector<std::string>> features;

    // Returns when `features` holds `key` (exact match); otherwise throws
    // ClientError::unsupportedByApp("Palavox <version> does not support <label>. Update Palavox.").
    void require(const std::string& key, const std::string& label) const;
    bool supportsURLTranscription() const;
    // require() with the key and label of Feature::urlTranscription.
    void requireURLTranscription() const;

    static constexpr auto wireFields() {
        return std::tuple{field("status", &Status::status),
                          field("version", &Status::version),
                          field("apiVersion", &Status::apiVersion),
                          field("ready", &Status::ready),
                          field("activeVoiceModel", &Status::activeVoiceModel),
                          field("activeIntelligenceModel", &Status::activeIntelligenceModel),
                          field("features", &Status::features)};
    }
};

// The JSON body of an error reply.
struct APIErrorEnvelope {
    std::string error;
    std::optional<std::string> code;

    static constexpr auto wireFields() {
        return std::tuple{field("error", &APIErrorEnvelope::error), field("code", &APIErrorEnvelope::code)};
    }
};

struct VoiceModel {
    std::string id;
    std::string name;
    std::string provider;
    std::optional<bool> isActive;
    std::optional<bool> isDownloaded;
    std::optional<bool> isCloud;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &VoiceModel::id),
                          field("name", &VoiceModel::name),
                          field("provider", &VoiceModel::provider),
                          field("isActive", &VoiceModel::isActive),
                          field("isDownloaded", &VoiceModel::isDownloaded),
                          field("isCloud", &VoiceModel::isCloud)};
    }
};

struct IntelligenceModel {
    std::string id;
    std::string provider;
    std::string name;
    std::optional<bool> isActive;
    std::optional<std::string> modelId;
    std::optional<bool> isLocal;
    std::optional<bool> isAvailable;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &IntelligenceModel::id),
                          field("provider", &IntelligenceModel::provider),
                          field("name", &IntelligenceModel::name),
                          field("isActive", &IntelligenceModel::isActive),
                          field("modelId", &IntelligenceModel::modelId),
                          field("isLocal", &IntelligenceModel::isLocal),
                          field("isAvailable", &IntelligenceModel::isAvailable)};
    }
};

struct TranscriptionSummaryRow {
    std::string id;
    std::string name;
    std::string date;
    std::string modified;
    std::optional<std::int64_t> duration;  // milliseconds
    std::string category;
    std::optional<bool> isTranscribed;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &TranscriptionSummaryRow::id),
                          field("name", &TranscriptionSummaryRow::name),
                          field("date", &TranscriptionSummaryRow::date),
                          field("modified", &TranscriptionSummaryRow::modified),
                          field("duration", &TranscriptionSummaryRow::duration),
                          field("category", &TranscriptionSummaryRow::category),
                          field("isTranscribed", &TranscriptionSummaryRow::isTranscribed)};
    }
};

struct Destination {
    std::string id;
    std::string kind;
    std::string name;
    std::optional<std::string> detail;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &Destination::id), field("kind", &Destination::kind),
                          field("name", &Destination::name), field("detail", &Destination::detail)};
    }
};

struct DestinationList {
    std::vector<Destination> destinations;

    static constexpr auto wireFields() { return std::tuple{field("destinations", &DestinationList::destinations)}; }
};

struct SendJobStatus {
    std::string jobId;
    std::string status;
    std::string transcriptionId;
    std::string destination;
    std::optional<std::int64_t> progress;  // percent, 0 to 100
    std::optional<std::string> error;

    static constexpr auto wireFields() {
        return std::tuple{field("jobId", &SendJobStatus::jobId),
                          field("status", &SendJobStatus::status),
                          field("transcriptionId", &SendJobStatus::transcriptionId),
                          field("destination", &SendJobStatus::destination),
                          field("progress", &SendJobStatus::progress),
                          field("error", &SendJobStatus::error)};
    }
};

struct Speaker {
    std::string id;
    std::string name;

    static constexpr auto wireFields() { return std::tuple{field("id", &Speaker::id), field("name", &Speaker::name)}; }
};

struct Segment {
    std::string id;
    double start = 0;  // milliseconds
    double end = 0;    // milliseconds
    std::string text;
    std::optional<Speaker> speaker;
    std::optional<std::string> label;
    std::optional<std::string> comment;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &Segment::id),           field("start", &Segment::start),
                          field("end", &Segment::end),         field("text", &Segment::text),
                          field("speaker", &Segment::speaker), field("label", &Segment::label),
                          field("comment", &Segment::comment)};
    }
};

struct TranscriptionDetail {
    std::string id;
    std::string name;
    std::string category;
    std::string date;
    std::string modified;
    bool isTranscribed = false;
    std::string language;
    std::string voiceModel;
    std::int64_t segmentCount = 0;
    std::vector<Speaker> speakers;
    std::vector<Segment> segments;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &TranscriptionDetail::id),
                          field("name", &TranscriptionDetail::name),
                          field("category", &TranscriptionDetail::category),
                          field("date", &TranscriptionDetail::date),
                          field("modified", &TranscriptionDetail::modified),
                          field("isTranscribed", &TranscriptionDetail::isTranscribed),
                          field("language", &TranscriptionDetail::language),
                          field("voiceModel", &TranscriptionDetail::voiceModel),
                          field("segmentCount", &TranscriptionDetail::segmentCount),
                          field("speakers", &TranscriptionDetail::speakers),
                          field("segments", &TranscriptionDetail::segments)};
    }
};

struct JobAccepted {
    std::string jobId;
    std::string status;
    std::string statusUrl;

    static constexpr auto wireFields() {
        return std::tuple{field("jobId", &JobAccepted::jobId), field("status", &JobAccepted::status),
                          field("statusUrl", &JobAccepted::statusUrl)};
    }
};

struct JobSegment {
    std::int64_t start = 0;  // milliseconds
    std::int64_t end = 0;    // milliseconds
    std::string text;
    std::optional<std::string> speaker;

    static constexpr auto wireFields() {
        return std::tuple{field("start", &JobSegment::start), field("end", &JobSegment::end),
                          field("text", &JobSegment::text), field("speaker", &JobSegment::speaker)};
    }
};

struct JobStatus {
    std::string jobId;
    std::string status;
    std::optional<std::string> stage;
    std::optional<double> progress;  // fraction, 0 to 1
    std::optional<std::string> sourceUrl;
    std::optional<std::string> error;
    std::optional<std::string> text;
    std::optional<std::vector<JobSegment>> segments;

    static constexpr auto wireFields() {
        return std::tuple{field("jobId", &JobStatus::jobId),         field("status", &JobStatus::status),
                          field("stage", &JobStatus::stage),         field("progress", &JobStatus::progress),
                          field("sourceUrl", &JobStatus::sourceUrl), field("error", &JobStatus::error),
                          field("text", &JobStatus::text),           field("segments", &JobStatus::segments)};
    }
};

struct SummaryJobStatus {
    std::string jobId;
    std::string status;
    std::string transcriptionId;
    std::optional<std::string> summaryId;
    std::optional<std::string> text;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    std::optional<std::string> createdAt;
    std::optional<std::string> error;

    static constexpr auto wireFields() {
        return std::tuple{field("jobId", &SummaryJobStatus::jobId),
                          field("status", &SummaryJobStatus::status),
                          field("transcriptionId", &SummaryJobStatus::transcriptionId),
                          field("summaryId", &SummaryJobStatus::summaryId),
                          field("text", &SummaryJobStatus::text),
                          field("promptTitle", &SummaryJobStatus::promptTitle),
                          field("model", &SummaryJobStatus::model),
                          field("createdAt", &SummaryJobStatus::createdAt),
                          field("error", &SummaryJobStatus::error)};
    }
};

struct SummaryEntry {
    std::string id;
    std::string createdAt;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    std::string text;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &SummaryEntry::id), field("createdAt", &SummaryEntry::createdAt),
                          field("promptTitle", &SummaryEntry::promptTitle), field("model", &SummaryEntry::model),
                          field("text", &SummaryEntry::text)};
    }
};

struct Prompt {
    std::string id;
    std::string title;
    std::string body;
    std::string scope;
    bool isBuiltIn = false;
    std::optional<std::string> icon;
    std::optional<std::string> iconColor;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &Prompt::id),
                          field("title", &Prompt::title),
                          field("body", &Prompt::body),
                          field("scope", &Prompt::scope),
                          field("isBuiltIn", &Prompt::isBuiltIn),
                          field("icon", &Prompt::icon),
                          field("iconColor", &Prompt::iconColor)};
    }
};

struct Replacement {
    std::string id;
    std::string original;
    std::string replacement;

    static constexpr auto wireFields() {
        return std::tuple{field("id", &Replacement::id), field("original", &Replacement::original),
                          field("replacement", &Replacement::replacement)};
    }
};

struct ReplacementList {
    bool caseSensitive = false;
    std::vector<Replacement> items;

    static constexpr auto wireFields() {
        return std::tuple{field("caseSensitive", &ReplacementList::caseSensitive),
                          field("items", &ReplacementList::items)};
    }
};

// ---------------------------------------------------------------------------------------------
// Decoding: decodeJSON<Record>(value) for every record above (APIModels.cpp lists them once).
//
// The value must be an object; unknown keys are ignored. A required key that is missing, null or
// of another JSON type fails; an optional key that is missing or null gives std::nullopt, one of
// another type fails. Integers take integral numbers within the signed 64-bit range (3, 3.0 and
// 1e3 pass; 3.5 fails); doubles take any number; booleans only true/false; texts only strings.
// Any failure, however deeply nested, fails the whole record with DecodingError.

template <WireRecord Record>
Record decodeJSON(const nlohmann::json& value);

// The value under `key` of an object that carries one list or text under a single required key
// (a reply such as {"models": [...]}); other keys are ignored. Provided for std::vector of
// VoiceModel, IntelligenceModel, TranscriptionSummaryRow, SummaryEntry and Prompt, and for
// std::string and bool.
template <typename Member>
Member decodeMember(const nlohmann::json& object, const char* key);

// Parses JSON text (a reply body). Malformed JSON throws DecodingError.
nlohmann::json parseJSON(std::string_view text);

// decodeJSON<Record>(parseJSON(text)) and decodeMember<Member>(parseJSON(text), key), read straight
// from the text into the record without building the JSON value: the same record, or the same
// DecodingError, for any text. (A text the reader does not take as it goes, for being malformed,
// not fitting the record or repeating a key, is decoded the other way, which gives the answer.)
template <WireRecord Record>
Record decodeJSONText(std::string_view text);
template <typename Member>
Member decodeMemberText(std::string_view text, const char* key);

// The same for a text that is handed over and freed on return. A large one is checked whole first
// and then read into the record, each page of it given back to the system once read past, so that
// the text and the record it becomes are not held in full at the same time.
template <WireRecord Record>
Record decodeJSONText(std::vector<std::uint8_t>&& text);
template <typename Member>
Member decodeMemberText(std::vector<std::uint8_t>&& text, const char* key);

// A JSON value read as a whole number within 64 bits: any number with an integral value in the
// signed 64-bit range, however it is written (3, 3.0 and 1e3 all fit), as the value is what counts,
// not its spelling. The one rule for wire records and tool arguments alike.
enum class WholeNumberFit { fits, notWhole, outOfRange };
struct WholeNumber {
    WholeNumberFit fit = WholeNumberFit::notWhole;
    std::int64_t value = 0;
};
template <typename JSON>  // nlohmann::json or nlohmann::ordered_json
WholeNumber wholeNumber(const JSON& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.template get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return {WholeNumberFit::outOfRange};
        }
        return {WholeNumberFit::fits, static_cast<std::int64_t>(number)};
    }
    if (value.is_number_integer()) return {WholeNumberFit::fits, value.template get<std::int64_t>()};
    if (!value.is_number_float()) return {WholeNumberFit::notWhole};  // booleans, texts, null, objects, arrays
    const double number = value.template get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number) return {WholeNumberFit::notWhole};
    // 2^63 is exactly representable; every double below it in magnitude converts exactly.
    constexpr double bound = 9223372036854775808.0;
    if (number < -bound || number >= bound) return {WholeNumberFit::outOfRange};
    return {WholeNumberFit::fits, static_cast<std::int64_t>(number)};
}

// ---------------------------------------------------------------------------------------------
// Encoding: `nlohmann::ordered_json j = record;` (or a std::vector of records) gives one object
// per record with the keys in field order; an absent optional is left out, never null.

template <WireRecord Record>
void to_json(nlohmann::ordered_json& j, const Record& v);

// The JSON writer of the whole program: request bodies (sortKeys false), the --json output and
// MCP results (sortKeys true), the json export (sortKeys false).
//   - compact: no spaces, no line breaks, no final line feed;
//   - with sortKeys, the members of every object at every level in ascending byte order of
//     their keys; without it, in the value's own order;
//   - every "/" inside a string written as "\/"; '"', '\\' and control characters escaped
//     (\b \f \n \r \t, others as \u00XX); all other characters, non-ASCII included, written as
//     raw UTF-8 (an invalid UTF-8 sequence becomes U+FFFD);
//   - integers in decimal; a floating-point number with an integral value below 1e16 in
//     magnitude without a fractional part (2.0 -> 2, 1500.0 -> 1500), any other in its
//     shortest round-trip form (0.4, 1e+16);
//   - true, false and null as such.
// Throws EncodingError for a floating-point number that is not finite.
std::string encodeJSON(const nlohmann::ordered_json& value, bool sortKeys);

// encodeJSON(nlohmann::ordered_json(record), false), written straight from the record: appended to
// `out`, with spill(out) called between two values whenever `out` holds `spillBytes` or more (spill
// hands the text on and empties `out`). A record encodeJSON refuses throws its EncodingError before
// anything is appended; checkEncodable throws it alone.
template <WireRecord Record>
void writeJSON(const Record& record, std::string& out, std::size_t spillBytes,
               const std::function<void(std::string&)>& spill);
template <WireRecord Record>
void checkEncodable(const Record& record);

// ---------------------------------------------------------------------------------------------
// Matching

// Full Unicode lower-case mapping, independent of the locale (root locale). Invalid UTF-8
// sequences become U+FFFD.
std::string lowercasedUnicode(std::string_view text);
// Unicode prefix test: canonically equivalent texts compare equal, and the prefix must end on a
// character (grapheme cluster) boundary of `text`. No case folding.
bool hasUnicodePrefix(std::string_view text, std::string_view prefix);
// Unicode equality: canonically equivalent texts are equal. No case folding.
bool unicodeEqual(std::string_view a, std::string_view b);

// Errors of the match helpers; description() is the text callers show unchanged.
class SummaryMatchError : public TextError<SummaryMatchError> {
  public:
    using TextError::TextError;
};

class IntelligenceModelMatchError : public TextError<IntelligenceModelMatchError> {
  public:
    using TextError::TextError;
};

// The one summary whose id begins with `prefix`, ignoring case; otherwise throws
// SummaryMatchError ("No summary found matching id prefix ..." / "Ambiguous summary id prefix ...").
SummaryEntry matchSummary(const std::vector<SummaryEntry>& summaries, const std::string& prefix);

// The one configuration whose id begins with `query` or whose name equals it, ignoring case;
// otherwise throws IntelligenceModelMatchError.
IntelligenceModel matchIntelligenceModel(const std::vector<IntelligenceModel>& models, const std::string& query);

}  // namespace PalavoxAPI
