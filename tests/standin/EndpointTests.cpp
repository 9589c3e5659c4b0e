// SPDX-License-Identifier: Apache-2.0
// The Developer API endpoints without jobs: status, models, history, transcripts, summaries,
// destinations, prompts and replacements, their records and their error envelopes.

#include "StandinHarness.h"
#include "support/NamedCase.h"

#include <set>

namespace standintest {
namespace {

// SetUp runs before every test, so each test calls start() afresh with no overrides, which loads
// the built-in library; tests that delete, rename or add records rely on beginning from those
// seeded records.
class EndpointTest : public StandinTest {
  protected:
    void SetUp() override { start(); }
};

// Keeps the list's order, so comparing the result with an expected vector checks both which
// records came back and their order; at() throws when an element has no id, which fails the test
// instead of yielding an empty entry.
std::vector<std::string> ids(const json& list) {
    std::vector<std::string> result;
    for (const auto& item : list) result.push_back(item.at("id").get<std::string>());
    return result;
}

// Checks the status record against the built-in library: fixed version strings, readiness, and
// both active models as complete objects, so an extra key in either object fails the comparison.
TEST_F(EndpointTest, StatusReportsReadinessVersionsActiveModelsAndEveryFeature) {
    Reply reply = get("/api/v1/status");
    ASSERT_EQ(reply.status, 200);
    json status = reply.bodyJSON();
    EXPECT_EQ(status["status"], "ok");
    EXPECT_EQ(status["version"], "1.39");
    EXPECT_EQ(status["apiVersion"], "v1");
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["activeVoiceModel"], json({{"id", "parakeet-tdt-0.6b-v3"}, {"name", "Parakeet TDT 0.6B v3"}}));
    EXPECT_EQ(status["activeIntelligenceModel"], json({{"id", "4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0001"},
                                                       {"provider", "OpenAI"},
                                                       {"displayName", "GPT-4.1 mini"}}));
    // Compared as a whole JSON array, so all eight names must appear in exactly this order and no
    // other feature may be listed.
    EXPECT_EQ(status["features"], json({"url_transcription", "transcribe_existing", "summaries", "sends", "prompts",
                                        "replacements", "rename", "deletes"}));
}

TEST_F(EndpointTest, VoiceModelsListOneActiveAndSelectionMovesIt) {
    json models = get("/api/v1/transcription-models").bodyJSON()["models"];
    // The built-in library holds four voice models; each must carry its three text fields and
    // three boolean flags.
    ASSERT_EQ(models.size(), 4u);
    int active = 0;
    for (const auto& model : models) {
        for (const char* key : {"id", "name", "provider"}) EXPECT_TRUE(model[key].is_string()) << model;
        for (const char* key : {"isActive", "isDownloaded", "isCloud"}) EXPECT_TRUE(model[key].is_boolean()) << model;
        // get<bool> throws on a non-boolean and true adds 1, so active counts the models flagged
        // active; exactly one is allowed.
        active += model["isActive"].get<bool>();
    }
    EXPECT_EQ(active, 1);

    // Selecting answers 204 with no body, and the raw reply is printed if the status differs; the
    // change must then show in both the status record and the list.
    Reply selected = send("POST", "/api/v1/transcription-models/active", {{"id", "whisper-large-v3-turbo"}});
    EXPECT_EQ(selected.status, 204) << selected.raw;
    EXPECT_EQ(get("/api/v1/status").bodyJSON()["activeVoiceModel"]["id"], "whisper-large-v3-turbo");
    const json after = get("/api/v1/transcription-models").bodyJSON()["models"];
    for (const auto& model : after) {
        // The right side is a bool, so every model other than the chosen one must report isActive
        // false, which shows the previously active model was cleared rather than a second one
        // being set.
        EXPECT_EQ(model["isActive"], model["id"] == "whisper-large-v3-turbo");
    }
}

// The AI model list is only checked for shape here; the selection is checked through the status
// record, which must then report the new id and its display name.
TEST_F(EndpointTest, IntelligenceModelsListAndSelection) {
    json models = get("/api/v1/ai-models").bodyJSON()["models"];
    ASSERT_EQ(models.size(), 3u);
    for (const auto& model : models) {
        for (const char* key : {"id", "provider", "name", "modelId"}) EXPECT_TRUE(model[key].is_string()) << model;
        for (const char* key : {"isActive", "isLocal", "isAvailable"}) EXPECT_TRUE(model[key].is_boolean()) << model;
    }
    // Fixed id of a second AI model in the built-in library, one that can be selected, since the
    // request must answer 204 rather than the 409 of an unavailable model.
    const std::string claude = "4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0002";
    EXPECT_EQ(send("POST", "/api/v1/ai-models/active", {{"id", claude}}).status, 204);
    json status = get("/api/v1/status").bodyJSON();
    EXPECT_EQ(status["activeIntelligenceModel"]["id"], claude);
    EXPECT_EQ(status["activeIntelligenceModel"]["displayName"], "Claude Sonnet");
}

TEST_F(EndpointTest, HistoryListsNewestFirstAndFiltersByTranscription) {
    json rows = get("/api/v1/transcriptions").bodyJSON()["transcriptions"];
    // This is the newest-first order of the five seeded recordings; the podcast and lecture, both
    // untranscribed, lead it.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{podcastId, lectureId, interviewId, dictationId, syncMeetingId}));
    for (const auto& row : rows) {
        for (const char* key : {"id", "name", "date", "modified", "category"}) EXPECT_TRUE(row[key].is_string()) << row;
        EXPECT_TRUE(row["isTranscribed"].is_boolean());
    }
    EXPECT_FALSE(rows[0].contains("duration"));  // unknown length: left out, not null
    // A known duration is sent as a plain number, matching the library rule that rejects a
    // fractional duration.
    EXPECT_EQ(rows[1]["duration"], 3540000);

    // Each filter keeps the newest-first order of the full list: false leaves its first two rows
    // and true the other three, so the two answers together make up the unfiltered list.
    EXPECT_EQ(ids(get("/api/v1/transcriptions?transcribed=false").bodyJSON()["transcriptions"]),
              (std::vector<std::string>{podcastId, lectureId}));
    EXPECT_EQ(ids(get("/api/v1/transcriptions?transcribed=true").bodyJSON()["transcriptions"]),
              (std::vector<std::string>{interviewId, dictationId, syncMeetingId}));
}

TEST_F(EndpointTest, TranscriptDetailCarriesSpeakersSegmentsLabelsAndComments) {
    // The seeded sync meeting has two speakers and six segments with labels and comments, so it
    // exercises every optional part of a segment.
    Reply reply = get("/api/v1/transcriptions/" + syncMeetingId);
    ASSERT_EQ(reply.status, 200);
    json detail = reply.bodyJSON();
    EXPECT_EQ(detail["name"], "Weekly product sync");
    EXPECT_EQ(detail["isTranscribed"], true);
    EXPECT_EQ(detail["language"], "en");
    EXPECT_EQ(detail["segmentCount"], 6);
    EXPECT_EQ(detail["speakers"].size(), 2u);
    ASSERT_EQ(detail["segments"].size(), 6u);
    // A segment's speaker is sent as the whole speaker object, id and name, not as the bare id the
    // library stores in the segment.
    EXPECT_EQ(detail["segments"][1]["speaker"], json({{"id", "SPK-2"}, {"name", "Jonas Weber"}}));
    EXPECT_EQ(detail["segments"][1]["start"], 5200.0);
    EXPECT_EQ(detail["segments"][4]["label"], "Decision");
    EXPECT_EQ(detail["segments"][5]["comment"], "Follow up on Thursday");
    // Optional segment parts are omitted when absent, never sent as null; the first segment has no
    // label.
    EXPECT_FALSE(detail["segments"][0].contains("label"));

    json dictation = get("/api/v1/transcriptions/" + dictationId).bodyJSON();
    // A recording without speakers still sends an empty speakers array, and its segments carry no
    // speaker key at all.
    EXPECT_TRUE(dictation["speakers"].empty());
    EXPECT_FALSE(dictation["segments"][0].contains("speaker"));

    json lecture = get("/api/v1/transcriptions/" + lectureId).bodyJSON();
    // An untranscribed recording still answers 200, with segmentCount 0 and an empty segments
    // array rather than a missing or null one.
    EXPECT_EQ(lecture["isTranscribed"], false);
    EXPECT_EQ(lecture["segmentCount"], 0);
    EXPECT_TRUE(lecture["segments"].is_array() && lecture["segments"].empty());
}

// The expected name is written as raw UTF-8 bytes, so the parsed reply must hold exactly these
// bytes; text in any other encoding would not compare equal.
TEST_F(EndpointTest, NonASCIITextsAreSentAsUTF8) {
    json detail = get("/api/v1/transcriptions/" + interviewId).bodyJSON();
    EXPECT_EQ(detail["name"], "Interview with Ana L\xC3\xB3pez");
}

// Relies on syncMeetingId beginning with the character 9, so the escaped path names the same
// recording only if the server decodes the id before looking it up.
TEST_F(EndpointTest, PathIdsArePercentDecoded) {
    // "9" written as %39: the same recording.
    EXPECT_EQ(get("/api/v1/transcriptions/%39" + syncMeetingId.substr(1)).status, 200);
    // The 404 message must quote the id in its decoded form a/b, not the raw %2F escape.
    Reply slash = get("/api/v1/transcriptions/a%2Fb");
    expectEnvelope(slash, 404, "not_found");
    EXPECT_NE(slash.bodyJSON()["error"].get<std::string>().find("a/b"), std::string::npos);
}

// In the newest-first list the podcast and lecture come first but are untranscribed, so the newest
// transcribed recording is the interview, the third row.
TEST_F(EndpointTest, RecentIsTheNewestTranscribedRecording) {
    Reply reply = get("/api/v1/transcriptions/recent");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.bodyJSON()["id"], interviewId);
}

