// SPDX-License-Identifier: Apache-2.0
// Jobs and the test hooks: transcription (upload, URL, existing recording), summary and send
// jobs from "pending" to "done" or "failed", and the settings that simulate other applications.
// Tests that look at the states in between pace the jobs by polls, so they see the same states
// however slow the machine is.

#include "StandinHarness.h"
#include "support/NamedCase.h"

#include <algorithm>
#include <map>
#include <thread>

namespace standintest {
namespace {

class JobTest : public StandinTest {};

// The job accepted reply, checked; returns the job id.
std::string acceptedJob(const Reply& reply, const std::string& statusPath) {
    // These are EXPECT rather than ASSERT, so a bad reply still returns, possibly with an empty
    // id, and the test goes on to report later failures too.
    EXPECT_EQ(reply.status, 202) << reply.raw;
    json accepted = reply.bodyJSON();
    EXPECT_EQ(accepted["status"], "pending");
    const std::string id = accepted.value("jobId", "");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(accepted["statusUrl"], statusPath + id);
    return id;
}

std::vector<std::string> statuses(const std::vector<json>& seen) {
    std::vector<std::string> words;
    for (const auto& record : seen) {
        std::string word = record["status"];
        // Only adjacent repeats are dropped: pending, pending, running, done becomes pending,
        // running, done. A state that comes back later stays in the list, where expectLifecycle
        // catches it.
        if (words.empty() || words.back() != word) words.push_back(word);
    }
    return words;
}

// Each status poll moves a job 1/20 of the way: its 10 running steps each fall on a poll of their
// own, and the 20th poll finds it ended.
const std::map<std::string, std::string> pacedByPolls{{"PALAVOX_STANDIN_JOB_POLLS", "20"}};
// With a 0 ms wait, pollJob must return exactly this many records, one for each poll up to the one
// that finds the job ended.
constexpr std::size_t pollsPerJob = 20;

// The values of `key` in the records seen, each once, in the order they first appeared.
template <typename Value>
std::vector<Value> distinctValues(const std::vector<json>& seen, const std::string& key,
                                  const std::string& stage = "") {
    std::vector<Value> values;
    for (const auto& record : seen) {
        // Only running records of the given stage count. The default "" matches records that have
        // no stage at all.
        if (record["status"] != "running" || record.value("stage", "") != stage) continue;
        const Value value = record[key].get<Value>();
        if (values.empty() || values.back() != value) values.push_back(value);
    }
    return values;
}

// Statuses only move forward: pending, running, then one final word.
void expectLifecycle(const std::vector<json>& seen, const std::string& final) {
    auto words = statuses(seen);
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), final);
    std::vector<std::string> order{"pending", "running", final};
    // at only moves forward through order. A word that is out of order or unknown pushes it past
    // the end. For example, pending, running, pending leaves at at 1 after running, and the second
    // pending then drives it to 3.
    std::size_t at = 0;
    for (const auto& word : words) {
        while (at < order.size() && order[at] != word) ++at;
        EXPECT_LT(at, order.size()) << "status out of order: " << word;
    }
}

