#pragma once
// The records the Developer API exchanges, their JSON decoding and encoding, the one JSON
// writer of the program, and the matching helpers that work on the records.

#include "PalavoxAPIClient/UTF8Text.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PalavoxAPI {

// ---------------------------------------------------------------------------------------------
// Decoding and encoding errors

// A JSON value that does not hold the expected record. what() says which key or value was wrong
// and why (for example: type mismatch at "segments[1].start": expected number, found string).
class DecodingError : public std::exception {
public:
    explicit DecodingError(std::string description) : description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// A value encodeJSON cannot write (a floating-point number that is not finite).
class EncodingError : public std::exception {
public:
    explicit EncodingError(std::string description) : description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

// ---------------------------------------------------------------------------------------------
// Records. Fields are in declaration order, which is also the order of aggregate initialisation
// and of the keys an encoded record carries. A JSON key is always the field's name.

struct VoiceModelRef {
    std::string id;
    std::string name;
};

struct IntelligenceModelRef {
    std::string id;
    std::string provider;
    std::string displayName;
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
    // require("url_transcription", "URL transcription").
    void requireURLTranscription() const;
};

// The JSON body of an error reply.
struct APIErrorEnvelope {
    std::string error;
    std::optional<std::string> code;
};

struct VoiceModel {
    std::string id;
    std::string name;
    std::string provider;
    std::optional<bool> isActive;
    std::optional<bool> isDownloaded;
    std::optional<bool> isCloud;
};

struct IntelligenceModel {
    std::string id;
    std::string provider;
    std::string name;
    std::optional<bool> isActive;
    std::optional<std::string> modelId;
    std::optional<bool> isLocal;
    std::optional<bool> isAvailable;
};

struct TranscriptionSummaryRow {
    std::string id;
    std::string name;
    std::string date;
    std::string modified;
    std::optional<std::int64_t> duration;  // milliseconds
    std::string category;
    std::optional<bool> isTranscribed;
};

struct Destination {
    std::string id;
    std::string kind;
    std::string name;
    std::optional<std::string> detail;
};

struct DestinationList {
    std::vector<Destination> destinations;
};

struct SendJobStatus {
    std::string jobId;
    std::string status;
    std::string transcriptionId;
    std::string destination;
    std::optional<std::int64_t> progress;  // percent, 0 to 100
    std::optional<std::string> error;
};

struct Speaker {
    std::string id;
    std::string name;
};

struct Segment {
    std::string id;
    double start = 0;  // milliseconds
    double end = 0;    // milliseconds
    std::string text;
    std::optional<Speaker> speaker;
    std::optional<std::string> label;
    std::optional<std::string> comment;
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
};

struct JobAccepted {
    std::string jobId;
    std::string status;
    std::string statusUrl;
};

struct JobSegment {
    std::int64_t start = 0;  // milliseconds
    std::int64_t end = 0;    // milliseconds
    std::string text;
    std::optional<std::string> speaker;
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
};

struct SummaryEntry {
    std::string id;
    std::string createdAt;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    std::string text;
};

struct Prompt {
    std::string id;
    std::string title;
    std::string body;
    std::string scope;
    bool isBuiltIn = false;
    std::optional<std::string> icon;
    std::optional<std::string> iconColor;
};

struct Replacement {
    std::string id;
    std::string original;
    std::string replacement;
};

struct ReplacementList {
    bool caseSensitive = false;
    std::vector<Replacement> items;
};

// ---------------------------------------------------------------------------------------------
// Decoding: decodeJSON<Record>(value) for every record above.
//
// The value must be an object; unknown keys are ignored. A required key that is missing, null or
// of another JSON type fails; an optional key that is missing or null gives std::nullopt, one of
// another type fails. Integers take integral numbers within the signed 64-bit range (3, 3.0 and
// 1e3 pass; 3.5 fails); doubles take any number; booleans only true/false; texts only strings.
// Any failure, however deeply nested, fails the whole record with DecodingError.

template <typename Record>
Record decodeJSON(const nlohmann::json& value);

template <> VoiceModelRef decodeJSON<VoiceModelRef>(const nlohmann::json&);
template <> IntelligenceModelRef decodeJSON<IntelligenceModelRef>(const nlohmann::json&);
template <> Status decodeJSON<Status>(const nlohmann::json&);
template <> APIErrorEnvelope decodeJSON<APIErrorEnvelope>(const nlohmann::json&);
template <> VoiceModel decodeJSON<VoiceModel>(const nlohmann::json&);
template <> IntelligenceModel decodeJSON<IntelligenceModel>(const nlohmann::json&);
template <> TranscriptionSummaryRow decodeJSON<TranscriptionSummaryRow>(const nlohmann::json&);
template <> Destination decodeJSON<Destination>(const nlohmann::json&);
template <> DestinationList decodeJSON<DestinationList>(const nlohmann::json&);
template <> SendJobStatus decodeJSON<SendJobStatus>(const nlohmann::json&);
template <> Speaker decodeJSON<Speaker>(const nlohmann::json&);
template <> Segment decodeJSON<Segment>(const nlohmann::json&);
template <> TranscriptionDetail decodeJSON<TranscriptionDetail>(const nlohmann::json&);
template <> JobAccepted decodeJSON<JobAccepted>(const nlohmann::json&);
template <> JobSegment decodeJSON<JobSegment>(const nlohmann::json&);
template <> JobStatus decodeJSON<JobStatus>(const nlohmann::json&);
template <> SummaryJobStatus decodeJSON<SummaryJobStatus>(const nlohmann::json&);
template <> SummaryEntry decodeJSON<SummaryEntry>(const nlohmann::json&);
template <> Prompt decodeJSON<Prompt>(const nlohmann::json&);
template <> Replacement decodeJSON<Replacement>(const nlohmann::json&);
template <> ReplacementList decodeJSON<ReplacementList>(const nlohmann::json&);

// The value under `key` of an object that carries one list or text under a single required key
// (a reply such as {"models": [...]}); other keys are ignored. Provided for std::vector of
// VoiceModel, IntelligenceModel, TranscriptionSummaryRow, SummaryEntry and Prompt, and for
// std::string and bool.
template <typename Member>
Member decodeMember(const nlohmann::json& object, const char* key);

// Parses JSON text (a reply body). Malformed JSON throws DecodingError.
nlohmann::json parseJSON(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Encoding: `nlohmann::ordered_json j = record;` (or a std::vector of records) gives one object
// per record with the keys in field order; an absent optional is left out, never null.

void to_json(nlohmann::ordered_json& j, const VoiceModelRef& v);
void to_json(nlohmann::ordered_json& j, const IntelligenceModelRef& v);
void to_json(nlohmann::ordered_json& j, const Status& v);
void to_json(nlohmann::ordered_json& j, const APIErrorEnvelope& v);
void to_json(nlohmann::ordered_json& j, const VoiceModel& v);
void to_json(nlohmann::ordered_json& j, const IntelligenceModel& v);
void to_json(nlohmann::ordered_json& j, const TranscriptionSummaryRow& v);
void to_json(nlohmann::ordered_json& j, const Destination& v);
void to_json(nlohmann::ordered_json& j, const DestinationList& v);
void to_json(nlohmann::ordered_json& j, const SendJobStatus& v);
void to_json(nlohmann::ordered_json& j, const Speaker& v);
void to_json(nlohmann::ordered_json& j, const Segment& v);
void to_json(nlohmann::ordered_json& j, const TranscriptionDetail& v);
void to_json(nlohmann::ordered_json& j, const JobAccepted& v);
void to_json(nlohmann::ordered_json& j, const JobSegment& v);
void to_json(nlohmann::ordered_json& j, const JobStatus& v);
void to_json(nlohmann::ordered_json& j, const SummaryJobStatus& v);
void to_json(nlohmann::ordered_json& j, const SummaryEntry& v);
void to_json(nlohmann::ordered_json& j, const Prompt& v);
void to_json(nlohmann::ordered_json& j, const Replacement& v);
void to_json(nlohmann::ordered_json& j, const ReplacementList& v);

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
class SummaryMatchError : public std::exception {
public:
    explicit SummaryMatchError(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const SummaryMatchError& other) const noexcept { return description_ == other.description_; }

private:
    std::string description_;
};

class IntelligenceModelMatchError : public std::exception {
public:
    explicit IntelligenceModelMatchError(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const IntelligenceModelMatchError& other) const noexcept {
        return description_ == other.description_;
    }

private:
    std::string description_;
};

// The one summary whose id begins with `prefix`, ignoring case; otherwise throws
// SummaryMatchError ("No summary found matching id prefix ..." / "Ambiguous summary id prefix ...").
SummaryEntry matchSummary(const std::vector<SummaryEntry>& summaries, const std::string& prefix);

// The one configuration whose id begins with `query` or whose name equals it, ignoring case;
// otherwise throws IntelligenceModelMatchError.
IntelligenceModel matchIntelligenceModel(const std::vector<IntelligenceModel>& models, const std::string& query);

}  // namespace PalavoxAPI