TEST_F(EndpointTest, SummariesNewestFirstAndTheLatestSummaryText) {
    // Summaries come newest first: the action items summary before the meeting notes one.
    json entries = get("/api/v1/transcriptions/" + syncMeetingId + "/summaries").bodyJSON()["summaries"];
    EXPECT_EQ(ids(entries), (std::vector<std::string>{actionItemsSummaryId, meetingNotesSummaryId}));
    EXPECT_EQ(entries[0]["promptTitle"], "Action items");
    EXPECT_EQ(entries[0]["model"], "Claude Sonnet");
    EXPECT_TRUE(entries[0]["createdAt"].is_string());
    // The single-summary endpoint answers with the text of the first listed entry, the latest
    // summary.
    EXPECT_EQ(get("/api/v1/transcriptions/" + syncMeetingId + "/summary").bodyJSON()["summary"], entries[0]["text"]);

    json interview = get("/api/v1/transcriptions/" + interviewId + "/summaries").bodyJSON()["summaries"];
    ASSERT_EQ(interview.size(), 1u);
    EXPECT_FALSE(interview[0].contains("promptTitle"));  // written with a custom prompt

    // A recording without summaries lists an empty array, while its /summary endpoint answers 404,
    // as the NoSummaryYet case below shows.
    EXPECT_TRUE(get("/api/v1/transcriptions/" + lectureId + "/summaries").bodyJSON()["summaries"].empty());
}