TEST_F(JobTest, UploadRunsToDoneWithRisingProgressAndIsKept) {
    start(pacedByPolls);
    const std::string id = acceptedJob(upload("standup.m4a", std::string(1234, 'a')), "/api/v1/transcriptions/status/");
    auto seen = pollJob("/api/v1/transcriptions/status/" + id, 0ms);
    // The 20 records are the polls: the last one is done, and the ten running steps come before
    // it.
    ASSERT_EQ(seen.size(), pollsPerJob);
    EXPECT_EQ(statuses(seen), (std::vector<std::string>{"pending", "running", "done"}));
    // The ten running steps report 0.0 to 0.9 in tenths; only the final record reaches 1.0.
    EXPECT_EQ(distinctValues<double>(seen, "progress"),
              (std::vector<double>{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}));
    double last = -1;
    for (const auto& record : seen) {
        EXPECT_EQ(record["jobId"], id);
        EXPECT_FALSE(record.contains("stage"));  // a local file has no stages
        ASSERT_TRUE(record["progress"].is_number());
        double progress = record["progress"];
        EXPECT_GE(progress, last);
        EXPECT_LE(progress, 1.0);
        last = progress;
    }
    const json& done = seen.back();
    EXPECT_EQ(done["progress"], 1.0);
    ASSERT_TRUE(done["segments"].is_array());
    ASSERT_GE(done["segments"].size(), 3u);
    std::string joined;
    // Segments must tile the recording: the first starts at 0, each later one starts where the
    // previous one ended, and each has a positive length.
    std::int64_t previousEnd = 0;
    for (const auto& segment : done["segments"]) {
        ASSERT_TRUE(segment["start"].is_number_integer());
        ASSERT_TRUE(segment["end"].is_number_integer());
        EXPECT_EQ(segment["start"].get<std::int64_t>(), previousEnd);
        EXPECT_GT(segment["end"].get<std::int64_t>(), segment["start"].get<std::int64_t>());
        EXPECT_TRUE(segment["speaker"].is_string());
        previousEnd = segment["end"];
        joined += (joined.empty() ? "" : " ") + segment["text"].get<std::string>();
    }
    // The full text is the segment texts joined by single spaces.
    EXPECT_EQ(done["text"], joined);
    EXPECT_NE(joined.find("standup.m4a"), std::string::npos);

    // The list is newest first, and an upload with no persist header is added to it.
    json newest = get("/api/v1/transcriptions").bodyJSON()["transcriptions"][0];
    EXPECT_EQ(newest["name"], "standup.m4a");
    EXPECT_EQ(newest["isTranscribed"], true);
    json detail = get("/api/v1/transcriptions/" + newest["id"].get<std::string>()).bodyJSON();
    EXPECT_EQ(detail["segmentCount"], done["segments"].size());
    // The model name shown when the upload names no model.
    EXPECT_EQ(detail["voiceModel"], "Parakeet TDT 0.6B v3");
}

TEST_F(JobTest, TheSameFileGivesTheSameTranscript) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    auto transcribe = [&](const std::string& name, std::size_t size) {
        const std::string id = acceptedJob(upload(name, std::string(size, 'z')), "/api/v1/transcriptions/status/");
        return pollJob("/api/v1/transcriptions/status/" + id).back()["segments"];
    };
    // Name, size and contents are equal in the first pair and only the name differs in the second.
    // So the transcript follows the input and does not vary between runs.
    EXPECT_EQ(transcribe("a.wav", 100), transcribe("a.wav", 100));
    EXPECT_NE(transcribe("a.wav", 100), transcribe("b.wav", 100));
}

TEST_F(JobTest, WithNoJobTimeTheFirstLookFindsTheJobDone) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    const std::string id = acceptedJob(upload("now.m4a", std::string(64, 'n')), "/api/v1/transcriptions/status/");
    // A single status read with no waiting is enough here.
    const Reply reply = get("/api/v1/transcriptions/status/" + id);
    EXPECT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.bodyJSON()["status"], "done") << reply.raw;
}

TEST_F(JobTest, UploadWithoutPersistLeavesTheHistoryAlone) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    const std::string id = acceptedJob(
        upload("private.wav", "abc", {{"X-Palavox-Persist", "false"}, {"X-Palavox-Model", "deepgram-nova-3"}}),
        "/api/v1/transcriptions/status/");
    EXPECT_EQ(pollJob("/api/v1/transcriptions/status/" + id).back()["status"], "done");
    // The history still holds its starting five recordings.
    EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"].size(), 5u);
}

struct FileNameCase {
    const char* name;
    std::string sent;
    std::string kept;
};

class UploadFileNameTest : public JobTest, public ::testing::WithParamInterface<FileNameCase> {};

TEST_P(UploadFileNameTest, NamesTheNewRecording) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    // An empty model header means the active model.
    const std::string id =
        acceptedJob(upload(GetParam().sent, "abc", {{"X-Palavox-Model", ""}}), "/api/v1/transcriptions/status/");
    EXPECT_EQ(pollJob("/api/v1/transcriptions/status/" + id).back()["status"], "done");
    json newest = get("/api/v1/transcriptions").bodyJSON()["transcriptions"][0];
    // An empty name falls back to a default title, and UTF-8 names are kept byte for byte.
    EXPECT_EQ(newest["name"], GetParam().kept);
    EXPECT_EQ(get("/api/v1/transcriptions/" + newest["id"].get<std::string>()).bodyJSON()["voiceModel"],
              "Parakeet TDT 0.6B v3");
}

