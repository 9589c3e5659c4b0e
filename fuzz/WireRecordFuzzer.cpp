// SPDX-License-Identifier: Apache-2.0
// Fuzzes the decoding of the Developer API's reply bodies: the input is a body as the application
// might send it. parseJSON may refuse it and each decodeJSON<Record> may refuse the value, but only
// with DecodingError. Reading the body straight into a record (decodeJSONText, decodeMemberText,
// from a view and from a handed-over buffer) must give what decoding the parsed value gives: the
// same record, or a DecodingError with the same text. A record that decodes must write itself out (both key orders), read back to
// the same record and write the same text again. The same bytes also go through the UTF-8 repair
// and the Unicode matching helpers, and decoded summary lists and LLM configurations through the
// id-prefix matchers.

#include "FuzzSupport.h"

#include "PalavoxAPIClient/APIModels.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace PalavoxAPI;
using fuzzsupport::require;

bool isValidUTF8(std::string_view text) {
    try {
        (void)nlohmann::json(std::string(text)).dump();  // the strict writer throws on ill-formed UTF-8
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

template <typename Value>
std::string written(const Value& value, bool sortKeys) {
    const nlohmann::ordered_json json = value;
    return encodeJSON(json, sortKeys);
}

// Decodes with `decode`; when that succeeds, the record must survive a write and a read.
// `reread` makes the value `decode` takes from what was written.
template <typename Value, typename Decode, typename Reread>
void checkRoundTrip(const nlohmann::json& value, const char* name, Decode decode, Reread reread) {
    Value record;
    try {
        record = decode(value);
    } catch (const DecodingError&) {
        return;
    }
    const std::string plain = written(record, false);
    const std::string sorted = written(record, true);
    require(plain.find('\n') == std::string::npos, std::string(name) + ": written with a raw line feed");
    require(isValidUTF8(plain), std::string(name) + ": written as ill-formed UTF-8");

    Value again;
    try {
        again = decode(reread(parseJSON(plain)));
    } catch (const DecodingError& error) {
        fuzzsupport::fail(std::string(name) + ": its own output does not decode (" + error.what() + "): " + plain);
    }
    // Compared as JSON values: -0.0 is written "-0", which reads back as the number 0.
    const std::string plainAgain = written(again, false);
    require(parseJSON(plainAgain) == parseJSON(plain),
            std::string(name) + ": changed by a write and a read: " + plain + " became " + plainAgain);
    require(parseJSON(sorted) == parseJSON(plain), std::string(name) + ": sorted keys changed the value: " + sorted);
}

template <typename Record>
void checkRecord(const nlohmann::json& value, const char* name) {
    checkRoundTrip<Record>(
        value, name, [](const nlohmann::json& v) { return decodeJSON<Record>(v); },
        [](nlohmann::json written) { return written; });
}

template <typename Member>
void checkMember(const nlohmann::json& value, const char* key) {
    checkRoundTrip<Member>(
        value, key, [key](const nlohmann::json& v) { return decodeMember<Member>(v, key); },
        [key](nlohmann::json written) {
            return nlohmann::json{{key, std::move(written)}};
        });
}

void checkTextHelpers(std::string_view bytes) {
    const std::string repaired = repairedUTF8(bytes);
    require(isValidUTF8(repaired), "repairedUTF8 gave ill-formed UTF-8");
    require(repairedUTF8(repaired) == repaired, "repairedUTF8 is not idempotent");
    if (isValidUTF8(bytes)) require(repaired == bytes, "repairedUTF8 changed well-formed text");

    const std::string lowered = lowercasedUnicode(bytes);
    require(isValidUTF8(lowered), "lowercasedUnicode gave ill-formed UTF-8");
    require(lowercasedUnicode(lowered) == lowered, "lowercasedUnicode is not idempotent");

    const std::size_t middle = bytes.size() / 2;
    const std::string_view head = bytes.substr(0, middle);
    (void)hasUnicodePrefix(bytes, head);
    (void)unicodeEqual(head, bytes.substr(middle));
    require(hasUnicodePrefix(repaired, ""), "the empty text is not a prefix");
    require(hasUnicodePrefix(repaired, repaired), "a text is not a prefix of itself");
    require(unicodeEqual(repaired, repaired), "a text is not equal to itself");
}

// Decodes the list under `key`, when there is one, and looks each record up in it by `name` and
// by half its id; the matcher's own error is an answer it may give.
template <typename MatchError, typename Record>
void checkMatcher(const nlohmann::json& value, const char* key,
                  Record (*match)(const std::vector<Record>&, const std::string&), std::string Record::*name) {
    try {
        const auto records = decodeMember<std::vector<Record>>(value, key);
        for (const auto& record : records) {
            try {
                (void)match(records, record.*name);
                (void)match(records, record.id.substr(0, record.id.size() / 2));
            } catch (const MatchError&) {}
        }
    } catch (const DecodingError&) {}
}

void checkMatchers(const nlohmann::json& value) {
    checkMatcher<SummaryMatchError>(value, "summaries", matchSummary, &SummaryEntry::id);
    checkMatcher<IntelligenceModelMatchError>(value, "models", matchIntelligenceModel, &IntelligenceModel::name);
}

// Texts and booleans are written as the JSON values they are.
std::string written(const std::string& text, bool) { return encodeJSON(nlohmann::ordered_json(text), false); }
std::string written(bool value, bool) { return value ? "true" : "false"; }

// What a decoding gives, as one text: the record written out, or the error's text.
template <typename Decode>
std::string outcome(Decode decode) {
    try {
        return "record " + written(decode(), false);
    } catch (const DecodingError& error) {
        return std::string("error ") + error.what();
    }
}

// The body parsed once for all the records compared below: its value, or the text of the error
// that refused it.
struct ParsedBody {
    std::optional<nlohmann::json> value;
    std::string error;
};

template <typename Value, typename FromValue, typename FromText, typename FromBuffer>
void checkStreamed(std::string_view bytes, const ParsedBody& parsed, const char* name, FromValue fromValue,
                   FromText fromText, FromBuffer fromBuffer) {
    const std::string expected =
        parsed.value ? outcome([&] { return fromValue(*parsed.value); }) : "error " + parsed.error;
    const std::string streamed = outcome([&] { return fromText(bytes); });
    require(streamed == expected, std::string(name) + ": read from the text as " + streamed + ", not " + expected);
    const std::string handedOver =
        outcome([&] { return fromBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); });
    require(handedOver == expected,
            std::string(name) + ": read from a handed-over buffer as " + handedOver + ", not " + expected);
}

template <typename Record>
void checkStreamedRecord(std::string_view bytes, const ParsedBody& parsed, const char* name) {
    checkStreamed<Record>(
        bytes, parsed, name, [](const nlohmann::json& value) { return decodeJSON<Record>(value); },
        [](std::string_view text) { return decodeJSONText<Record>(text); },
        [](std::vector<std::uint8_t> buffer) { return decodeJSONText<Record>(std::move(buffer)); });
}

template <typename Member>
void checkStreamedMember(std::string_view bytes, const ParsedBody& parsed, const char* key) {
    checkStreamed<Member>(
        bytes, parsed, key, [key](const nlohmann::json& value) { return decodeMember<Member>(value, key); },
        [key](std::string_view text) { return decodeMemberText<Member>(text, key); },
        [key](std::vector<std::uint8_t> buffer) { return decodeMemberText<Member>(std::move(buffer), key); });
}

// One record or list a body, picked by the body's own bytes: every decoding through both paths (and
// the tree path behind each that does not fit) for every input would cost each run dozens of parses,
// and the fuzzer would reach a small part of what it reaches in the same time.
void checkStreamedReading(std::string_view bytes, const ParsedBody& parsed) {
    using Check = void (*)(std::string_view, const ParsedBody&);
    static constexpr Check checks[] = {
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<VoiceModelRef>(b, p, "VoiceModelRef"); },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedRecord<IntelligenceModelRef>(b, p, "IntelligenceModelRef");
        },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<Status>(b, p, "Status"); },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedRecord<APIErrorEnvelope>(b, p, "APIErrorEnvelope");
        },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<VoiceModel>(b, p, "VoiceModel"); },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedRecord<IntelligenceModel>(b, p, "IntelligenceModel");
        },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedRecord<TranscriptionSummaryRow>(b, p, "TranscriptionSummaryRow");
        },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<Destination>(b, p, "Destination"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<DestinationList>(b, p, "DestinationList"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<SendJobStatus>(b, p, "SendJobStatus"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<Speaker>(b, p, "Speaker"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<Segment>(b, p, "Segment"); },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedRecord<TranscriptionDetail>(b, p, "TranscriptionDetail");
        },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<JobAccepted>(b, p, "JobAccepted"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<JobSegment>(b, p, "JobSegment"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<JobStatus>(b, p, "JobStatus"); },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedRecord<SummaryJobStatus>(b, p, "SummaryJobStatus");
        },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<SummaryEntry>(b, p, "SummaryEntry"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<Prompt>(b, p, "Prompt"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<Replacement>(b, p, "Replacement"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedRecord<ReplacementList>(b, p, "ReplacementList"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedMember<std::vector<VoiceModel>>(b, p, "models"); },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedMember<std::vector<IntelligenceModel>>(b, p, "models");
        },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedMember<std::vector<TranscriptionSummaryRow>>(b, p, "transcriptions");
        },
        [](std::string_view b, const ParsedBody& p) {
            checkStreamedMember<std::vector<SummaryEntry>>(b, p, "summaries");
        },
        [](std::string_view b, const ParsedBody& p) { checkStreamedMember<std::vector<Prompt>>(b, p, "prompts"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedMember<std::string>(b, p, "summary"); },
        [](std::string_view b, const ParsedBody& p) { checkStreamedMember<bool>(b, p, "caseSensitive"); },
    };
    checks[std::hash<std::string_view>{}(bytes) % std::size(checks)](bytes, parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkTextHelpers(bytes);

    ParsedBody parsed;
    try {
        parsed.value = parseJSON(bytes);
    } catch (const DecodingError& error) {
        parsed.error = error.what();
    }
    checkStreamedReading(bytes, parsed);
    if (!parsed.value) return 0;
    const nlohmann::json& value = *parsed.value;

    checkRecord<VoiceModelRef>(value, "VoiceModelRef");
    checkRecord<IntelligenceModelRef>(value, "IntelligenceModelRef");
    checkRecord<Status>(value, "Status");
    checkRecord<APIErrorEnvelope>(value, "APIErrorEnvelope");
    checkRecord<VoiceModel>(value, "VoiceModel");
    checkRecord<IntelligenceModel>(value, "IntelligenceModel");
    checkRecord<TranscriptionSummaryRow>(value, "TranscriptionSummaryRow");
    checkRecord<Destination>(value, "Destination");
    checkRecord<DestinationList>(value, "DestinationList");
    checkRecord<SendJobStatus>(value, "SendJobStatus");
    checkRecord<Speaker>(value, "Speaker");
    checkRecord<Segment>(value, "Segment");
    checkRecord<TranscriptionDetail>(value, "TranscriptionDetail");
    checkRecord<JobAccepted>(value, "JobAccepted");
    checkRecord<JobSegment>(value, "JobSegment");
    checkRecord<JobStatus>(value, "JobStatus");
    checkRecord<SummaryJobStatus>(value, "SummaryJobStatus");
    checkRecord<SummaryEntry>(value, "SummaryEntry");
    checkRecord<Prompt>(value, "Prompt");
    checkRecord<Replacement>(value, "Replacement");
    checkRecord<ReplacementList>(value, "ReplacementList");

    checkMember<std::vector<VoiceModel>>(value, "models");
    checkMember<std::vector<IntelligenceModel>>(value, "models");
    checkMember<std::vector<TranscriptionSummaryRow>>(value, "transcriptions");
    checkMember<std::vector<SummaryEntry>>(value, "summaries");
    checkMember<std::vector<Prompt>>(value, "prompts");
    try {
        (void)decodeMember<std::string>(value, "summary");
    } catch (const DecodingError&) {}
    try {
        (void)decodeMember<bool>(value, "caseSensitive");
    } catch (const DecodingError&) {}

    checkMatchers(value);
    return 0;
}