TEST_F(EndpointTest, RenameReturnsTheRowAndKeepsTheNewTitle) {
    // The slash in the title is kept as plain text, and the answer is the updated history row.
    Reply reply = send("PATCH", "/api/v1/transcriptions/" + dictationId, {{"title", "Errands / Friday"}});
    ASSERT_EQ(reply.status, 200) << reply.raw;
    json row = reply.bodyJSON();
    EXPECT_EQ(row["id"], dictationId);
    EXPECT_EQ(row["name"], "Errands / Friday");
    // The modified time must change from its seeded value; what it changes to is not checked.
    EXPECT_NE(row["modified"], "2025-05-14T18:02:55Z");
    // A later read shows the new name, so the rename is stored and not only echoed.
    EXPECT_EQ(get("/api/v1/transcriptions/" + dictationId).bodyJSON()["name"], "Errands / Friday");
}

TEST_F(EndpointTest, DeletingARecordingRemovesItAndItsSummaries) {
    // Deletion answers 204 with no body; the recording then disappears from both detail and
    // history, five rows down to four.
    EXPECT_EQ(sendRaw("DELETE", "/api/v1/transcriptions/" + syncMeetingId, "").status, 204);
    expectEnvelope(get("/api/v1/transcriptions/" + syncMeetingId), 404, "not_found");
    EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"].size(), 4u);
    // The meeting notes summary belonged to the deleted recording, so it is gone too and deleting
    // it answers 404.
    expectEnvelope(sendRaw("DELETE", "/api/v1/summaries/" + meetingNotesSummaryId, ""), 404, "not_found");
}