INSTANTIATE_TEST_SUITE_P(Names, UploadFileNameTest,
                         ::testing::Values(FileNameCase{"Plain", "standup.m4a", "standup.m4a"},
                                           FileNameCase{"Empty", "", "Untitled recording"},
                                           FileNameCase{"UTF8", "Caf\xC3\xA9 notes.wav", "Caf\xC3\xA9 notes.wav"},
                                           // Bytes that are not UTF-8 come back replaced, never as broken JSON.
                                           FileNameCase{"NotUTF8", "\xFF.wav", "\xEF\xBF\xBD.wav"}),
                         testsupport::caseName);

TEST_F(JobTest, URLJobDownloadsThenTranscribes) {
    start(pacedByPolls);
    // The body escapes its slashes as \/, which JSON decodes to plain slashes. sourceUrl must
    // repeat the URL still percent-encoded, while the stored name on the last line is decoded to
    // "episode 43.mp3".
    const std::string url = "https://media.example.com/shows/episode%2043.mp3";
    Reply reply = sendRaw("POST", "/api/v1/transcriptions",
                          R"({"url":"https:\/\/media.example.com\/shows\/episode%2043.mp3","persist":true})",
                          {{"Content-Type", "application/json"}});
    const std::string id = acceptedJob(reply, "/api/v1/transcriptions/status/");
    auto seen = pollJob("/api/v1/transcriptions/status/" + id, 0ms);
    ASSERT_EQ(seen.size(), pollsPerJob);
    EXPECT_EQ(statuses(seen), (std::vector<std::string>{"pending", "running", "done"}));
    std::vector<std::string> stages;
    for (const auto& record : seen) {
        EXPECT_EQ(record["sourceUrl"], url);
        if (record.contains("stage") && (stages.empty() || stages.back() != record["stage"]))
            stages.push_back(record["stage"]);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "transcribing"}));
    // The download is seen to complete before transcribing starts.
    EXPECT_EQ(distinctValues<double>(seen, "progress", "downloading"),
              (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(distinctValues<double>(seen, "progress", "transcribing"), (std::vector<double>{0.0, 0.2, 0.4, 0.6, 0.8}));
    // Download progress rises within its stage.
    double lastDownload = -1;
    for (const auto& record : seen) {
        if (record.value("stage", "") != "downloading") continue;
        const double progress = record["progress"];
        EXPECT_GE(progress, lastDownload);
        EXPECT_LE(progress, 1.0);
        lastDownload = progress;
    }
    EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"][0]["name"], "episode 43.mp3");
}

struct PersistCase {
    const char* name;
    bool fromURL;
    bool persist;
};

class PersistTest : public JobTest, public ::testing::WithParamInterface<PersistCase> {};

TEST_P(PersistTest, OnlyPersistedTranscriptionsJoinTheHistory) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    const auto& c = GetParam();
    std::vector<std::pair<std::string, std::string>> uploadHeaders;
    // An upload opts out with a header; a URL job uses the persist field of its JSON body.
    if (!c.persist) uploadHeaders.push_back({"X-Palavox-Persist", "false"});
    Reply reply = c.fromURL ? send("POST", "/api/v1/transcriptions",
                                   {{"url", "https://media.example.com/talk.mp3"}, {"persist", c.persist}})
                            : upload("talk.mp3", "abc", uploadHeaders);
    const std::string id = acceptedJob(reply, "/api/v1/transcriptions/status/");
    const json done = pollJob("/api/v1/transcriptions/status/" + id).back();
    ASSERT_EQ(done["status"], "done");

    json rows = get("/api/v1/transcriptions").bodyJSON()["transcriptions"];
    // A persisted job adds one recording to the starting five; a job that is not persisted leaves
    // the count alone.
    ASSERT_EQ(rows.size(), c.persist ? 6u : 5u);
    if (!c.persist) return;
    const json& newest = rows[0];
    EXPECT_EQ(newest["name"], "talk.mp3");
    // The category tells the two sources apart.
    EXPECT_EQ(newest["category"], c.fromURL ? "url" : "import");
    EXPECT_EQ(newest["isTranscribed"], true);
    json detail = get("/api/v1/transcriptions/" + newest["id"].get<std::string>()).bodyJSON();
    ASSERT_EQ(detail["segments"].size(), done["segments"].size());
    for (std::size_t i = 0; i < done["segments"].size(); ++i) {
        EXPECT_EQ(detail["segments"][i]["text"], done["segments"][i]["text"]);
        // Compared as doubles, so an integer in one record and a float in the other still count as
        // equal.
        EXPECT_EQ(detail["segments"][i]["start"].get<double>(), done["segments"][i]["start"].get<double>());
    }
    // The persisted recording also becomes the one that "recent" reports.
    EXPECT_EQ(get("/api/v1/transcriptions/recent").bodyJSON()["id"], newest["id"]);
}

