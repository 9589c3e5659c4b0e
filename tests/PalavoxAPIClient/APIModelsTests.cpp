// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "support/NamedCase.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace PalavoxAPI;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

namespace {

// ---------------------------------------------------------------------------------------------
// Generic decode rules, run over every record: each record is described by a complete object,
// a wrongly typed value for each required key and for each optional key.

struct RecordSpec {
    // Label for the record type; every generated case name starts with it, followed by the kind of
    // case and the key.
    std::string name;
    // Its output is compared against `complete` or `complete` minus one key, so each key the
    // record knows must come back out under the same name.
    std::function<json(const json&)> roundTrip;  // decode, then encode again
    // A valid object holding every required and optional key. A successful decode must encode back
    // to exactly this value, so it doubles as the expected result.
    json complete;
    // Each listed key yields three cases (left out, null, wrong type), and all three must fail to
    // decode.
    std::vector<std::pair<std::string, json>> required;  // key, a value of the wrong type
    // Same shape as `required`. A left-out or null key here must decode and encode back without
    // that key; the wrong-typed value must still fail.
    std::vector<std::pair<std::string, json>> optional;
};

// Builds a `roundTrip` for one record type, so the specs below can hold functions for different
// types in one vector.
template <typename Record>
std::function<json(const json&)> roundTripOf() {
    // Going through text turns the encoder's ordered_json into a plain json. The test can then
    // compare it with the spec's json with EXPECT_EQ, whatever order the encoder wrote the keys
    // in.
    return [](const json& value) {
        ordered_json encoded = decodeJSON<Record>(value);
        return json::parse(encoded.dump());
    };
}

// The message of the DecodingError that decoding `value` as a Record throws.
template <typename Record>
std::string decodingError(const json& value) {
    // Returns only the message text, so tests can compare whole descriptions, including the quoted
    // key path.
    return testsupport::thrownBy<DecodingError>([&] { decodeJSON<Record>(value); }).what();
}

// Shared by the Speaker spec, Segment's optional `speaker` and TranscriptionDetail's `speakers`
// list, so all three agree on one valid speaker object.
const json speakerJSON = {{"id", "s1"}, {"name", "Ann"}};

// One spec per record type. Each wrong value differs in JSON type from the valid one: a string
// "true" for a boolean, 1.5 for the integer `segmentCount`, a bare object for a list. The same key
// name can need different types in different records: Segment's `speaker` is an object, where
// JobSegment's is a string.
std::vector<RecordSpec> recordSpecs() {
    return {
        {"VoiceModelRef",
         roundTripOf<VoiceModelRef>(),
         {{"id", "large-3"}, {"name", "Large"}},
         {{"id", 3}, {"name", false}},
         {}},
        {"IntelligenceModelRef",
         roundTripOf<IntelligenceModelRef>(),
         {{"id", "c1"}, {"provider", "openai"}, {"displayName", "GPT"}},
         {{"id", json::array()}, {"provider", 1}, {"displayName", json::object()}},
         {}},
        {"Status",
         roundTripOf<Status>(),
         {{"status", "ok"},
          {"version", "1.39"},
          {"apiVersion", "v1"},
          {"ready", true},
          {"activeVoiceModel", {{"id", "large-3"}, {"name", "Large"}}},
          {"activeIntelligenceModel", {{"id", "c1"}, {"provider", "p"}, {"displayName", "D"}}},
          {"features", {"prompts", "sends"}}},
         {{"status", 1}, {"version", 1.39}, {"apiVersion", true}, {"ready", "true"}},
         {{"activeVoiceModel", "large-3"}, {"activeIntelligenceModel", json::array()}, {"features", "prompts"}}},
        {"APIErrorEnvelope",
         roundTripOf<APIErrorEnvelope>(),
         {{"error", "Busy"}, {"code", "busy"}},
         {{"error", 409}},
         {{"code", 1}}},
        {"VoiceModel",
         roundTripOf<VoiceModel>(),
         {{"id", "m"},
          {"name", "M"},
          {"provider", "local"},
          {"isActive", true},
          {"isDownloaded", false},
          {"isCloud", false}},
         {{"id", 1}, {"name", 1}, {"provider", 1}},
         {{"isActive", "true"}, {"isDownloaded", 1}, {"isCloud", 0}}},
        {"IntelligenceModel",
         roundTripOf<IntelligenceModel>(),
         {{"id", "c"},
          {"provider", "p"},
          {"name", "N"},
          {"isActive", true},
          {"modelId", "gpt"},
          {"isLocal", false},
          {"isAvailable", true}},
         {{"id", 1}, {"provider", 1}, {"name", 1}},
         {{"isActive", "yes"}, {"modelId", 4}, {"isLocal", 1}, {"isAvailable", json::object()}}},
        {"TranscriptionSummaryRow",
         roundTripOf<TranscriptionSummaryRow>(),
         {{"id", "t"},
          {"name", "Talk"},
          {"date", "2024-01-02T03:04:05Z"},
          {"modified", "2024-01-02T03:04:05Z"},
          {"duration", 500},
          {"category", "meeting"},
          {"isTranscribed", true}},
         {{"id", 1}, {"name", 1}, {"date", 1}, {"modified", 1}, {"category", 1}},
         {{"duration", 90.5}, {"isTranscribed", "no"}}},
        {"Destination",
         roundTripOf<Destination>(),
         {{"id", "d"}, {"kind", "webhook"}, {"name", "Hook"}, {"detail", "https://x"}},
         {{"id", 1}, {"kind", 1}, {"name", 1}},
         {{"detail", 1}}},
        {"DestinationList",
         roundTripOf<DestinationList>(),
         {{"destinations", {{{"id", "d"}, {"kind", "k"}, {"name", "n"}}}}},
         {{"destinations", {{"id", "d"}}}},
         {}},
        {"SendJobStatus",
         roundTripOf<SendJobStatus>(),
         {{"jobId", "j"},
          {"status", "running"},
          {"transcriptionId", "t"},
          {"destination", "d"},
          {"progress", 40},
          {"error", "nope"}},
         {{"jobId", 1}, {"status", 1}, {"transcriptionId", 1}, {"destination", 1}},
         {{"progress", 0.4}, {"error", false}}},
        {"Speaker", roundTripOf<Speaker>(), speakerJSON, {{"id", 1}, {"name", 1}}, {}},
        {"Segment",
         roundTripOf<Segment>(),
         {{"id", "g"},
          {"start", 15.25},
          {"end", 1500},
          {"text", "Hi"},
          {"speaker", speakerJSON},
          {"label", "L"},
          {"comment", "C"}},
         {{"id", 1}, {"start", "15"}, {"end", true}, {"text", 1}},
         {{"speaker", "Ann"}, {"label", 1}, {"comment", 1}}},
        {"TranscriptionDetail",
         roundTripOf<TranscriptionDetail>(),
         {{"id", "t"},
          {"name", "Talk"},
          {"category", "c"},
          {"date", "d"},
          {"modified", "m"},
          {"isTranscribed", true},
          {"language", "en"},
          {"voiceModel", "large"},
          {"segmentCount", 1},
          {"speakers", {speakerJSON}},
          {"segments", {{{"id", "g"}, {"start", 0}, {"end", 1}, {"text", "x"}}}}},
         {{"id", 1},
          {"name", 1},
          {"category", 1},
          {"date", 1},
          {"modified", 1},
          {"isTranscribed", 1},
          {"language", 1},
          {"voiceModel", 1},
          {"segmentCount", 1.5},
          {"speakers", speakerJSON},
          {"segments", "x"}},
         {}},
        {"JobAccepted",
         roundTripOf<JobAccepted>(),
         {{"jobId", "j"}, {"status", "pending"}, {"statusUrl", "/api/v1/transcriptions/status/j"}},
         {{"jobId", 1}, {"status", 1}, {"statusUrl", 1}},
         {}},
        {"JobSegment",
         roundTripOf<JobSegment>(),
         {{"start", 15}, {"end", 1500}, {"text", "x"}, {"speaker", "Ann"}},
         {{"start", 15.5}, {"end", "1"}, {"text", 1}},
         {{"speaker", speakerJSON}}},
        {"JobStatus",
         roundTripOf<JobStatus>(),
         {{"jobId", "j"},
          {"status", "done"},
          {"stage", "transcribing"},
          {"progress", 0.4},
          {"sourceUrl", "u"},
          {"error", "e"},
          {"text", "t"},
          {"segments", {{{"start", 0}, {"end", 1}, {"text", "x"}}}}},
         {{"jobId", 1}, {"status", 1}},
         {{"stage", 1}, {"progress", "0.4"}, {"sourceUrl", 1}, {"error", 1}, {"text", 1}, {"segments", "x"}}},
        {"SummaryJobStatus",
         roundTripOf<SummaryJobStatus>(),
         {{"jobId", "j"},
          {"status", "done"},
          {"transcriptionId", "t"},
          {"summaryId", "s"},
          {"text", "x"},
          {"promptTitle", "p"},
          {"model", "m"},
          {"createdAt", "c"},
          {"error", "e"}},
         {{"jobId", 1}, {"status", 1}, {"transcriptionId", 1}},
         {{"summaryId", 1}, {"text", 1}, {"promptTitle", 1}, {"model", 1}, {"createdAt", 1}, {"error", 1}}},
        {"SummaryEntry",
         roundTripOf<SummaryEntry>(),
         {{"id", "s"}, {"createdAt", "c"}, {"promptTitle", "p"}, {"model", "m"}, {"text", "x"}},
         {{"id", 1}, {"createdAt", 1}, {"text", 1}},
         {{"promptTitle", 1}, {"model", 1}}},
        {"Prompt",
         roundTripOf<Prompt>(),
         {{"id", "p"},
          {"title", "T"},
          {"body", "B"},
          {"scope", "summarization"},
          {"isBuiltIn", false},
          {"icon", "star"},
          {"iconColor", "red"}},
         {{"id", 1}, {"title", 1}, {"body", 1}, {"scope", 1}, {"isBuiltIn", 0}},
         {{"icon", 1}, {"iconColor", 1}}},
        {"Replacement",
         roundTripOf<Replacement>(),
         {{"id", "r"}, {"original", "a"}, {"replacement", "b"}},
         {{"id", 1}, {"original", 1}, {"replacement", 1}},
         {}},
        {"ReplacementList",
         roundTripOf<ReplacementList>(),
         {{"caseSensitive", true}, {"items", {{{"id", "r"}, {"original", "a"}, {"replacement", "b"}}}}},
         {{"caseSensitive", 1}, {"items", json::object()}},
         {}},
    };
}

// The outcome a generated case expects: decodes and round-trips to the full object, round-trips to
// the object minus `key`, or throws DecodingError.
enum class Expect { decodesToComplete, decodesWithoutKey, fails };

struct DecodeCase {
    std::string name;
    // Points into the static vector built in `decodeCases`, which outlives every test that reads
    // it.
    const RecordSpec* spec;
    // The exact value handed to the decoder. It may differ from `spec->complete` by an extra,
    // removed, nulled or wrong-typed key.
    json input;
    Expect expect;
    // Empty for the whole-object cases. When set, a failure's message must contain this key after
    // a quote.
    std::string key;  // the key the case is about
};

// For each spec it adds a complete case, an extra-keys case, five not-an-object cases and three
// cases per listed key. Speaker, with two required keys and no optional ones, gives 1 + 1 + 5 + 2
// × 3 = 13 cases.
std::vector<DecodeCase> decodeCases() {
    // Static, because each case stores `&spec`. A local vector would be destroyed on return and
    // leave every stored pointer dangling.
    static const std::vector<RecordSpec> specs = recordSpecs();
    std::vector<DecodeCase> cases;
    for (const auto& spec : specs) {
        cases.push_back({spec.name + "_complete", &spec, spec.complete, Expect::decodesToComplete, ""});
        // Unknown keys must be dropped. This case expects the plain `complete` back, not the input
        // with its extras.
        json extra = spec.complete;
        extra["unknownKey"] = {{"nested", 1}};
        extra["Id"] = 5;  // keys are case-sensitive: this is just another unknown key
        cases.push_back({spec.name + "_extraKeysIgnored", &spec, extra, Expect::decodesToComplete, ""});
        // One case per JSON type that is not an object. `type_name()` gives "array", "string",
        // "number", "boolean" or "null", which keeps the five case names distinct.
        for (const json& notObject : {json::array(), json("x"), json(1), json(true), json(nullptr)}) {
            cases.push_back({spec.name + "_notAnObject_" + std::string(notObject.type_name()), &spec, notObject,
                             Expect::fails, ""});
        }
        // The key left out, null, or of the wrong type; `absent` is what a left-out or null key gives.
        const auto addKeyCases = [&](const std::string& kind, const std::string& key, const json& wrong,
                                     Expect absent) {
            // For example "Status_optional_features". The "_missing", "_null" and "_wrongType"
            // suffixes make each name unique, as long as no key is listed twice in one spec.
            const std::string prefix = spec.name + "_" + kind + "_" + key;
            json missing = spec.complete;
            // Only the named key is removed; every other key keeps its valid value, so the failure
            // or success can come only from this key.
            missing.erase(key);
            cases.push_back({prefix + "_missing", &spec, missing, absent, key});
            json null = spec.complete;
            // A null value is expected to act exactly like a left-out key, which is why both cases
            // share `absent`.
            null[key] = nullptr;
            cases.push_back({prefix + "_null", &spec, null, absent, key});
            json mistyped = spec.complete;
            // A wrong type fails even for an optional key. Only absence or null is allowed to mean
            // "not given".
            mistyped[key] = wrong;
            cases.push_back({prefix + "_wrongType", &spec, mistyped, Expect::fails, key});
        };
        // For a required key, `absent` is `fails`: leaving it out and setting it to null are both
        // errors.
        for (const auto& [key, wrong] : spec.required) addKeyCases("required", key, wrong, Expect::fails);
        // For an optional key, `absent` is `decodesWithoutKey`: leaving it out and null both
        // decode, and the key is not written back.
        for (const auto& [key, wrong] : spec.optional) addKeyCases("optional", key, wrong, Expect::decodesWithoutKey);
    }
    return cases;
}

class RecordDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Runs one generated case by its `expect` value.
TEST_P(RecordDecoding, FollowsTheKeyRules) {
    const DecodeCase& c = GetParam();
    switch (c.expect) {
        // Covers both the complete and the extra-keys inputs. The extra keys pass only if decoding
        // drops them, because `complete` has none.
        case Expect::decodesToComplete: EXPECT_EQ(c.spec->roundTrip(c.input), c.spec->complete); break;
        case Expect::decodesWithoutKey: {
            json expected = c.spec->complete;
            // A left-out optional must also be left out when encoding. If the encoder wrote null
            // instead, this comparison would fail.
            expected.erase(c.key);
            EXPECT_EQ(c.spec->roundTrip(c.input), expected);
            break;
        }
        case Expect::fails:
            // `FAIL()` returns from the test body, so a decode that wrongly succeeds stops here
            // with the input shown in the message.
            try {
                c.spec->roundTrip(c.input);
                FAIL() << "decoded " << c.input.dump();
            } catch (const DecodingError& error) {
                // The description names the offending key.
                if (!c.key.empty()) {
                    // The description quotes the key path, as in "\"activeVoiceModel.name\"".
                    // Matching a quote followed by the key also accepts paths that go on past it,
                    // such as "\"segments[1].text\"".
                    EXPECT_THAT(error.what(), HasSubstr("\"" + c.key)) << error.what();
                }
            }
            break;
    }
}

// `caseName` names each instance from its `name` field, so a failing case is reported as, say,
// "Segment_required_start_null".
INSTANTIATE_TEST_SUITE_P(AllRecords, RecordDecoding, ::testing::ValuesIn(decodeCases()), testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// Number rules

struct IntegerCase {
    std::string name;
    // Raw JSON text spliced into a document, so the parser's own number form (signed, unsigned or
    // floating) reaches the decoder.
    std::string json;
    // A present value is the int64 that `start` must hold after decoding.
    std::optional<std::int64_t> expected;  // none: fails
};

class IntegerDecoding : public ::testing::TestWithParam<IntegerCase> {};

// JobSegment's `start` is used as the integer field under test; its `end` and `text` are fixed
// valid values.
TEST_P(IntegerDecoding, TakesIntegralNumbersInRange) {
    const auto& c = GetParam();
    // For example, "1e3" gives {"start":1e3,"end":0,"text":""}. The parser reads it as a float,
    // and the decoder must turn it into 1000.
    json value = json::parse(R"({"start":)" + c.json + R"(,"end":0,"text":""})");
    if (c.expected) {
        EXPECT_EQ(decodeJSON<JobSegment>(value).start, *c.expected);
    } else {
        EXPECT_THROW(decodeJSON<JobSegment>(value), DecodingError);
    }
}

// A number is accepted when it is a whole value inside int64, whatever form it is written in:
// "3.0", "1e3" and "-0.0" pass, and any fraction fails. int64 max passes and one above it fails.
// The unsigned 64-bit maximum fails even though the parser holds it exactly.
// "-9.223372036854775808e18" is exactly int64 min as a double, so it passes, while 1e19 and -1e19
// lie outside and fail. Strings and booleans are never converted.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IntegerDecoding,
    ::testing::Values(IntegerCase{"plain", "15", 15}, IntegerCase{"negative", "-15", -15},
                      IntegerCase{"wholeFloat", "3.0", 3}, IntegerCase{"exponent", "1e3", 1000},
                      IntegerCase{"negativeZero", "-0.0", 0}, IntegerCase{"fraction", "3.5", std::nullopt},
                      IntegerCase{"smallFraction", "15.000001", std::nullopt},
                      IntegerCase{"negativeExponent", "1e-3", std::nullopt},
                      IntegerCase{"max", "9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                      IntegerCase{"min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                      IntegerCase{"aboveMax", "9223372036854775808", std::nullopt},
                      IntegerCase{"uint64Max", "18446744073709551615", std::nullopt},
                      IntegerCase{"hugeExponent", "1e19", std::nullopt},
                      IntegerCase{"belowMinAsFloat", "-1e19", std::nullopt},
                      IntegerCase{"minAsFloat", "-9.223372036854775808e18", std::numeric_limits<std::int64_t>::min()},
                      IntegerCase{"string", "\"15\"", std::nullopt}, IntegerCase{"boolean", "true", std::nullopt}),
    testsupport::caseName);

// Segment's `start` is a double field. Integers, fractions and exponent forms are all taken; only
// non-numbers fail.
TEST(FloatDecoding, TakesAnyNumber) {
    auto segment = [](const std::string& start) {
        return decodeJSON<Segment>(json::parse(R"({"id":"g","start":)" + start + R"(,"end":0,"text":""})"));
    };
    EXPECT_EQ(segment("15").start, 15.0);
    EXPECT_EQ(segment("15.5").start, 15.5);
    EXPECT_EQ(segment("-2").start, -2.0);
    EXPECT_EQ(segment("1e3").start, 1000.0);
    // The unsigned maximum is converted to the nearest double, the same one the literal on the
    // right rounds to, so the values compare equal.
    EXPECT_EQ(segment("18446744073709551615").start, 18446744073709551615.0);
    // A numeric string is still a string: no number is parsed out of it.
    EXPECT_THROW(segment("\"15\""), DecodingError);
}

// A boolean key takes only true or false. 0, 1 and the string "true" all fail. The optional
// `isDownloaded` and `isCloud` keys are left out, so only `isActive` can cause the error.
TEST(BooleanDecoding, RejectsNumbers) {
    for (const char* value : {"0", "1", "\"true\""}) {
        json model = json::parse(std::string(R"({"id":"m","name":"M","provider":"p","isActive":)") + value + "}");
        EXPECT_THROW(decodeJSON<VoiceModel>(model), DecodingError) << value;
    }
}

// ---------------------------------------------------------------------------------------------
// Particular decodings

TEST(StatusDecoding, NestedRecordFailureFailsTheStatus) {
    // The nested voice model lacks its required `name`, so the optional key is present but
    // invalid, which is not the same as absent.
    json status = {{"status", "ok"},
                   {"version", "1"},
                   {"apiVersion", "v1"},
                   {"ready", true},
                   {"activeVoiceModel", {{"id", "large-3"}}}};
    // A nested failure fails the outer record. The path joins the outer key and the inner key with
    // a dot.
    EXPECT_EQ(decodingError<Status>(status), "missing required key at \"activeVoiceModel.name\"");
}

TEST(StatusDecoding, OptionalFieldsAndExtraKeys) {
    // `features` is null and "x" is unknown. The decode must still succeed, with all three
    // optional members empty.
    Status status = decodeJSON<Status>(
        json::parse(R"({"status":"ok","version":"1.39","apiVersion":"v1","ready":false,"features":null,"x":1})"));
    EXPECT_EQ(status.status, "ok");
    EXPECT_EQ(status.version, "1.39");
    EXPECT_EQ(status.apiVersion, "v1");
    EXPECT_FALSE(status.ready);
    EXPECT_FALSE(status.activeVoiceModel);
    EXPECT_FALSE(status.activeIntelligenceModel);
    // Null `features` gives an empty optional, not an empty list.
    EXPECT_FALSE(status.features);
}

TEST(StatusDecoding, FeatureListMustHoldStrings) {
    // The list itself is the right type, but its element at index 1 is a number.
    json status = {{"status", "ok"}, {"version", "1"}, {"apiVersion", "v1"}, {"ready", true}, {"features", {"a", 1}}};
    // List elements appear in the path as [index]. The message names the expected type and the
    // type and value found.
    EXPECT_EQ(decodingError<Status>(status), "type mismatch at \"features[1]\": expected string, found number 1");
}

TEST(TranscriptionDetailDecoding, OneBadSegmentFailsTheWholeTranscript) {
    // `segmentCount` says 3 but only two segments follow, and the second lacks `text`.
    json detail = {{"id", "t"},
                   {"name", "n"},
                   {"category", "c"},
                   {"date", "d"},
                   {"modified", "m"},
                   {"isTranscribed", true},
                   {"language", "en"},
                   {"voiceModel", "v"},
                   {"segmentCount", 3},
                   {"speakers", json::array()},
                   {"segments",
                    {{{"id", "a"}, {"start", 0}, {"end", 1}, {"text", "x"}}, {{"id", "b"}, {"start", 1}, {"end", 2}}}}};
    // One bad element fails the whole record; no partial transcript is returned.
    EXPECT_EQ(decodingError<TranscriptionDetail>(detail), "missing required key at \"segments[1].text\"");
    // With the text, the count mismatch passes unchanged.
    detail["segments"][1]["text"] = "y";
    TranscriptionDetail decoded = decodeJSON<TranscriptionDetail>(detail);
    EXPECT_EQ(decoded.segmentCount, 3);
    ASSERT_EQ(decoded.segments.size(), 2u);
    EXPECT_EQ(decoded.segments[1].text, "y");
    EXPECT_TRUE(decoded.speakers.empty());
}

TEST(TranscriptionDetailDecoding, SpeakerWithoutNameFailsNullSpeakerIsNone) {
    // The speaker object has an `id` but no `name`, so the nested Speaker decode fails and takes
    // the segment with it.
    json segment = {{"id", "g"}, {"start", 0}, {"end", 1}, {"text", "x"}, {"speaker", {{"id", "s"}}}};
    EXPECT_THROW(decodeJSON<Segment>(segment), DecodingError);
    // Null for the optional speaker is treated as absent, not as an empty Speaker.
    segment["speaker"] = nullptr;
    EXPECT_FALSE(decodeJSON<Segment>(segment).speaker);
}

// The decoder checks only types. An empty `jobId`, an unknown status word and a progress of 400
// all come through as given.
TEST(ValuesPassUnchecked, StatusWordsRangesAndEmptyIdsAreKept) {
    SendJobStatus send = decodeJSON<SendJobStatus>(
        json::parse(R"({"jobId":"","status":"exploded","transcriptionId":"t","destination":"d","progress":400})"));
    EXPECT_EQ(send.jobId, "");
    EXPECT_EQ(send.status, "exploded");
    EXPECT_EQ(send.progress, 400);
    // JobStatus's `progress` is a double, so 0.4 is kept exactly as parsed. Its optional
    // `segments` key is left out.
    JobStatus job = decodeJSON<JobStatus>(json::parse(R"({"jobId":"j","status":"running","progress":0.4})"));
    EXPECT_EQ(job.progress, 0.4);
    EXPECT_FALSE(job.segments);
}

TEST(DestinationListDecoding, BareArrayFailsEmptyListDecodes) {
    // A bare array is rejected: the list must sit under its `destinations` key inside an object.
    EXPECT_THROW(decodeJSON<DestinationList>(json::parse("[]")), DecodingError);
    // An empty list is valid and decodes to an empty vector.
    EXPECT_TRUE(decodeJSON<DestinationList>(json::parse(R"({"destinations":[]})")).destinations.empty());
}

// `decodeMember` decodes the value under one key of an object and ignores the other keys.
TEST(DecodeMember, UnwrapsTheOneKey) {
    EXPECT_EQ(decodeMember<std::string>(json::parse(R"({"summary":"S","x":1})"), "summary"), "S");
    // The decoded value itself is false; EXPECT_FALSE checks the bool that was read.
    EXPECT_FALSE(decodeMember<bool>(json::parse(R"({"caseSensitive":false})"), "caseSensitive"));
    EXPECT_EQ(decodeMember<std::vector<Prompt>>(json::parse(R"({"prompts":[]})"), "prompts").size(), 0u);
    // A null member fails like a missing one. The wrapped value is required, unlike optional
    // record fields.
    EXPECT_THROW(decodeMember<std::string>(json::parse(R"({"summary":null})"), "summary"), DecodingError);
    EXPECT_THROW(decodeMember<std::string>(json::parse(R"({"summary":1})"), "summary"), DecodingError);
    // The outer value must be an object holding the key; a bare array fails.
    EXPECT_THROW(decodeMember<std::vector<VoiceModel>>(json::parse(R"([])"), "models"), DecodingError);
    // A failure inside the member's value, here a model missing its required keys, fails the whole
    // call.
    EXPECT_THROW(decodeMember<std::vector<VoiceModel>>(json::parse(R"({"models":[{"id":"m"}]})"), "models"),
                 DecodingError);
}

// `parseJSON` turns library parse errors into DecodingError. The message must say "not valid JSON"
// and must not carry the library's own "[json.exception" prefix.
TEST(ParseJSON, MalformedTextFails) {
    // Well-formed text parses to the same value that json would build.
    EXPECT_EQ(parseJSON(R"({"a":1})"), json({{"a", 1}}));
    // The bad inputs: empty text, an unclosed object, a bare word, and a string holding a byte
    // that is not valid UTF-8.
    for (std::string_view bad : {std::string_view(""), std::string_view("{"), std::string_view("hello"),
                                 std::string_view("{\"a\":\"\xFF\"}")}) {
        try {
            parseJSON(bad);
            FAIL() << bad;
        } catch (const DecodingError& error) {
            EXPECT_THAT(error.what(), HasSubstr("not valid JSON")) << error.what();
            EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("[json.exception")));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Encoding

TEST(RecordEncoding, KeysInFieldOrderAbsentOptionalsLeftOut) {
    // Aggregate order is id, name, provider, isActive, isDownloaded, isCloud. With `sortKeys`
    // false, keys appear in that field order and empty optionals are left out.
    VoiceModel model{"m", "M", "local", std::nullopt, true, std::nullopt};
    EXPECT_EQ(encodeJSON(model, false), R"({"id":"m","name":"M","provider":"local","isDownloaded":true})");

    // Status has three optional members after `ready`, all empty here, so only the four required
    // keys are written.
    Status status{"ok", "1.39", "v1", true, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encodeJSON(status, false), R"({"status":"ok","version":"1.39","apiVersion":"v1","ready":true})");

    // The empty `duration` and `isTranscribed` are left out. `category` still follows `modified`,
    // as in field order.
    TranscriptionSummaryRow row{"t", "n", "d", "m", std::nullopt, "c", std::nullopt};
    EXPECT_EQ(encodeJSON(row, false), R"({"id":"t","name":"n","date":"d","modified":"m","category":"c"})");

    // Only the two required fields are set; the six optionals after them are all left out.
    JobStatus job{"j", "running", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(encodeJSON(job, false), R"({"jobId":"j","status":"running"})");

    // An empty optional in the middle (`promptTitle`) is skipped, and the fields after it keep
    // their order.
    SummaryEntry entry{"s", "c", std::nullopt, "gpt", "x"};
    EXPECT_EQ(encodeJSON(entry, false), R"({"id":"s","createdAt":"c","model":"gpt","text":"x"})");
}

TEST(RecordEncoding, NestedRecordsAndLists) {
    // The segment's fields are id, start, end, text, speaker, label and comment. Its `label` is
    // empty and must not appear in the output.
    TranscriptionDetail detail{"t",
                               "n",
                               "c",
                               "d",
                               "m",
                               true,
                               "en",
                               "v",
                               1,
                               {{"s", "Ann"}},
                               {{"g", 1500.0, 2000.5, "x/y", Speaker{"s", "Ann"}, std::nullopt, "note"}}};
    // 1500.0 is written "1500", 2000.5 keeps its fraction, and "/" in text is escaped as "\/".
    EXPECT_EQ(encodeJSON(detail, false),
              R"({"id":"t","name":"n","category":"c","date":"d","modified":"m","isTranscribed":true,)"
              R"("language":"en","voiceModel":"v","segmentCount":1,"speakers":[{"id":"s","name":"Ann"}],)"
              R"("segments":[{"id":"g","start":1500,"end":2000.5,"text":"x\/y","speaker":{"id":"s","name":"Ann"},)"
              R"("comment":"note"}]})");
    // With `sortKeys` true, keys are sorted at every level: the top object, each segment, and the
    // speaker objects inside them.
    EXPECT_EQ(encodeJSON(detail, true),
              R"({"category":"c","date":"d","id":"t","isTranscribed":true,"language":"en","modified":"m",)"
              R"("name":"n","segmentCount":1,"segments":[{"comment":"note","end":2000.5,"id":"g",)"
              R"("speaker":{"id":"s","name":"Ann"},"start":1500,"text":"x\/y"}],)"
              R"("speakers":[{"id":"s","name":"Ann"}],"voiceModel":"v"})");

    std::vector<Replacement> items{{"r", "a", "b"}};
    // ReplacementList writes `caseSensitive` before `items`. Each Replacement writes id, original
    // and replacement.
    EXPECT_EQ(encodeJSON(ReplacementList{false, items}, false),
              R"({"caseSensitive":false,"items":[{"id":"r","original":"a","replacement":"b"}]})");
    // A plain vector of records converts to an ordered_json array and encodes as a JSON array.
    EXPECT_EQ(encodeJSON(ordered_json(items), true), R"([{"id":"r","original":"a","replacement":"b"}])");
}

struct EncodeCase {
    std::string name;
    ordered_json value;
    bool sortKeys;
    std::string expected;
};

class EncodeJSON : public ::testing::TestWithParam<EncodeCase> {};

// Each case encodes one value with its own `sortKeys` setting and compares the whole text.
TEST_P(EncodeJSON, WritesTheValue) {
    const auto& c = GetParam();
    EXPECT_EQ(encodeJSON(c.value, c.sortKeys), c.expected);
}

// ordered_json keeps keys in the order the text gives them, so the unsorted cases can check that
// the encoder keeps that order.
ordered_json parsedOrdered(const char* text) { return ordered_json::parse(text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeJSON,
    ::testing::Values(EncodeCase{"slashEscaped", "https://x.org/a", false, R"("https:\/\/x.org\/a")"},
                      EncodeCase{"slashInKey", parsedOrdered(R"({"a/b":1})"), true, R"({"a\/b":1})"},
                      EncodeCase{"unsortedKeepsOrder", parsedOrdered(R"({"b":1,"a":{"d":2,"c":3}})"), false,
                                 R"({"b":1,"a":{"d":2,"c":3}})"},
                      EncodeCase{"sortedAtEveryLevel", parsedOrdered(R"({"b":1,"a":{"d":2,"c":[{"z":1,"y":2}]}})"),
                                 true, R"({"a":{"c":[{"y":2,"z":1}],"d":2},"b":1})"},
                      EncodeCase{"sortIsByteOrder", parsedOrdered(R"({"b":1,"a":2,"B":3,"_":4,"é":5})"), true,
                                 "{\"B\":3,\"_\":4,\"a\":2,\"b\":1,\"\xC3\xA9\":5}"},
                      EncodeCase{"wholeFloat", 2.0, false, "2"}, EncodeCase{"wholeMilliseconds", 1500.0, false, "1500"},
                      EncodeCase{"negativeWholeFloat", -3.0, false, "-3"},
                      EncodeCase{"negativeZero", -0.0, false, "-0"}, EncodeCase{"fraction", 0.4, false, "0.4"},
                      EncodeCase{"shortestRoundTrip", 0.1 + 0.2, false, "0.30000000000000004"},
                      EncodeCase{"largeWhole", 123456789012345.0, false, "123456789012345"},
                      EncodeCase{"tooLargeForPlainDigits", 1e16, false, "1e+16"},
                      EncodeCase{"tiny", 1e-7, false, "1e-07"},
                      EncodeCase{"integers", parsedOrdered("[0,-9223372036854775808,18446744073709551615]"), false,
                                 "[0,-9223372036854775808,18446744073709551615]"},
                      EncodeCase{"rawUnicode", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", false,
                                 "\"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\""},
                      EncodeCase{"invalidUTF8Repaired", std::string("a\xFFz"), false, "\"a\xEF\xBF\xBDz\""},
                      // Found past escapes, raw characters and a whole block, after a value already written.
                      EncodeCase{"invalidUTF8AfterEscapes",
                                 ordered_json::array({"a/b", "0123456789abcdef/\xC3\xBC\n\xE2\x82z\xF0\x9F\x98\x80"}),
                                 false, "[\"a\\/b\",\"0123456789abcdef\\/\xC3\xBC\\n\xEF\xBF\xBDz\xF0\x9F\x98\x80\"]"},
                      EncodeCase{"escapes", std::string("q\"b\\n\nr\rt\tb\bf\f\x01\x1f"), false,
                                 R"("q\"b\\n\nr\rt\tb\bf\f\u0001\u001f")"},
                      EncodeCase{"literals", parsedOrdered(R"([true,false,null,{},[]])"), true,
                                 "[true,false,null,{},[]]"},
                      EncodeCase{"emptyString", "", false, R"("")"}),
    testsupport::caseName);

// A json (keys kept in sorted order) is converted to ordered_json at the call. Sorting is also
// asked for here, so the output starts with "a".
TEST(EncodeJSONInput, AcceptsAPlainJSONValue) {
    json value = {{"b", "x/y"}, {"a", 1.0}};  // converted to ordered_json on the call
    EXPECT_EQ(encodeJSON(value, true), R"({"a":1,"b":"x\/y"})");
}

// Non-finite doubles cannot be written as JSON numbers, so encoding throws EncodingError: for a
// bare NaN, an infinity inside an object, and a record field holding negative infinity.
TEST(EncodeJSONFailures, NonFiniteFloatsFail) {
    EXPECT_THROW(encodeJSON(std::numeric_limits<double>::quiet_NaN(), false), EncodingError);
    EXPECT_THROW(encodeJSON(ordered_json{{"p", std::numeric_limits<double>::infinity()}}, true), EncodingError);
    // The negative infinity sits in JobStatus's `progress`, the fourth field, to show the check
    // reaches record fields as well as bare values.
    JobStatus job{"j",          "running",    std::nullopt, -std::numeric_limits<double>::infinity(),
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_THROW(encodeJSON(job, true), EncodingError);
}

// Each ill-formed part is replaced by one copy of the same three-byte sequence. A valid lead byte
// cut short counts as one part, so "\xE2\x82" gives one copy. A byte that no valid sequence can
// continue from at that position stands alone, so the overlong, surrogate and out-of-range inputs
// give one copy per byte.
TEST(RepairedUTF8, ReplacesEachIllFormedSubpart) {
    // Empty input gives empty output.
    EXPECT_EQ(repairedUTF8(""), "");
    EXPECT_EQ(repairedUTF8("plain \xC3\xBC"), "plain \xC3\xBC");
    EXPECT_EQ(repairedUTF8("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(repairedUTF8("a\xE2\x82"), "a\xEF\xBF\xBD");  // truncated sequence: one replacement
    EXPECT_EQ(repairedUTF8("\xE2\x82x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(repairedUTF8("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");                                  // overlong
    EXPECT_EQ(repairedUTF8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");                  // surrogate
    EXPECT_EQ(repairedUTF8("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // above U+10FFFF
    // A valid four-byte sequence is kept unchanged.
    EXPECT_EQ(repairedUTF8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// ---------------------------------------------------------------------------------------------
// Feature test

Status statusWith(std::optional<std::vector<std::string>> features) {
    // Version "1.30" is the one the unsupported-feature messages below quote.
    return Status{"ok", "1.30", "v1", true, std::nullopt, std::nullopt, std::move(features)};
}

struct RequireCase {
    std::string name;
    std::optional<std::vector<std::string>> features;
    std::string key;
    // Whether `require` returns quietly; when false, the exact ClientError it throws is checked.
    bool passes;
};

class StatusRequire : public ::testing::TestWithParam<RequireCase> {};

// `require(key, label)` checks `key` against the status's feature list. `label` is only used to
// build the message of the ClientError thrown when the key is not listed.
TEST_P(StatusRequire, PassesOnlyForAListedKey) {
    const auto& c = GetParam();
    Status status = statusWith(c.features);
    if (c.passes) {
        EXPECT_NO_THROW(status.require(c.key, "prompts"));
        return;
    }
    // ClientError is compared whole, so its kind (from `unsupportedByApp`) and its message must
    // both match. The message is built from the version and the label.
    EXPECT_EQ(testsupport::thrownBy<ClientError>([&] { status.require(c.key, "prompts"); }),
              ClientError::unsupportedByApp("Palavox 1.30 does not support prompts. Update Palavox."));
}

// An absent list and an empty list both fail. Matching is exact: no case folding, and "prompts_v2"
// does not count as "prompts".
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusRequire,
    ::testing::Values(RequireCase{"listed", std::vector<std::string>{"sends", "prompts"}, "prompts", true},
                      RequireCase{"absent", std::nullopt, "prompts", false},
                      RequireCase{"emptyList", std::vector<std::string>{}, "prompts", false},
                      RequireCase{"notListed", std::vector<std::string>{"sends"}, "prompts", false},
                      RequireCase{"caseMatters", std::vector<std::string>{"Prompts", "PROMPTS"}, "prompts", false},
                      RequireCase{"noPrefixMatch", std::vector<std::string>{"prompts_v2"}, "prompts", false}),
    testsupport::caseName);

// The URL check looks for exactly "url_transcription"; other casing fails. The error uses the
// label "URL transcription" and the same message pattern as `require`.
TEST(StatusURLTranscription, TestsTheURLFeature) {
    EXPECT_TRUE(statusWith(std::vector<std::string>{"url_transcription"}).supportsURLTranscription());
    EXPECT_FALSE(statusWith(std::nullopt).supportsURLTranscription());
    EXPECT_FALSE(statusWith(std::vector<std::string>{"URL_transcription"}).supportsURLTranscription());
    EXPECT_NO_THROW(statusWith(std::vector<std::string>{"url_transcription"}).requireURLTranscription());
    EXPECT_EQ(
        testsupport::thrownBy<ClientError>([] { statusWith(std::vector<std::string>{}).requireURLTranscription(); }),
        ClientError::unsupportedByApp("Palavox 1.30 does not support URL transcription. Update Palavox."));
}

// ---------------------------------------------------------------------------------------------
// Unicode helpers

TEST(Lowercasing, FullMappingIndependentOfLocale) {
    // ASCII letters are lowercased and other characters stay as they are.
    EXPECT_EQ(lowercasedUnicode("ABC-def"), "abc-def");
    EXPECT_EQ(lowercasedUnicode("\xC3\x84\xC3\x96\xC3\x9C"), "\xC3\xA4\xC3\xB6\xC3\xBC");  // ÄÖÜ
    // The result must not depend on the process locale: a plain "I" must give a plain "i".
    EXPECT_EQ(lowercasedUnicode("I"), "i");                                                // not dotless
    // The full mapping can make the output longer than the input; here one character becomes two
    // code points.
    EXPECT_EQ(lowercasedUnicode("\xC4\xB0"), "i\xCC\x87");  // İ: full mapping, i + combining dot
    EXPECT_EQ(lowercasedUnicode(""), "");
}

TEST(UnicodeComparison, CanonicalEquivalenceAndCharacterBoundaries) {
    const std::string composed = "caf\xC3\xA9";     // café, é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // café, e + combining acute
    // Equality is by canonical equivalence, so the one-code-point and two-code-point spellings
    // compare equal.
    EXPECT_TRUE(unicodeEqual(composed, decomposed));
    EXPECT_FALSE(unicodeEqual("cafe", composed));
    // The prefix test also uses equivalence, in both directions, as long as the prefix ends on a
    // whole-character boundary.
    EXPECT_TRUE(hasUnicodePrefix(composed + "-1", decomposed));
    EXPECT_TRUE(hasUnicodePrefix(decomposed + "-1", composed));
    // "cafe" ends partway through the decomposed character (e plus its combining mark), so it is
    // not a prefix.
    EXPECT_FALSE(hasUnicodePrefix(decomposed, "cafe"));  // "e" is only part of the character é
    // The empty prefix matches any text, and a text is a prefix of itself.
    EXPECT_TRUE(hasUnicodePrefix("abc", ""));
    EXPECT_TRUE(hasUnicodePrefix("abc", "abc"));
    EXPECT_FALSE(hasUnicodePrefix("ab", "abc"));
}

// ---------------------------------------------------------------------------------------------
// matchSummary

SummaryEntry summaryWithId(std::string id) { return SummaryEntry{std::move(id), "c", std::nullopt, std::nullopt, "t"}; }

struct SummaryMatchCase {
    std::string name;
    std::vector<std::string> ids;
    std::string prefix;
    // On a match, the id the found summary must have. Otherwise, the exact text of
    // SummaryMatchError's description.
    std::string result;  // the matched id, or the error description
    bool matches;
};

class MatchSummary : public ::testing::TestWithParam<SummaryMatchCase> {};

// `matchSummary` returns the one entry whose id starts with the prefix, ignoring case. It throws
// SummaryMatchError when none match, or when more than one match; the message then gives their
// count.
TEST_P(MatchSummary, FindsTheOneSummary) {
    const auto& c = GetParam();
    std::vector<SummaryEntry> summaries;
    for (const auto& id : c.ids) summaries.push_back(summaryWithId(id));
    if (c.matches) {
        EXPECT_EQ(matchSummary(summaries, c.prefix).id, c.result);
        return;
    }
    try {
        matchSummary(summaries, c.prefix);
        FAIL();
    } catch (const SummaryMatchError& error) {
        EXPECT_EQ(error.description(), c.result);
        // The error also compares equal to one built straight from its description, so equality
        // depends only on that text.
        EXPECT_EQ(error, SummaryMatchError(c.result));
    }
}

// An empty prefix matches every id, so a single entry is returned and three are ambiguous. An
// exact id is not preferred over a longer id. The prefix is quoted as given: "3F" matches "3f00"
// and "3f11" but not "40", so the error quotes "3F" and the count 2. Case folding also works
// beyond ASCII.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchSummary,
    ::testing::Values(
        SummaryMatchCase{"emptyList", {}, "abc", "No summary found matching id prefix \"abc\".", false},
        SummaryMatchCase{"emptyListEmptyPrefix", {}, "", "No summary found matching id prefix \"\".", false},
        SummaryMatchCase{"emptyPrefixOne", {"x1"}, "", "x1", true},
        SummaryMatchCase{
            "emptyPrefixThree", {"a", "b", "c"}, "", "Ambiguous summary id prefix \"\" matches 3 summaries.", false},
        SummaryMatchCase{"caseIgnored", {"zzz", "abc123"}, "ABC", "abc123", true},
        SummaryMatchCase{"idUpperCase", {"ABC123"}, "abc", "ABC123", true},
        SummaryMatchCase{"exactIsNotPreferred",
                         {"abc", "abcd"},
                         "abc",
                         "Ambiguous summary id prefix \"abc\" matches 2 summaries.",
                         false},
        SummaryMatchCase{"prefixAsGiven",
                         {"3f00", "3f11", "40"},
                         "3F",
                         "Ambiguous summary id prefix \"3F\" matches 2 summaries.",
                         false},
        SummaryMatchCase{
            "noMatchQuotesPrefixAsGiven", {"abc"}, "XY", "No summary found matching id prefix \"XY\".", false},
        SummaryMatchCase{"unicodeCase", {"\xC3\xA4-1"}, "\xC3\x84", "\xC3\xA4-1", true}),
    testsupport::caseName);

// ---------------------------------------------------------------------------------------------
// matchIntelligenceModel

IntelligenceModel configuration(std::string id, std::string name) {
    // Builds a minimal IntelligenceModel: fixed provider "p" and all four optional fields empty.
    return IntelligenceModel{std::move(id), "p",          std::move(name), std::nullopt,
                             std::nullopt,  std::nullopt, std::nullopt};
}

// A model matches when the query equals its name, ignoring case ("fast" finds "Fast"), or when the
// query is a case-ignoring prefix of its id ("Y" finds "y2").
TEST(MatchIntelligenceModel, NameEqualityFindsAConfiguration) {
    std::vector<IntelligenceModel> models{configuration("x1", "Fast"), configuration("y2", "Slow")};
    EXPECT_EQ(matchIntelligenceModel(models, "fast").id, "x1");
    EXPECT_EQ(matchIntelligenceModel(models, "Y").id, "y2");
}

// "FAST" matches this model both by id prefix and by name. It counts as one candidate, so the call
// does not report ambiguity.
TEST(MatchIntelligenceModel, MatchingBothWaysCountsOnce) {
    std::vector<IntelligenceModel> models{configuration("fast", "Fast"), configuration("s", "Slow")};
    EXPECT_EQ(matchIntelligenceModel(models, "FAST").id, "fast");
}

struct ConfigurationMismatchCase {
    std::string name;
    std::vector<IntelligenceModel> models;
    std::string query;
    std::string description;
};

class MatchIntelligenceModelFails : public ::testing::TestWithParam<ConfigurationMismatchCase> {};

// Only the error's description is compared; it must name every candidate as "name (id)" or report
// that there was none.
TEST_P(MatchIntelligenceModelFails, WithTheCandidatesOrNone) {
    const auto& c = GetParam();
    EXPECT_EQ(testsupport::thrownBy<IntelligenceModelMatchError>([&] {
                  matchIntelligenceModel(c.models, c.query);
              }).description(),
              c.description);
}

// In the first case, "Fast" is an id prefix of "fast-2" and equals the name of "f1". The id-prefix
// candidate is listed first even though it comes second in the input. In the second case, two
// names equal ignoring case are both listed, in input order.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchIntelligenceModelFails,
    ::testing::Values(
        ConfigurationMismatchCase{
            "IdPrefixCandidatesComeFirst",
            {configuration("f1", "Fast"), configuration("fast-2", "Faster")},
            "Fast",
            "Ambiguous LLM configuration \"Fast\" matches 2 candidates: Faster (fast-2), Fast (f1)"},
        ConfigurationMismatchCase{"TwoEqualNamesAreAmbiguous",
                                  {configuration("a", "Local"), configuration("b", "LOCAL")},
                                  "local",
                                  "Ambiguous LLM configuration \"local\" matches 2 candidates: Local (a), LOCAL (b)"}),
    testsupport::caseName);

// Names must match in full: "Fast" does not pick "Faster", and the id "a" does not start with
// "fast", so there is no match. An empty list fails even for an empty query.
TEST(MatchIntelligenceModel, NameMustEqualNotBegin) {
    std::vector<IntelligenceModel> models{configuration("a", "Faster")};
    EXPECT_EQ(testsupport::thrownBy<IntelligenceModelMatchError>([&] { matchIntelligenceModel(models, "Fast"); }),
              IntelligenceModelMatchError("No LLM configuration found matching \"Fast\"."));
    EXPECT_THROW(matchIntelligenceModel({}, ""), IntelligenceModelMatchError);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading a reply straight into its record gives what decoding the parsed value gives.

namespace {

// What a decoding gives, as one text: the record written out, or the error's text.
template <typename Decode>
std::string outcomeOf(Decode decode) {
    // Turns success and failure into one comparable string, so two decoding paths can be checked
    // for the same record or the same error text.
    try {
        // A record is compared by its encoded text with keys in field order. This assumes encoding
        // it does not throw.
        return "record " + encodeJSON(ordered_json(decode()), false);
    } catch (const DecodingError& error) {
        return std::string("error ") + error.what();
    }
}

template <typename Record>
void expectStreamedAsTree(const std::string& text) {
    // The reference is the tree path: parse the whole text, then decode the value. Its outcome,
    // even an error message, is what the text decoders must reproduce.
    const std::string expected = outcomeOf([&] { return decodeJSON<Record>(parseJSON(text)); });
    // The text decoder is run twice, once on a string_view and once on a byte vector, and each
    // must give the reference outcome.
    EXPECT_EQ(outcomeOf([&] { return decodeJSONText<Record>(std::string_view(text)); }), expected);
    EXPECT_EQ(outcomeOf([&] { return decodeJSONText<Record>(std::vector<std::uint8_t>(text.begin(), text.end())); }),
              expected);
}

template <typename Member>
void expectStreamedMemberAsTree(const std::string& text, const char* key) {
    // Same comparison for decoding one member by key, between the parsed-value path and the text
    // path.
    const std::string expected = outcomeOf([&] { return decodeMember<Member>(parseJSON(text), key); });
    EXPECT_EQ(outcomeOf([&] { return decodeMemberText<Member>(std::string_view(text), key); }), expected);
    EXPECT_EQ(outcomeOf([&] {
                  return decodeMemberText<Member>(std::vector<std::uint8_t>(text.begin(), text.end()), key);
              }),
              expected);
}

// The four required Segment keys, with no braces, so cases can add keys before or after it inside
// one object.
const std::string segmentBody = R"("id":"s1","start":0,"end":1,"text":"t")";

struct StreamedCase {
    std::string name;
    std::string text;
};
using testsupport::operator<<;

// Each text is decoded as several record types and members (see the test below). Most texts are
// invalid for most of them, so matching error messages is what most of these cases check.
std::vector<StreamedCase> streamedCases() {
    // 300 nested empty arrays placed under an unknown key. The decoder must get past that depth
    // while skipping a value it does not use.
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    return {
        {"Plain", "{" + segmentBody + "}"},
        {"KeysInAnyOrderWithSpace", " {\n\t\"text\" : \"t\" ,\r\n \"end\":1,\"start\":0,\"id\":\"s1\" } \n"},
        {"UnknownKeysOfEveryKind",
         R"({"x":{"a":[1,-2.5e3,true,false,null,"\u00e9"],"b":{}},"y":[],)" + segmentBody + "}"},
        {"UnknownKeyNestedDeeply", R"({"x":)" + deep + "," + segmentBody + "}"},
        {"Escapes", R"({"id":"a\/b\"c\\d\b\f\n\r\t\u00e9\u20AC\ud83c\udf99\u0000e","start":0,"end":1,"text":"t"})"},
        {"EscapedKey", R"({"\u0069d":"s1","start":0,"end":1,"text":"t"})"},
        {"KeyWithNulIsAnotherKey", R"({"id\u0000":"x",)" + segmentBody + "}"},
        {"NonASCIIText", "{\"id\":\"s\",\"start\":0,\"end\":1,\"text\":\"Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\x99\"}"},
        {"NegativeZero", R"({"id":"s","start":-0,"end":-0.0,"text":"t"})"},
        {"NumberForms", R"({"id":"s","start":1e3,"end":18446744073709551615,"text":"t"})"},
        {"NumberBeyond64Bits", R"({"id":"s","start":18446744073709551616,"end":-9223372036854775809,"text":"t"})"},
        {"NumberOutOfRange", R"({"id":"s","start":1e400,"end":1e-400,"text":"t"})"},
        {"Subnormal", R"({"id":"s","start":4.9e-324,"end":2.2250738585072011e-308,"text":"t"})"},
        {"OptionalNull", R"({"speaker":null,"label":null,)" + segmentBody + "}"},
        {"OptionalPresent", R"({"speaker":{"id":"p","name":"Ann"},"label":"l","comment":"c",)" + segmentBody + "}"},
        {"RequiredNull", R"({"id":null,"start":0,"end":1,"text":"t"})"},
        {"RequiredMissing", R"({"id":"s1","start":0,"text":"t"})"},
        {"FirstBadKeyInFieldOrder", R"({"text":1,"end":"x","start":0,"id":"s"})"},
        {"NestedError", R"({"speaker":{"id":"p"},)" + segmentBody + "}"},
        {"DuplicateKeyLastWins", R"({"id":"first",)" + segmentBody + "}"},
        {"DuplicateKeyBadThenGood", R"({"start":"x",)" + segmentBody + "}"},
        {"DuplicateKeyGoodThenBad", "{" + segmentBody + R"(,"start":"x"})"},
        {"NotAnObject", "[]"},
        {"Empty", ""},
        {"OnlySpace", " \n"},
        {"TrailingText", "{" + segmentBody + "} x"},
        {"TrailingComma", "{" + segmentBody + ",}"},
        {"ByteOrderMark", "\xEF\xBB\xBF{" + segmentBody + "}"},
        {"InvalidUTF8", "{\"id\":\"\xC3\x28\",\"start\":0,\"end\":1,\"text\":\"t\"}"},
        {"OverlongUTF8", "{\"id\":\"\xC0\xAF\",\"start\":0,\"end\":1,\"text\":\"t\"}"},
        {"EncodedSurrogate", "{\"id\":\"\xED\xA0\x80\",\"start\":0,\"end\":1,\"text\":\"t\"}"},
        {"LoneSurrogate", R"({"id":"\ud800x","start":0,"end":1,"text":"t"})"},
        {"LoneLowSurrogate", R"({"id":"\udc00","start":0,"end":1,"text":"t"})"},
        {"ControlCharacter", "{\"id\":\"a\tb\",\"start\":0,\"end\":1,\"text\":\"t\"}"},
        {"BadEscape", R"({"id":"\x","start":0,"end":1,"text":"t"})"},
        {"BadNumber", R"({"id":"s","start":01,"end":1,"text":"t"})"},
        {"BadLiteral", R"({"x":tru,)" + segmentBody + "}"},
        {"Unterminated", R"({"id":"s","start":0,"end":1,"text":"t)"},
        {"TranscriptWithSegments",
         R"({"id":"r","name":"n","category":"c","date":"d","modified":"m","isTranscribed":true,"language":"de",)"
         R"("voiceModel":"v","segmentCount":3.0,"speakers":[{"id":"p","name":"Ann"}],)"
         R"("segments":[{)" + segmentBody + "},{" + segmentBody + "}]}"},
        {"TranscriptWithBadSegment",
         R"({"id":"r","name":"n","category":"c","date":"d","modified":"m","isTranscribed":true,"language":"de",)"
         R"("voiceModel":"v","segmentCount":1.5,"speakers":[],"segments":[{)" + segmentBody + "},{\"id\":1}]}"},
        {"Wrapped", R"({"summary":"S","models":[{"id":"m","name":"M","provider":"p"}],"caseSensitive":true})"},
        {"WrappedTwice", R"({"summary":"S","summary":"T","caseSensitive":false,"caseSensitive":true})"},
        {"WrappedNull", R"({"summary":null,"models":null,"caseSensitive":null})"},
    };
}

class StreamedDecodingTest : public ::testing::TestWithParam<StreamedCase> {};

}  // namespace

// Each text is tried as five record types and three wrapped members, so one case covers both
// success and failure paths for each decoder.
TEST_P(StreamedDecodingTest, GivesWhatTheParsedValueGives) {
    const std::string& text = GetParam().text;
    expectStreamedAsTree<Segment>(text);
    expectStreamedAsTree<JobSegment>(text);
    expectStreamedAsTree<TranscriptionDetail>(text);
    expectStreamedAsTree<Speaker>(text);
    expectStreamedAsTree<Status>(text);
    expectStreamedMemberAsTree<std::string>(text, "summary");
    expectStreamedMemberAsTree<bool>(text, "caseSensitive");
    expectStreamedMemberAsTree<std::vector<VoiceModel>>(text, "models");
}

// Each StreamedCase's `name` becomes its instance name.
INSTANTIATE_TEST_SUITE_P(Texts, StreamedDecodingTest, ::testing::ValuesIn(streamedCases()), testsupport::caseName);

namespace {

// A transcript reply of at least `bytes`, its last segment ending with `lastSegmentTail`.
std::string largeTranscript(std::size_t bytes, const std::string& lastSegmentTail) {
    // The text builds a transcript object and leaves the segments array open.
    std::string text = R"({"id":"r","name":"n","category":"c","date":"d","modified":"m","isTranscribed":true,)"
                       R"("language":"de","voiceModel":"v","segmentCount":0,"speakers":[],"segments":[)";
    // Segments are added until the text reaches `bytes`. Each one ends with a comma, so the final
    // segment added after the loop still follows valid syntax.
    for (int i = 0; text.size() < bytes; ++i) {
        // Each filler segment has a distinct id and numbers, plus an escape and a "/" in its text,
        // so the decoder works through escapes across the whole body.
        text += R"({"id":"s)" + std::to_string(i) + R"(","start":)" + std::to_string(i * 10) + R"(,"end":)" +
                std::to_string(i * 10 + 5) + R"(,"text":"segment \u00e9 and/or )" + std::to_string(i) + R"("},)";
    }
    // The last segment has no `text` of its own. `lastSegmentTail` supplies it or breaks it, so
    // the outcome is decided only at the end of a large input.
    text += R"({"id":"last","start":1,"end":2)" + lastSegmentTail + "}]}";
    return text;
}

}  // namespace

// A reply large enough to be read with its pages given back still answers an error at its very end
// with the parsed value's own words, and a good one decodes to the same record.
TEST(StreamedDecodingLargeTest, HandedOverReplyKeepsItsAnswerToTheEnd) {
    // The tails cover a valid text, a wrong type, a trailing comma, a bad duplicate of `start`
    // after a good one, and good and bad escapes in a known key and in an unknown key.
    for (const std::string tail : {R"(,"text":"t")", R"(,"text":7)", R"(,"text":"t",)", R"(,"text":"t","start":"x")",
                                   // Escapes, good and bad, in a text and in a key the record does not know.
                                   R"(,"text":"\"ok\" \/ \u00e9 \ud83c\udf99")", R"(,"text":"t\q")",
                                   R"(,"text":"\ud800x")", R"(,"text":"\udc00")", R"(,"text":"t\u00g0")",
                                   R"(,"text":"t","extra":"a\"b\u00e9")", R"(,"text":"t","extra":"a\x")"}) {
        // About 3 MiB per text. Each tail is decoded both ways and the outcomes must match, error
        // text included.
        const std::string text = largeTranscript(3 * 1024 * 1024, tail);
        expectStreamedAsTree<TranscriptionDetail>(text);
    }
}

TEST(StreamedDecodingLargeTest, HandedOverListReplyDecodes) {
    std::string text = R"({"transcriptions":[)";
    while (text.size() < 2 * 1024 * 1024) text += R"({"id":"t","name":"n","date":"d","modified":"m","category":"c"},)";
    // The last row adds the optional `duration`, so the record encoding compared by `outcomeOf`
    // includes at least one optional value.
    text += R"({"id":"t","name":"n","date":"d","modified":"m","category":"c","duration":12}]})";
    expectStreamedMemberAsTree<std::vector<TranscriptionSummaryRow>>(text, "transcriptions");
    // The insertion lands just before the closing "}]}", inside the last row. A numeric
    // `isTranscribed` is the wrong type, so the second check compares two failures.
    text.insert(text.size() - 3, R"(,"isTranscribed":1)");
    expectStreamedMemberAsTree<std::vector<TranscriptionSummaryRow>>(text, "transcriptions");
}

// Written straight from the record, a record reads as encodeJSON of its JSON value writes it.
TEST(WriteJSONTest, WritesWhatEncodeJSONWrites) {
    // Starts from a default TranscriptionDetail and sets only the fields the test needs.
    TranscriptionDetail transcript;
    transcript.id = "rec/1";
    // The name holds a quote, a backslash and two control characters, each needing its own escape.
    transcript.name = "Call \"one\"\\\x01\x1F";
    transcript.isTranscribed = true;
    // A negative count is written as given; the writer does not check ranges.
    transcript.segmentCount = -3;
    transcript.speakers = {Speaker{"sp1", "Zo\xC3\xAB"}};
    std::string longText;
    while (longText.size() < 70000) longText += "a/b \xF0\x9F\x8E\x99 \xFF ";
    // The values cover a whole double, negative zero, a huge double, 1e16 in exponent form, an
    // empty string, a present and an empty optional, and a speaker.
    transcript.segments = {Segment{"s1", 1500.0, 2750.5, "Gr\xC3\xBC\xC3\x9F" "e", Speaker{"sp1", "Anna"}, "intro", {}},
                           Segment{"s2", -0.0, 1e300, longText, std::nullopt, std::nullopt, "note\n"},
                           Segment{"s3", 0.1, 1e16, "", std::nullopt, "", std::nullopt}};
    // The text encodeJSON gives for the same record is the reference the streamed writer must
    // reproduce byte for byte.
    const std::string expected = encodeJSON(ordered_json(transcript), false);
    std::string out;
    std::string joined;
    int spills = 0;
    // The callback moves the buffered text into `joined` and clears it. Whatever is left in `out`
    // after the call is appended last, so `joined` holds the whole output in order.
    writeJSON(transcript, out, 16, [&](std::string& text) {
        ++spills;
        joined += text;
        text.clear();
    });
    joined += out;
    EXPECT_EQ(joined, expected);
    // With a threshold of 16 bytes the callback must run more than once, which shows the writer
    // hands text over in pieces.
    EXPECT_GT(spills, 1);

    Status status;
    status.features = std::vector<std::string>{"a/b", "c"};
    std::string statusText;
    // The callback leaves the text in place, so `statusText` ends up holding the whole output
    // whether or not it is called. The default Status is written with a features list whose "/"
    // must be escaped.
    writeJSON(status, statusText, 1 << 20, [](std::string&) {});
    EXPECT_EQ(statusText, encodeJSON(ordered_json(status), false));
}

TEST(WriteJSONTest, RefusesANonFiniteNumberBeforeWriting) {
    // Two bad values sit in different segments: negative infinity in s2's `end` and NaN in s3's
    // `start`.
    TranscriptionDetail transcript;
    transcript.segments = {Segment{"s1", 0, 1, "t"}, Segment{"s2", 0, -std::numeric_limits<double>::infinity(), "t"},
                           Segment{"s3", std::numeric_limits<double>::quiet_NaN(), 1, "t"}};
    // The reference is whatever EncodingError encodeJSON reports for this record; writeJSON must
    // report the same text.
    const std::string expected =
        testsupport::thrownBy<EncodingError>([&] { encodeJSON(ordered_json(transcript), false); }).what();
    std::string out;
    bool spilled = false;
    EXPECT_EQ(testsupport::thrownBy<EncodingError>([&] {
                  // A threshold of 1 byte would normally hand text to the callback almost at once.
                  writeJSON(transcript, out, 1, [&](std::string&) { spilled = true; });
              }).what(),
              expected);
    // Both checks show the value check runs before any output: nothing reaches `out` and the
    // callback never runs.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(spilled);
    // `checkEncodable` reports the same error without writing anything.
    EXPECT_EQ(testsupport::thrownBy<EncodingError>([&] { checkEncodable(transcript); }).what(), expected);
}