TEST_F(EndpointTest, DeletingASummary) {
    // Deleting one summary leaves the recording's other summary listed.
    EXPECT_EQ(sendRaw("DELETE", "/api/v1/summaries/" + actionItemsSummaryId, "").status, 204);
    EXPECT_EQ(ids(get("/api/v1/transcriptions/" + syncMeetingId + "/summaries").bodyJSON()["summaries"]),
              std::vector<std::string>{meetingNotesSummaryId});
}

TEST_F(EndpointTest, Destinations) {
    json list = get("/api/v1/destinations").bodyJSON()["destinations"];
    // The first destination is compared as a complete object, so it may carry no key beyond these
    // four; the fourth has no detail and leaves the key out rather than sending null.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(
        list[0],
        json({{"id", teamWebhookId}, {"kind", "webhook"}, {"name", "Team webhook"}, {"detail", "hooks.example.com"}}));
    EXPECT_FALSE(list[3].contains("detail"));
}

TEST_F(EndpointTest, PromptsFilteredByScope) {
    // No scope and an empty scope both list all five prompts, which the scoped answers split into
    // two and three.
    EXPECT_EQ(get("/api/v1/prompts").bodyJSON()["prompts"].size(), 5u);
    EXPECT_EQ(get("/api/v1/prompts?scope=").bodyJSON()["prompts"].size(), 5u);
    json dictation = get("/api/v1/prompts?scope=dictation").bodyJSON()["prompts"];
    ASSERT_EQ(dictation.size(), 2u);
    for (const auto& prompt : dictation) EXPECT_EQ(prompt["scope"], "dictation");
    // The scope value is percent-decoded before it is matched.
    json summarization = get("/api/v1/prompts?scope=summariz%61tion").bodyJSON()["prompts"];
    EXPECT_EQ(summarization.size(), 3u);
    // Built-in prompts report isBuiltIn true; icon is optional and left out when absent.
    EXPECT_EQ(summarization[0]["isBuiltIn"], true);
    EXPECT_EQ(summarization[0]["icon"], "list.bullet.rectangle");
    EXPECT_FALSE(summarization[2].contains("icon"));
}

TEST_F(EndpointTest, PromptCreateUpdateDelete) {
    Reply created = send("POST", "/api/v1/prompts",
                         {{"title", "Haiku"}, {"body", "Summarise as a haiku."}, {"scope", "summarization"}});
    // Creation answers 201 with the new prompt, which is not built-in and carries a server-chosen
    // id used by the steps below.
    ASSERT_EQ(created.status, 201) << created.raw;
    json prompt = created.bodyJSON();
    EXPECT_EQ(prompt["title"], "Haiku");
    EXPECT_EQ(prompt["isBuiltIn"], false);
    const std::string id = prompt["id"];

    // An empty update changes nothing: the answer equals the created prompt exactly, so fields
    // missing from a PUT body keep their values.
    Reply unchanged = send("PUT", "/api/v1/prompts/" + id, json::object());
    ASSERT_EQ(unchanged.status, 200);
    EXPECT_EQ(unchanged.bodyJSON(), prompt);

    // Only the body is sent, and the title must stay as it was.
    Reply updated = send("PUT", "/api/v1/prompts/" + id, {{"body", "Two lines only."}});
    ASSERT_EQ(updated.status, 200);
    EXPECT_EQ(updated.bodyJSON()["title"], "Haiku");
    EXPECT_EQ(updated.bodyJSON()["body"], "Two lines only.");

    EXPECT_EQ(sendRaw("DELETE", "/api/v1/prompts/" + id, "").status, 204);
    // After the delete the list is back to the five seeded prompts.
    EXPECT_EQ(get("/api/v1/prompts").bodyJSON()["prompts"].size(), 5u);
}