INSTANTIATE_TEST_SUITE_P(Sources, PersistTest,
                         ::testing::Values(PersistCase{"UploadKept", false, true},
                                           PersistCase{"UploadNotKept", false, false},
                                           PersistCase{"URLKept", true, true}, PersistCase{"URLNotKept", true, false}),
                         testsupport::caseName);

TEST_F(JobTest, WithoutTheDownloaderOnlyDirectMediaLinksWork) {
    start({{"PALAVOX_STANDIN_NO_DOWNLOADER", "1"}});
    // Without the downloader, a page address is refused. A link ending in a media extension is
    // still accepted, even in upper case and with a query string after it.
    expectEnvelope(
        send("POST", "/api/v1/transcriptions", {{"url", "https://video.example.com/watch?v=42"}, {"persist", true}}),
        409, "downloader_unavailable");
    acceptedJob(
        send("POST", "/api/v1/transcriptions", {{"url", "http://example.com/talk.M4A?x=1"}, {"persist", false}}),
        "/api/v1/transcriptions/status/");
}

TEST_F(JobTest, ExistingRecordingIsTranscribedInPlace) {
    start(pacedByPolls);
    const std::string id =
        acceptedJob(send("POST", "/api/v1/transcriptions/" + lectureId + "/transcribe", {{"force", false}}),
                    "/api/v1/transcriptions/status/");
    // A second start while the first runs is refused.
    expectEnvelope(send("POST", "/api/v1/transcriptions/" + lectureId + "/transcribe", {{"force", true}}), 409,
                   "in_progress");
    const auto seen = pollJob("/api/v1/transcriptions/status/" + id, 0ms);
    EXPECT_EQ(statuses(seen), (std::vector<std::string>{"pending", "running", "done"}));
    json detail = get("/api/v1/transcriptions/" + lectureId).bodyJSON();
    EXPECT_EQ(detail["isTranscribed"], true);
    EXPECT_GE(detail["segments"].size(), 3u);
    EXPECT_EQ(detail["segmentCount"], detail["segments"].size());
    // Afterwards only one recording in the history is still untranscribed.
    EXPECT_EQ(get("/api/v1/transcriptions?transcribed=false").bodyJSON()["transcriptions"].size(), 1u);
}

TEST_F(JobTest, ForceTranscribesAnAlreadyTranscribedRecordingAgain) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    Reply reply = send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/transcribe",
                       {{"force", true}, {"model", "whisper-large-v3-turbo"}});
    const std::string id = acceptedJob(reply, "/api/v1/transcriptions/status/");
    EXPECT_EQ(pollJob("/api/v1/transcriptions/status/" + id).back()["status"], "done");
    EXPECT_EQ(get("/api/v1/transcriptions/" + syncMeetingId).bodyJSON()["voiceModel"], "Whisper Large v3 Turbo");
}

TEST_F(JobTest, SummaryJobStoresTheSummary) {
    start(pacedByPolls);
    Reply reply = send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/summaries",
                       {{"promptId", actionItemsPromptId}, {"language", "de"}});
    const std::string id = acceptedJob(reply, "/api/v1/summaries/status/");
    // A summary runs in one step: running from the third poll until the last finds it done.
    auto seen = pollJob("/api/v1/summaries/status/" + id, 0ms);
    ASSERT_EQ(seen.size(), pollsPerJob);
    EXPECT_EQ(statuses(seen), (std::vector<std::string>{"pending", "running", "done"}));
    // The first two polls still find the job pending.
    EXPECT_EQ(seen[1]["status"], "pending");
    EXPECT_EQ(seen[2]["status"], "running");
    EXPECT_EQ(seen[pollsPerJob - 2]["status"], "running");
    const json& done = seen.back();
    EXPECT_EQ(done["transcriptionId"], syncMeetingId);
    EXPECT_EQ(done["promptTitle"], "Action items");
    EXPECT_EQ(done["model"], "GPT-4.1 mini");
    ASSERT_TRUE(done["text"].is_string());
    ASSERT_TRUE(done["summaryId"].is_string());
    ASSERT_TRUE(done["createdAt"].is_string());
    EXPECT_FALSE(done.contains("error"));

    // The recording starts with two summaries, and the new one is listed first.
    json entries = get("/api/v1/transcriptions/" + syncMeetingId + "/summaries").bodyJSON()["summaries"];
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["id"], done["summaryId"]);
    EXPECT_EQ(get("/api/v1/transcriptions/" + syncMeetingId + "/summary").bodyJSON()["summary"], done["text"]);
}

TEST_F(JobTest, SummaryWithCustomPromptOrNoPrompt) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}});
    std::string custom = acceptedJob(send("POST", "/api/v1/transcriptions/" + interviewId + "/summaries",
                                          {{"customPrompt", "Three bullet points."}}),
                                     "/api/v1/summaries/status/");
    json customDone = pollJob("/api/v1/summaries/status/" + custom).back();
    EXPECT_EQ(customDone["status"], "done");
    // A custom prompt has no title. With neither a custom prompt nor a promptId, the default
    // prompt's title is reported.
    EXPECT_FALSE(customDone.contains("promptTitle"));

    std::string plain =
        acceptedJob(send("POST", "/api/v1/transcriptions/" + interviewId + "/summaries", json::object()),
                    "/api/v1/summaries/status/");
    EXPECT_EQ(pollJob("/api/v1/summaries/status/" + plain).back()["promptTitle"], "Meeting notes");
}

TEST_F(JobTest, SendJobReportsWholePercentages) {
    start(pacedByPolls);
    const std::string id =
        acceptedJob(send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/send", {{"destination", teamWebhookId}}),
                    "/api/v1/sends/status/");
    // A second send of the same recording to the same destination is refused while the first send
    // runs.
    expectEnvelope(send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/send", {{"destination", teamWebhookId}}),
                   409, "already_sending");
    auto seen = pollJob("/api/v1/sends/status/" + id, 0ms);
    ASSERT_EQ(seen.size(), pollsPerJob);
    EXPECT_EQ(statuses(seen), (std::vector<std::string>{"pending", "running", "done"}));
    // Send jobs count in whole percent: 0 to 90 in steps of 10 while running, then 100 at the end.
    EXPECT_EQ(distinctValues<std::int64_t>(seen, "progress"),
              (std::vector<std::int64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    std::int64_t last = -1;
    for (const auto& record : seen) {
        EXPECT_EQ(record["transcriptionId"], syncMeetingId);
        EXPECT_EQ(record["destination"], teamWebhookId);
        ASSERT_TRUE(record["progress"].is_number_integer());
        EXPECT_GE(record["progress"].get<std::int64_t>(), last);
        last = record["progress"];
    }
    EXPECT_EQ(last, 100);
}

// Paced by polls, a job waits for its own polls: time passing, other requests and polls of other
// jobs leave it where it is, and once ended it stays so.
TEST_F(JobTest, JobsPacedByPollsMoveOnlyWhenPolled) {
    // Jobs end after 2 polls. JOB_MS is set to 1 ms, but that time passing is not meant to move
    // them on.
    start({{"PALAVOX_STANDIN_JOB_POLLS", "2"}, {"PALAVOX_STANDIN_JOB_MS", "1"}});
    const std::string path = "/api/v1/transcriptions/status/";
    const std::string first = acceptedJob(upload("first.wav", "abc"), path);
    const std::string second = acceptedJob(upload("second.wav", "abc"), path);
    // The list requests are not status polls, so neither job has finished and nothing has joined
    // the history yet.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"].size(), 5u);

    const json halfway = get(path + first).bodyJSON();
    EXPECT_EQ(halfway["status"], "running");
    // The first of its two polls finds the job running; the second ends it, and polling again
    // leaves it done.
    EXPECT_EQ(halfway["progress"], 0.4);
    EXPECT_EQ(get(path + first).bodyJSON()["status"], "done");
    EXPECT_EQ(get(path + first).bodyJSON()["status"], "done");
    EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"].size(), 6u);

    // The first job's polls did not move the second job, which is at its own first poll now.
    EXPECT_EQ(get(path + second).bodyJSON()["progress"], 0.4);
    EXPECT_EQ(get(path + second).bodyJSON()["status"], "done");
}

TEST_F(JobTest, OnePollEndsAJob) {
    start({{"PALAVOX_STANDIN_JOB_POLLS", "1"}});
    const std::string id =
        acceptedJob(send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/send", {{"destination", teamWebhookId}}),
                    "/api/v1/sends/status/");
    const json done = get("/api/v1/sends/status/" + id).bodyJSON();
    EXPECT_EQ(done["status"], "done");
    // A single poll ends the job, and its progress is reported as 100.
    EXPECT_EQ(done["progress"], 100);
}

TEST_F(JobTest, FailingJobsEndFailedWithAnError) {
    // The list separates kinds with commas, with or without a space after them.
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}, {"PALAVOX_STANDIN_FAIL_JOBS", "transcription, summary,send"}});
    struct Start {
        Reply reply;
        std::string statusPath;
    };
    std::vector<Start> starts{
        {upload("broken.wav", "abc"), "/api/v1/transcriptions/status/"},
        {send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/summaries", json::object()),
         "/api/v1/summaries/status/"},
        {send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/send", {{"destination", teamWebhookId}}),
         "/api/v1/sends/status/"},
    };
    for (const auto& s : starts) {
        const std::string id = acceptedJob(s.reply, s.statusPath);
        auto seen = pollJob(s.statusPath + id);
        expectLifecycle(seen, "failed");
        ASSERT_TRUE(seen.back()["error"].is_string()) << seen.back();
        // A failed job carries an error string and none of a finished job's results.
        EXPECT_FALSE(seen.back().contains("segments"));
        EXPECT_FALSE(seen.back().contains("summaryId"));
    }
    // A failed upload is not kept; a failed summary is not stored.
    EXPECT_EQ(get("/api/v1/transcriptions").bodyJSON()["transcriptions"].size(), 5u);
    // Still the two summaries the recording starts with.
    EXPECT_EQ(get("/api/v1/transcriptions/" + syncMeetingId + "/summaries").bodyJSON()["summaries"].size(), 2u);
}