TEST_F(EndpointTest, ReplacementsAddDeleteAndCaseSensitivity) {
    // Seeded state: matching ignores case and three replacements exist, one of whose originals
    // differs from TEH only in case.
    json list = get("/api/v1/replacements").bodyJSON();
    EXPECT_EQ(list["caseSensitive"], false);
    EXPECT_EQ(list["items"].size(), 3u);

    // Different only in case: a duplicate while matching ignores case.
    expectEnvelope(send("POST", "/api/v1/replacements", {{"original", "TEH"}, {"replacement", "THE"}}), 409,
                   "duplicate_replacement");
    // Turning case sensitivity on first is what lets the same pair in afterwards; the answer
    // echoes only the setting.
    Reply settings = send("PUT", "/api/v1/replacements/settings", {{"caseSensitive", true}});
    ASSERT_EQ(settings.status, 200);
    EXPECT_EQ(settings.bodyJSON(), json({{"caseSensitive", true}}));
    Reply added = send("POST", "/api/v1/replacements", {{"original", "TEH"}, {"replacement", "THE"}});
    ASSERT_EQ(added.status, 201) << added.raw;
    EXPECT_EQ(added.bodyJSON()["original"], "TEH");

    // Both the setting and the new item persist: four items now, and three again after deleting by
    // the returned id.
    json after = get("/api/v1/replacements").bodyJSON();
    EXPECT_EQ(after["caseSensitive"], true);
    EXPECT_EQ(after["items"].size(), 4u);
    EXPECT_EQ(sendRaw("DELETE", "/api/v1/replacements/" + added.bodyJSON()["id"].get<std::string>(), "").status, 204);
    EXPECT_EQ(get("/api/v1/replacements").bodyJSON()["items"].size(), 3u);
}

// A backslash before a slash is a valid JSON escape for the slash, so the stored title must read
// A/B; the body is sent raw so the escape reaches the server as written.
TEST_F(EndpointTest, AcceptsEscapedSlashesInJSONBodies) {
    Reply reply = sendRaw("POST", "/api/v1/prompts", R"({"title":"A\/B","body":"x","scope":"dictation"})",
                          {{"Content-Type", "application/json"}});
    ASSERT_EQ(reply.status, 201) << reply.raw;
    EXPECT_EQ(reply.bodyJSON()["title"], "A/B");
}

// One request expected to fail: method, target and raw JSON body text, empty for none, with the
// status and error code its envelope must carry.
struct ErrorCase {
    const char* name;
    std::string method;
    std::string target;
    std::string body;  // JSON text
    int status;
    const char* code;
};

// Inherits EndpointTest, so each case runs against a freshly started server holding the seed data.
class EndpointErrorTest : public EndpointTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(EndpointErrorTest, AnswersWithTheEnvelope) {
    const auto& c = GetParam();
    // Every case is sent with a JSON content type, even the empty bodies, so only the target and
    // body text decide the answer.
    expectEnvelope(sendRaw(c.method, c.target, c.body, {{"Content-Type", "application/json"}}), c.status, c.code);
}

// Prefix of the per-recording routes, joined with an id or a sub-path in the cases below.
const std::string T = "/api/v1/transcriptions/";