TEST_F(JobTest, OnlyTheNamedJobKindsFail) {
    start({{"PALAVOX_STANDIN_JOB_MS", "0"}, {"PALAVOX_STANDIN_FAIL_JOBS", "send"}});
    const std::string id = acceptedJob(upload("fine.wav", "abc"), "/api/v1/transcriptions/status/");
    EXPECT_EQ(pollJob("/api/v1/transcriptions/status/" + id).back()["status"], "done");
}

class BusyCodeTest : public JobTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BusyCodeTest, EveryJobStartIsRefusedWithTheCode) {
    // Every kind of job start is refused with 409 and the code exactly as configured, including
    // the upper-case "BUSY".
    start({{"PALAVOX_STANDIN_BUSY", GetParam()}});
    expectEnvelope(upload("clip.wav", "abc"), 409, GetParam());
    expectEnvelope(send("POST", "/api/v1/transcriptions", {{"url", "https://example.com/a.mp3"}, {"persist", true}}),
                   409, GetParam());
    expectEnvelope(send("POST", "/api/v1/transcriptions/" + lectureId + "/transcribe", {{"force", false}}), 409,
                   GetParam());
    expectEnvelope(send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/summaries", json::object()), 409,
                   GetParam());
    expectEnvelope(send("POST", "/api/v1/transcriptions/" + syncMeetingId + "/send", {{"destination", teamWebhookId}}),
                   409, GetParam());
    // Everything else still works.
    EXPECT_EQ(get("/api/v1/transcriptions").status, 200);
}

INSTANTIATE_TEST_SUITE_P(Codes, BusyCodeTest,
                         ::testing::Values("busy", "recording_active", "in_progress", "already_sending", "BUSY"));

TEST_F(JobTest, NotReadyAtFirstThenReady) {
    // For 1500 ms, API requests get a 503 not_ready. The loop then polls every 10 ms, up to 1000
    // times or about 10 s, until the status turns 200.
    start({{"PALAVOX_STANDIN_NOT_READY_MS", "1500"}});
    Reply early = get("/api/v1/status");
    expectEnvelope(early, 503, "not_ready");
    expectEnvelope(get("/api/v1/transcriptions"), 503, "not_ready");
    Reply later;
    for (int i = 0; i < 1000 && later.status != 200; ++i) {
        std::this_thread::sleep_for(10ms);
        later = get("/api/v1/status");
    }
    ASSERT_EQ(later.status, 200);
    EXPECT_EQ(later.bodyJSON()["ready"], true);
}

TEST_F(JobTest, NotReadyForTheFirstRequests) {
    start({{"PALAVOX_STANDIN_NOT_READY_REQUESTS", "3"}});
    // Only requests to the API count.
    expectEnvelope(get("/index.html"), 404, "not_found");
    Reply first = get("/api/v1/status");
    expectEnvelope(first, 503, "not_ready");
    EXPECT_EQ(first.headers["retry-after"], "1");
    expectEnvelope(get("/api/v1/transcriptions"), 503, "not_ready");
    expectEnvelope(send("POST", "/api/v1/prompts", {{"title", "x"}, {"body", "y"}, {"scope", "dictation"}}), 503,
                   "not_ready");
    // The fourth API request is the first one served.
    Reply ready = get("/api/v1/status");
    ASSERT_EQ(ready.status, 200) << ready.raw;
    EXPECT_EQ(ready.bodyJSON()["ready"], true);
    // The refused request changed nothing.
    EXPECT_EQ(get("/api/v1/prompts").bodyJSON()["prompts"].size(), 5u);
}

TEST_F(JobTest, ReportsAnotherAPIAndApplicationVersion) {
    start({{"PALAVOX_STANDIN_API_VERSION", "v2"}, {"PALAVOX_STANDIN_APP_VERSION", "1.30"}});
    // Both versions are reported exactly as they were set.
    json status = get("/api/v1/status").bodyJSON();
    EXPECT_EQ(status["apiVersion"], "v2");
    EXPECT_EQ(status["version"], "1.30");
}

TEST_F(JobTest, DroppedFeaturesAreUnreportedAndTheirEndpointsUnknown) {
    start({{"PALAVOX_STANDIN_FEATURES", "summaries,prompts"}});
    // Only the listed features are reported, and endpoints of the features left out answer 404.
    EXPECT_EQ(get("/api/v1/status").bodyJSON()["features"], json({"summaries", "prompts"}));
    EXPECT_EQ(get("/api/v1/prompts").status, 200);
    expectEnvelope(get("/api/v1/replacements"), 404, "not_found");
    expectEnvelope(get("/api/v1/destinations"), 404, "not_found");
    // The recording's path still exists for reading, so other methods on it are not allowed.
    expectEnvelope(send("PATCH", "/api/v1/transcriptions/" + syncMeetingId, {{"title", "x"}}), 405,
                   "method_not_allowed");
    expectEnvelope(sendRaw("DELETE", "/api/v1/transcriptions/" + syncMeetingId, ""), 405, "method_not_allowed");
    expectEnvelope(send("POST", "/api/v1/transcriptions/" + lectureId + "/transcribe", {{"force", false}}), 404,
                   "not_found");
    expectEnvelope(send("POST", "/api/v1/transcriptions", {{"url", "https://example.com/a.mp3"}, {"persist", true}}),
                   400, "bad_request");
    // Without the filter feature the parameter is ignored, as an older application would.
    EXPECT_EQ(get("/api/v1/transcriptions?transcribed=false").bodyJSON()["transcriptions"].size(), 5u);
    // Ungated reads stay.
    EXPECT_EQ(get("/api/v1/transcriptions/" + syncMeetingId + "/summaries").status, 200);
}

TEST_F(JobTest, NoFeaturesOrNoFeatureList) {
    start({{"PALAVOX_STANDIN_FEATURES", ""}});
    // An empty list reports an empty features array. The process is then stopped and waited for,
    // so it can be started again with new settings.
    EXPECT_EQ(get("/api/v1/status").bodyJSON()["features"], json::array());
    process_->signal(SIGTERM);
    process_->waitForExit(5s);
    start({{"PALAVOX_STANDIN_FEATURES", "-"}});
    // With "-" the features field is left out, and gated endpoints such as prompts answer 404.
    EXPECT_FALSE(get("/api/v1/status").bodyJSON().contains("features"));
    expectEnvelope(get("/api/v1/prompts"), 404, "not_found");
}

}  // namespace
}  // namespace standintest