// Cases cover routing (unknown paths, another API version, a trailing slash, a wrong method),
// unknown ids answering 404, malformed or mistyped bodies and queries answering 400, state
// conflicts answering 409 such as a model not downloaded or unavailable, a recording already
// transcribed or not yet transcribed and a duplicate replacement, and built-in prompts answering
// 403 to updates and deletes. The job-starting routes are checked only for these refusals.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, EndpointErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownEndpoint", "GET", "/api/v1/nothing", "", 404, "not_found"},
        ErrorCase{"OutsideTheAPI", "GET", "/index.html", "", 404, "not_found"},
        ErrorCase{"OtherAPIVersion", "GET", "/api/v2/status", "", 404, "not_found"},
        ErrorCase{"TrailingSlash", "GET", "/api/v1/status/", "", 404, "not_found"},
        ErrorCase{"WrongMethod", "DELETE", "/api/v1/status", "", 405, "method_not_allowed"},
        ErrorCase{"UnknownRecording", "GET", T + "nope", "", 404, "not_found"},
        ErrorCase{"SummariesOfUnknownRecording", "GET", T + "nope/summaries", "", 404, "not_found"},
        ErrorCase{"NoSummaryYet", "GET", T + lectureId + "/summary", "", 404, "not_found"},
        ErrorCase{"FilterNotABoolean", "GET", "/api/v1/transcriptions?transcribed=maybe", "", 400, "bad_request"},
        ErrorCase{"UnknownVoiceModel", "POST", "/api/v1/transcription-models/active", R"({"id":"nope"})", 404,
                  "not_found"},
        ErrorCase{"VoiceModelNotDownloaded", "POST", "/api/v1/transcription-models/active", R"({"id":"whisper-small"})",
                  409, "model_not_downloaded"},
        ErrorCase{"SelectionWithoutId", "POST", "/api/v1/transcription-models/active", "{}", 400, "bad_request"},
        ErrorCase{"SelectionIdNotText", "POST", "/api/v1/transcription-models/active", R"({"id":5})", 400,
                  "bad_request"},
        ErrorCase{"BodyNotJSON", "POST", "/api/v1/transcription-models/active", "id=x", 400, "bad_request"},
        ErrorCase{"BodyNotAnObject", "POST", "/api/v1/transcription-models/active", R"(["x"])", 400, "bad_request"},
        ErrorCase{"UnknownLLM", "POST", "/api/v1/ai-models/active", R"({"id":"nope"})", 404, "not_found"},
        ErrorCase{"UnavailableLLM", "POST", "/api/v1/ai-models/active", R"({"id":")" + unavailableLLMId + R"("})", 409,
                  "model_unavailable"},
        ErrorCase{"RenameUnknown", "PATCH", T + "nope", R"({"title":"x"})", 404, "not_found"},
        ErrorCase{"RenameToBlank", "PATCH", T + syncMeetingId, R"({"title":"  "})", 400, "bad_request"},
        ErrorCase{"RenameWithoutTitle", "PATCH", T + syncMeetingId, "{}", 400, "bad_request"},
        ErrorCase{"DeleteUnknownRecording", "DELETE", T + "nope", "", 404, "not_found"},
        ErrorCase{"DeleteUnknownSummary", "DELETE", "/api/v1/summaries/nope", "", 404, "not_found"},
        ErrorCase{"UnknownTranscriptionJob", "GET", T + "status/nope", "", 404, "not_found"},
        ErrorCase{"UnknownSummaryJob", "GET", "/api/v1/summaries/status/nope", "", 404, "not_found"},
        ErrorCase{"UnknownSendJob", "GET", "/api/v1/sends/status/nope", "", 404, "not_found"},
        ErrorCase{"URLNotWeb", "POST", "/api/v1/transcriptions", R"({"url":"ftp://example.com/a.mp3","persist":true})",
                  400, "bad_request"},
        ErrorCase{"URLWithoutHost", "POST", "/api/v1/transcriptions", R"({"url":"https://","persist":true})", 400,
                  "bad_request"},
        ErrorCase{"URLMissing", "POST", "/api/v1/transcriptions", R"({"persist":true})", 400, "bad_request"},
        ErrorCase{"URLWithUnknownModel", "POST", "/api/v1/transcriptions",
                  R"({"url":"https://example.com/a.mp3","model":"nope","persist":true})", 404, "not_found"},
        ErrorCase{"ExistingUnknown", "POST", T + "nope/transcribe", R"({"force":false})", 404, "not_found"},
        ErrorCase{"ExistingAlreadyTranscribed", "POST", T + syncMeetingId + "/transcribe", R"({"force":false})", 409,
                  "already_transcribed"},
        ErrorCase{"ExistingForceNotBoolean", "POST", T + lectureId + "/transcribe", R"({"force":"yes"})", 400,
                  "bad_request"},
        ErrorCase{"SummaryWithoutTranscript", "POST", T + lectureId + "/summaries", "{}", 409, "not_transcribed"},
        ErrorCase{"SummaryOfUnknown", "POST", T + "nope/summaries", "{}", 404, "not_found"},
        ErrorCase{"SummaryWithUnknownPrompt", "POST", T + syncMeetingId + "/summaries", R"({"promptId":"nope"})", 404,
                  "not_found"},
        ErrorCase{"SummaryWithDictationPrompt", "POST", T + syncMeetingId + "/summaries",
                  R"({"promptId":")" + dictationPromptId + R"("})", 400, "bad_request"},
        ErrorCase{"SummaryWithBothPrompts", "POST", T + syncMeetingId + "/summaries",
                  R"({"promptId":")" + actionItemsPromptId + R"(","customPrompt":"Be brief."})", 400, "bad_request"},
        ErrorCase{"SendToUnknownDestination", "POST", T + syncMeetingId + "/send", R"({"destination":"nope"})", 404,
                  "not_found"},
        ErrorCase{"SendWithoutDestination", "POST", T + syncMeetingId + "/send", "{}", 400, "bad_request"},
        ErrorCase{"SendUnknownRecording", "POST", T + "nope/send", R"({"destination":")" + teamWebhookId + R"("})", 404,
                  "not_found"},
        ErrorCase{"PromptScopeUnknown", "GET", "/api/v1/prompts?scope=email", "", 400, "bad_request"},
        ErrorCase{"CreatePromptBadScope", "POST", "/api/v1/prompts", R"({"title":"x","body":"y","scope":"email"})", 400,
                  "bad_request"},
        ErrorCase{"CreatePromptBlankTitle", "POST", "/api/v1/prompts", R"({"title":"","body":"y","scope":"dictation"})",
                  400, "bad_request"},
        ErrorCase{"CreatePromptWithoutBody", "POST", "/api/v1/prompts", R"({"title":"x","scope":"dictation"})", 400,
                  "bad_request"},
        ErrorCase{"UpdateBuiltInPrompt", "PUT", "/api/v1/prompts/" + meetingNotesPromptId, R"({"title":"x"})", 403,
                  "built_in_prompt"},
        ErrorCase{"UpdateUnknownPrompt", "PUT", "/api/v1/prompts/nope", R"({"title":"x"})", 404, "not_found"},
        ErrorCase{"UpdatePromptBlankTitle", "PUT", "/api/v1/prompts/" + actionItemsPromptId, R"({"title":" "})", 400,
                  "bad_request"},
        ErrorCase{"DeleteBuiltInPrompt", "DELETE", "/api/v1/prompts/" + meetingNotesPromptId, "", 403,
                  "built_in_prompt"},
        ErrorCase{"DeletePromptWithEmptyId", "DELETE", "/api/v1/prompts/", "", 404, "not_found"},
        ErrorCase{"DuplicateReplacement", "POST", "/api/v1/replacements", R"({"original":"teh","replacement":"x"})",
                  409, "duplicate_replacement"},
        ErrorCase{"ReplacementWithoutOriginal", "POST", "/api/v1/replacements", R"({"replacement":"x"})", 400,
                  "bad_request"},
        ErrorCase{"DeleteUnknownReplacement", "DELETE", "/api/v1/replacements/nope", "", 404, "not_found"},
        ErrorCase{"CaseSensitivityNotBoolean", "PUT", "/api/v1/replacements/settings", R"({"caseSensitive":"yes"})",
                  400, "bad_request"},
        ErrorCase{"CaseSensitivityMissing", "PUT", "/api/v1/replacements/settings", "{}", 400, "bad_request"}),
    testsupport::caseName);

// A prompt path accepts only DELETE and PUT; a POST there answers 405, and the Allow header,
// looked up under its lower-case name, must list those methods in exactly this order and spelling.
TEST_F(EndpointTest, MethodNotAllowedNamesTheAllowedMethods) {
    Reply reply = sendRaw("POST", "/api/v1/prompts/" + actionItemsPromptId, "{}");
    expectEnvelope(reply, 405, "method_not_allowed");
    EXPECT_EQ(reply.headers["allow"], "DELETE, PUT");
}

// One refused upload: the file content and extra request headers, with the status and error code
// the envelope must carry.
struct UploadErrorCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* code;
};

class UploadErrorTest : public EndpointTest, public ::testing::WithParamInterface<UploadErrorCase> {};

TEST_P(UploadErrorTest, IsRefused) {
    // Every case uploads under the same file name, so only the content and headers differ between
    // cases.
    expectEnvelope(upload("clip.wav", GetParam().bytes, GetParam().headers), GetParam().status, GetParam().code);
}

// An empty file is refused with 400; the model header must name a known model (404 otherwise) that
// is downloaded (409 otherwise), and the persist header must hold a value the server accepts as a
// boolean, which no is not.
INSTANTIATE_TEST_SUITE_P(
    Uploads, UploadErrorTest,
    ::testing::Values(
        UploadErrorCase{"EmptyFile", "", {}, 400, "bad_request"},
        UploadErrorCase{"UnknownModel", "abc", {{"X-Palavox-Model", "nope"}}, 404, "not_found"},
        UploadErrorCase{
            "ModelNotDownloaded", "abc", {{"X-Palavox-Model", "whisper-small"}}, 409, "model_not_downloaded"},
        UploadErrorCase{"PersistNotABoolean", "abc", {{"X-Palavox-Persist", "no"}}, 400, "bad_request"}),
    testsupport::caseName);

}  // namespace
}  // namespace standintest
