// SPDX-License-Identifier: Apache-2.0
// The client library against the stand-in: every one of the 30 operations goes over the socket
// and its decoded result is checked against the demo library, as are the error mappings of the
// stand-in's refusals. When these disagree, one of the two sides speaks the API wrongly.

#include "StandinHarness.h"

#include "PalavoxAPIClient/APIClient.h"
#include "support/NamedCase.h"
#include "support/RunSync.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace PalavoxAPI {
// Failures read as their case and payload in test output.
void PrintTo(const ClientError& error, std::ostream* out) { *out << error.what(); }
}  // namespace PalavoxAPI

namespace standintest {
namespace {

using PalavoxAPI::ClientError;
using testsupport::runSync;

// The error an operation fails with; a test failure when it succeeds or throws anything else.
template <typename T>
ClientError failureOf(asio::awaitable<T> operation) {
    // runSync drives the coroutine to completion and rethrows whatever it threw. Only a
    // ClientError is the outcome the caller expects.
    try {
        runSync(std::move(operation));
    } catch (const ClientError& error) {
        return error;
    } catch (const std::exception& other) {
        // Any other exception, or success, is recorded as a test failure. A connectionFailed error
        // is still returned so the caller has a ClientError to compare.
        ADD_FAILURE() << "failed with something other than a ClientError: " << other.what();
        return ClientError::connectionFailed("not a ClientError");
    }
    ADD_FAILURE() << "the operation succeeded";
    return ClientError::connectionFailed("no failure");
}

// Copies the characters byte for byte, with no encoding step.
PalavoxAPI::Bytes bytesOf(const std::string& text) { return PalavoxAPI::Bytes(text.begin(), text.end()); }

// Only these two statuses count as unfinished. Any other status, such as "done" or "failed", ends
// polling.
bool unfinished(const std::string& status) { return status == "pending" || status == "running"; }

// Polls a job with `poll` until it leaves "pending" and "running"; every record seen, in order.
template <typename Record>
std::vector<Record> pollClientJob(const std::function<asio::awaitable<Record>()>& poll) {
    // Polls at least once, because of the do-while, and then every 10 ms. It stops after 10
    // seconds even if the job is still unfinished and returns what it saw. Callers check the last
    // status, so a stuck job fails that check instead of hanging.
    std::vector<Record> seen;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
        seen.push_back(runSync(poll()));
        if (!unfinished(seen.back().status)) break;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return seen;
}

template <typename Row>
std::vector<std::string> idsOf(const std::vector<Row>& rows) {
    // Collects the ids in row order so that a whole list can be compared in one expectation.
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    return ids;
}

// Fixed ids of the intelligence models that the server lists first and second. Selecting one by id
// makes it the active model in status.
const std::string gptId = "4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0001";
const std::string claudeId = "4D1E2F30-6A7B-4C8D-9E0F-1A2B3C4D0002";

class ClientTest : public StandinTest {
  protected:
    // Runs before every test, ahead of any socket traffic.
    void SetUp() override { PalavoxAPI::installSIGPIPEProtection(); }

    void startStandin(std::map<std::string, std::string> environment = {}) {
        // emplace does not overwrite an existing key, so a test's own job duration wins over the
        // default of 50. The client is built after start so that it uses the socket path of the
        // server just started.
        environment.emplace("PALAVOX_STANDIN_JOB_MS", "50");
        start(std::move(environment));
        client_.emplace(PalavoxAPI::UnixHTTPClient{socketPath_, 10.0});
    }

    // Valid only after startStandin has built the client; before that the optional is empty.
    PalavoxAPI::APIClient& client() { return *client_; }

    // Checks the accepted job, then polls it to its end; every record seen, in order.
    template <typename Record, typename Poll>
    std::vector<Record> acceptedJob(const PalavoxAPI::JobAccepted& accepted, const std::string& statusPath, Poll poll) {
        // Every accepted job starts as "pending" with a status URL made of the route's status path
        // plus the job id, for example "/api/v1/transcriptions/status/" followed by the id. poll
        // is a member function pointer, called on the client with that id.
        EXPECT_EQ(accepted.status, "pending");
        EXPECT_EQ(accepted.statusUrl, statusPath + accepted.jobId);
        auto seen = pollClientJob<Record>([&] { return (client().*poll)(accepted.jobId); });
        // Every polled record must belong to the job that was accepted.
        for (const auto& record : seen) EXPECT_EQ(record.jobId, accepted.jobId);
        return seen;
    }

    // The three wrappers only fix the record type, the status route and the poll method for each
    // job kind.
    std::vector<PalavoxAPI::JobStatus> transcriptionJob(const PalavoxAPI::JobAccepted& accepted) {
        return acceptedJob<PalavoxAPI::JobStatus>(accepted, "/api/v1/transcriptions/status/",
                                                  &PalavoxAPI::APIClient::jobStatus);
    }
    std::vector<PalavoxAPI::SummaryJobStatus> summaryJob(const PalavoxAPI::JobAccepted& accepted) {
        return acceptedJob<PalavoxAPI::SummaryJobStatus>(accepted, "/api/v1/summaries/status/",
                                                         &PalavoxAPI::APIClient::summaryJobStatus);
    }
    std::vector<PalavoxAPI::SendJobStatus> sendJob(const PalavoxAPI::JobAccepted& accepted) {
        return acceptedJob<PalavoxAPI::SendJobStatus>(accepted, "/api/v1/sends/status/",
                                                      &PalavoxAPI::APIClient::sendJobStatus);
    }

    // Optional so that the client can be built only after the server has started.
    std::optional<PalavoxAPI::APIClient> client_;
};

// Slots 1 to 3.
TEST_F(ClientTest, StatusAndVoiceModels) {
    startStandin();
    PalavoxAPI::Status status = runSync(client().status());
    EXPECT_EQ(status.status, "ok");
    EXPECT_EQ(status.version, "1.39");
    EXPECT_EQ(status.apiVersion, "v1");
    EXPECT_TRUE(status.ready);
    ASSERT_TRUE(status.activeVoiceModel);
    EXPECT_EQ(status.activeVoiceModel->id, "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(status.activeVoiceModel->name, "Parakeet TDT 0.6B v3");
    ASSERT_TRUE(status.activeIntelligenceModel);
    EXPECT_EQ(status.activeIntelligenceModel->id, gptId);
    EXPECT_EQ(status.activeIntelligenceModel->provider, "OpenAI");
    EXPECT_EQ(status.activeIntelligenceModel->displayName, "GPT-4.1 mini");
    EXPECT_EQ(status.features, (std::vector<std::string>{"url_transcription", "transcribe_existing", "summaries",
                                                         "sends", "prompts", "replacements", "rename", "deletes"}));
    // URL transcription is reported as supported because "url_transcription" is in the feature
    // list. require passes because "transcribe_existing" is listed too.
    EXPECT_TRUE(status.supportsURLTranscription());
    EXPECT_NO_THROW(status.require("transcribe_existing", "transcription filters"));

    auto models = runSync(client().models());
    EXPECT_EQ(idsOf(models), (std::vector<std::string>{"parakeet-tdt-0.6b-v3", "whisper-large-v3-turbo",
                                                       "whisper-small", "deepgram-nova-3"}));
    EXPECT_EQ(models[0].name, "Parakeet TDT 0.6B v3");
    EXPECT_EQ(models[0].provider, "NVIDIA");
    EXPECT_EQ(models[0].isActive, true);
    EXPECT_EQ(models[2].isDownloaded, false);
    EXPECT_EQ(models[3].isCloud, true);

    // Selecting a model changes the active model in status, and afterwards exactly one model
    // reports isActive.
    runSync(client().selectModel("whisper-large-v3-turbo"));
    EXPECT_EQ(runSync(client().status()).activeVoiceModel->id, "whisper-large-v3-turbo");
    for (const auto& model : runSync(client().models()))
        EXPECT_EQ(model.isActive, model.id == "whisper-large-v3-turbo");

    // A model that is not downloaded is refused with 409, and an unknown id with 404. The server's
    // message comes through unchanged.
    EXPECT_EQ(failureOf(client().selectModel("whisper-small")),
              ClientError::api(409, "Model \"Whisper Small\" is not downloaded yet; download it in Palavox first."));
    EXPECT_EQ(failureOf(client().selectModel("nope")), ClientError::api(404, "Unknown transcription model \"nope\""));
}

// Slots 4 and 5.
TEST_F(ClientTest, IntelligenceModels) {
    startStandin();
    auto models = runSync(client().aiModels());
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].id, gptId);
    EXPECT_EQ(models[0].provider, "OpenAI");
    EXPECT_EQ(models[0].name, "GPT-4.1 mini");
    EXPECT_EQ(models[0].isActive, true);
    EXPECT_EQ(models[0].modelId, "gpt-4.1-mini");
    EXPECT_EQ(models[0].isLocal, false);
    EXPECT_EQ(models[2].isLocal, true);
    EXPECT_EQ(models[2].isAvailable, false);

    // Selecting by configuration id makes it active in both status and the model list.
    runSync(client().selectAIModel(claudeId));
    auto status = runSync(client().status());
    EXPECT_EQ(status.activeIntelligenceModel->displayName, "Claude Sonnet");
    EXPECT_EQ(runSync(client().aiModels())[1].isActive, true);

    // A local model that is unavailable is refused with 409.
    EXPECT_EQ(failureOf(client().selectAIModel(unavailableLLMId)),
              ClientError::api(409, "LLM configuration \"Llama 3.2 (local)\" is not available right now."));
}

// Slots 6 and 30.
TEST_F(ClientTest, History) {
    startStandin();
    auto rows = runSync(client().transcriptions());
    // The five seeded recordings in the server's list order. The first has no duration and is not
    // yet transcribed.
    EXPECT_EQ(idsOf(rows), (std::vector<std::string>{podcastId, lectureId, interviewId, dictationId, syncMeetingId}));
    const auto& sync = rows[4];
    EXPECT_EQ(sync.name, "Weekly product sync");
    EXPECT_EQ(sync.date, "2025-05-12T09:30:00Z");
    EXPECT_EQ(sync.modified, "2025-05-12T10:05:12Z");
    EXPECT_EQ(sync.duration, 36500);
    EXPECT_EQ(sync.category, "meeting");
    EXPECT_EQ(sync.isTranscribed, true);
    EXPECT_EQ(rows[0].duration, std::nullopt);
    EXPECT_EQ(rows[0].isTranscribed, false);

    // true keeps only transcribed rows and false only untranscribed ones, each in the same order
    // as the full list.
    EXPECT_EQ(idsOf(runSync(client().transcriptions(true))),
              (std::vector<std::string>{interviewId, dictationId, syncMeetingId}));
    EXPECT_EQ(idsOf(runSync(client().transcriptions(false))), (std::vector<std::string>{podcastId, lectureId}));
}

// Slot 7.
TEST_F(ClientTest, Transcripts) {
    startStandin();
    PalavoxAPI::TranscriptionDetail detail = runSync(client().transcription(syncMeetingId));
    EXPECT_EQ(detail.id, syncMeetingId);
    EXPECT_EQ(detail.name, "Weekly product sync");
    EXPECT_EQ(detail.category, "meeting");
    EXPECT_EQ(detail.date, "2025-05-12T09:30:00Z");
    EXPECT_EQ(detail.modified, "2025-05-12T10:05:12Z");
    EXPECT_TRUE(detail.isTranscribed);
    EXPECT_EQ(detail.language, "en");
    EXPECT_EQ(detail.voiceModel, "Parakeet TDT 0.6B v3");
    EXPECT_EQ(detail.segmentCount, 6);
    ASSERT_EQ(detail.speakers.size(), 2u);
    EXPECT_EQ(detail.speakers[1].name, "Jonas Weber");
    ASSERT_EQ(detail.segments.size(), 6u);
    const auto& second = detail.segments[1];
    EXPECT_EQ(second.id, "5E600000-0000-4000-8000-000100000002");
    EXPECT_EQ(second.start, 5200.0);
    EXPECT_EQ(second.end, 11800.0);
    EXPECT_EQ(second.text, "The beta build went out on Friday and crash reports are down by half.");
    ASSERT_TRUE(second.speaker);
    EXPECT_EQ(second.speaker->id, "SPK-2");
    EXPECT_EQ(second.label, std::nullopt);
    EXPECT_EQ(detail.segments[4].label, "Decision");
    EXPECT_EQ(detail.segments[5].comment, "Follow up on Thursday");

    auto dictation = runSync(client().transcription(dictationId));
    EXPECT_TRUE(dictation.speakers.empty());
    EXPECT_FALSE(dictation.segments[0].speaker);

    // With no id, the server answers with a default recording, here the interview.
    EXPECT_EQ(runSync(client().transcription(std::nullopt)).id, interviewId);
    EXPECT_EQ(runSync(client().transcription(interviewId)).name, "Interview with Ana L\xC3\xB3pez");

    auto lecture = runSync(client().transcription(lectureId));
    EXPECT_FALSE(lecture.isTranscribed);
    EXPECT_EQ(lecture.segmentCount, 0);
    EXPECT_TRUE(lecture.segments.empty());

    // An id is one path segment, whatever it holds.
    EXPECT_EQ(failureOf(client().transcription("a/b c")), ClientError::api(404, "Transcription not found: a/b c"));
}

// Slots 8, 9 and 28.
TEST_F(ClientTest, Summaries) {
    startStandin();
    auto entries = runSync(client().summaries(syncMeetingId));
    EXPECT_EQ(idsOf(entries), (std::vector<std::string>{actionItemsSummaryId, meetingNotesSummaryId}));
    EXPECT_EQ(entries[0].createdAt, "2025-05-12T11:20:00Z");
    EXPECT_EQ(entries[0].promptTitle, "Action items");
    EXPECT_EQ(entries[0].model, "Claude Sonnet");
    // summary(id) returns the text of the first entry that summaries(id) lists.
    EXPECT_EQ(runSync(client().summary(syncMeetingId)), entries[0].text);
    EXPECT_NE(entries[0].text.find("subtitle timing drift"), std::string::npos);

    auto interview = runSync(client().summaries(interviewId));
    ASSERT_EQ(interview.size(), 1u);
    EXPECT_EQ(interview[0].promptTitle, std::nullopt);
    EXPECT_TRUE(runSync(client().summaries(lectureId)).empty());
    // A recording without summaries gives an empty list from summaries but a 404 from summary.
    EXPECT_EQ(failureOf(client().summary(lectureId)), ClientError::api(404, "No summary for this recording yet"));

    // Deleting removes the entry from the list, and deleting the same id again is a 404.
    runSync(client().deleteSummary(actionItemsSummaryId));
    EXPECT_EQ(idsOf(runSync(client().summaries(syncMeetingId))), std::vector<std::string>{meetingNotesSummaryId});
    EXPECT_EQ(failureOf(client().deleteSummary(actionItemsSummaryId)),
              ClientError::api(404, "Summary not found: " + actionItemsSummaryId));
}

// Slots 15 and 27.
TEST_F(ClientTest, RenameAndDelete) {
    startStandin();
    // Renaming returns the updated row. A slash in the title is kept as is, the other fields stay,
    // and modified changes.
    PalavoxAPI::TranscriptionSummaryRow row = runSync(client().renameTranscription(dictationId, "Errands / Friday"));
    EXPECT_EQ(row.id, dictationId);
    EXPECT_EQ(row.name, "Errands / Friday");
    EXPECT_EQ(row.category, "dictation");
    EXPECT_EQ(row.duration, 11400);
    EXPECT_EQ(row.isTranscribed, true);
    EXPECT_NE(row.modified, "2025-05-14T18:02:55Z");
    EXPECT_EQ(runSync(client().transcription(dictationId)).name, "Errands / Friday");
    // A title made only of whitespace is rejected with 400.
    EXPECT_EQ(failureOf(client().renameTranscription(dictationId, " ")),
              ClientError::api(400, "title must not be empty"));

    // After the delete, the list drops from 5 to 4 and the recording itself is a 404.
    runSync(client().deleteTranscription(syncMeetingId));
    EXPECT_EQ(runSync(client().transcriptions()).size(), 4u);
    EXPECT_EQ(failureOf(client().transcription(syncMeetingId)),
              ClientError::api(404, "Transcription not found: " + syncMeetingId));
    // Its summaries went with it.
    EXPECT_EQ(failureOf(client().deleteSummary(meetingNotesSummaryId)).status(), 404);
}

// Slots 10 and 12.
TEST_F(ClientTest, UploadJob) {
    startStandin();
    // Uploads 1234 bytes with no model and asks for the result to be kept.
    auto seen = transcriptionJob(
        runSync(client().startTranscription(bytesOf(std::string(1234, 'a')), "standup.m4a", std::nullopt, true)));
    const PalavoxAPI::JobStatus& done = seen.back();
    ASSERT_EQ(done.status, "done");
    EXPECT_EQ(done.progress, 1.0);
    EXPECT_EQ(done.stage, std::nullopt);
    EXPECT_EQ(done.sourceUrl, std::nullopt);
    EXPECT_EQ(done.error, std::nullopt);
    ASSERT_TRUE(done.segments);
    ASSERT_GE(done.segments->size(), 3u);
    // The segments must tile the audio: each starts where the previous one ended, beginning at 0.
    // The job text must equal the segment texts joined by single spaces and mention the upload's
    // file name.
    std::string joined;
    std::int64_t previousEnd = 0;
    for (const auto& segment : *done.segments) {
        EXPECT_EQ(segment.start, previousEnd);
        EXPECT_GT(segment.end, segment.start);
        EXPECT_TRUE(segment.speaker);
        previousEnd = segment.end;
        joined += (joined.empty() ? "" : " ") + segment.text;
    }
    EXPECT_EQ(done.text, joined);
    EXPECT_NE(joined.find("standup.m4a"), std::string::npos);

    // The kept upload is listed first, with category "import".
    auto newest = runSync(client().transcriptions())[0];
    EXPECT_EQ(newest.name, "standup.m4a");
    EXPECT_EQ(newest.category, "import");
    EXPECT_EQ(newest.isTranscribed, true);
    auto detail = runSync(client().transcription(newest.id));
    EXPECT_EQ(detail.segmentCount, static_cast<std::int64_t>(done.segments->size()));
    // The detail stores segment times as doubles and the job record as integers, so the first
    // start is compared after conversion.
    EXPECT_EQ(detail.segments[0].start, static_cast<double>((*done.segments)[0].start));

    // Another model, not kept; an empty model means the active one.
    auto notKept =
        transcriptionJob(runSync(client().startTranscription(bytesOf("abc"), "private.wav", "deepgram-nova-3", false)));
    EXPECT_EQ(notKept.back().status, "done");
    // An empty model string means the active model, and an empty file name becomes "Untitled
    // recording".
    auto emptyModel = transcriptionJob(runSync(client().startTranscription(bytesOf("abc"), "", std::string(), true)));
    EXPECT_EQ(emptyModel.back().status, "done");
    auto rows = runSync(client().transcriptions());
    // Five seeded rows plus the two kept uploads; the upload that was not kept adds no row.
    EXPECT_EQ(rows.size(), 7u);
    auto untitled =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.name == "Untitled recording"; });
    ASSERT_NE(untitled, rows.end());
    EXPECT_EQ(runSync(client().transcription(untitled->id)).voiceModel, "Parakeet TDT 0.6B v3");

    // An unknown model gives 404, and an empty upload gives 400.
    EXPECT_EQ(failureOf(client().startTranscription(bytesOf("abc"), "a.wav", "nope", true)),
              ClientError::api(404, "Unknown transcription model \"nope\""));
    EXPECT_EQ(failureOf(client().startTranscription(PalavoxAPI::Bytes{}, "a.wav", std::nullopt, true)),
              ClientError::api(400, "The uploaded file is empty"));
}

// Slot 10 streamed from disk: the stand-in sees the upload of the same bytes; a body cut off
// because the file changed length starts no job, and the stand-in goes on serving.
TEST_F(ClientTest, UploadFromDiskJob) {
    startStandin();
    // Writes the same 1234 bytes to disk so the streamed upload can be compared with the in-memory
    // one.
    const std::string path = folder_.path().string() + "/standup.m4a";
    std::ofstream(path, std::ios::binary) << std::string(1234, 'a');
    const auto file = PalavoxAPI::MediaFile::open(path);
    ASSERT_EQ(file->size(), 1234u);

    const auto fromDisk =
        transcriptionJob(runSync(client().startTranscription(file, "standup.m4a", std::nullopt, true)));
    const auto fromBytes = transcriptionJob(
        runSync(client().startTranscription(bytesOf(std::string(1234, 'a')), "standup.m4a", std::nullopt, true)));
    ASSERT_EQ(fromDisk.back().status, "done");
    // The same bytes, streamed from a file or sent from memory, must produce the same text and
    // number of segments.
    EXPECT_EQ(fromDisk.back().text, fromBytes.back().text);
    ASSERT_TRUE(fromDisk.back().segments && fromBytes.back().segments);
    EXPECT_EQ(fromDisk.back().segments->size(), fromBytes.back().segments->size());
    const auto rows = runSync(client().transcriptions());

    // Posts the file directly while announcing one byte fewer and one byte more than its real
    // size. postFile must throw FileReadError for both rather than send a body of the wrong
    // length.
    const PalavoxAPI::UnixHTTPClient http{socketPath_, 10.0};
    for (const std::uint64_t announced : {1233u, 1235u}) {
        try {
            runSync(http.postFile("/api/v1/transcriptions", {{"X-Palavox-Filename", "cut.m4a"}},
                                  {file->descriptor(), announced}));
            ADD_FAILURE() << "a file of another length must not be sent as " << announced << " bytes";
        } catch (const PalavoxAPI::FileReadError&) {}
    }
    // A job that a cut-off body had started would be done before this later one.
    const auto after = transcriptionJob(runSync(client().startTranscription(file, "after.m4a", std::nullopt, true)));
    // Exactly one row is added, by this later job, so neither cut-off body started a job.
    EXPECT_EQ(after.back().status, "done");
    const auto rowsAfter = runSync(client().transcriptions());
    ASSERT_EQ(rowsAfter.size(), rows.size() + 1) << "no job from a body cut off";
    EXPECT_TRUE(
        std::any_of(rowsAfter.begin(), rowsAfter.end(), [](const auto& row) { return row.name == "after.m4a"; }));
}

// Slot 11: a URL job downloads, then transcribes, and joins the history when it is kept.
TEST_F(ClientTest, URLJob) {
    // Paced by polls, the job shows both stages however slow the machine is.
    startStandin({{"PALAVOX_STANDIN_JOB_POLLS", "20"}});
    // The name in history is taken from the URL's last path part with %20 decoded, giving "episode
    // 43.mp3".
    const std::string url = "https://media.example.com/shows/episode%2043.mp3";
    auto seen = transcriptionJob(runSync(client().startTranscription(url, "whisper-large-v3-turbo", true)));
    ASSERT_EQ(seen.back().status, "done");
    std::vector<std::string> stages;
    for (const auto& record : seen) {
        EXPECT_EQ(record.sourceUrl, url);
        if (!record.stage) continue;
        ASSERT_TRUE(record.progress);
        EXPECT_GE(*record.progress, 0.0);
        EXPECT_LE(*record.progress, 1.0);
        // Consecutive records with the same stage are collapsed. The job must show exactly
        // "downloading" followed by "transcribing", with progress between 0 and 1 in both.
        if (stages.empty() || stages.back() != *record.stage) stages.push_back(*record.stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"downloading", "transcribing"}));

    auto newest = runSync(client().transcriptions())[0];
    EXPECT_EQ(newest.name, "episode 43.mp3");
    EXPECT_EQ(newest.category, "url");
    EXPECT_EQ(runSync(client().transcription(newest.id)).voiceModel, "Whisper Large v3 Turbo");

    auto notKept = transcriptionJob(
        runSync(client().startTranscription("https://media.example.com/other.mp3", std::nullopt, false)));
    EXPECT_EQ(notKept.back().status, "done");
    // Five seeded rows plus the one kept URL job; the job that was not kept adds nothing.
    EXPECT_EQ(runSync(client().transcriptions()).size(), 6u);

    // Only http and https URLs are accepted; other schemes are rejected with 400.
    EXPECT_EQ(failureOf(client().startTranscription("ftp://example.com/a.mp3", std::nullopt, true)),
              ClientError::api(400, "Only http and https URLs can be transcribed: ftp://example.com/a.mp3"));
}

// Slot 29.
TEST_F(ClientTest, ExistingRecordingJob) {
    // Paced by polls, the first job is still unfinished when the second start comes, on any machine.
    startStandin({{"PALAVOX_STANDIN_JOB_POLLS", "20"}});
    // The first start is accepted without a forced replace. The second start, while it runs, gets
    // a retry-later error rather than an API error.
    auto accepted = runSync(client().startExistingTranscription(lectureId, std::nullopt, false));
    // A second start while the first runs is to be retried later.
    EXPECT_EQ(failureOf(client().startExistingTranscription(lectureId, std::nullopt, true)),
              ClientError::retryLater("This recording is already being transcribed."));
    EXPECT_EQ(transcriptionJob(accepted).back().status, "done");
    auto lecture = runSync(client().transcription(lectureId));
    EXPECT_TRUE(lecture.isTranscribed);
    EXPECT_GE(lecture.segments.size(), 3u);
    EXPECT_EQ(lecture.segmentCount, static_cast<std::int64_t>(lecture.segments.size()));

    // A recording that is already transcribed is refused with 409 unless forced. A forced run with
    // another model replaces the voice model that the recording shows.
    EXPECT_EQ(failureOf(client().startExistingTranscription(syncMeetingId, std::nullopt, false)),
              ClientError::api(409, "This recording is already transcribed; force a new transcription to replace it."));
    auto forced =
        transcriptionJob(runSync(client().startExistingTranscription(syncMeetingId, "whisper-large-v3-turbo", true)));
    EXPECT_EQ(forced.back().status, "done");
    EXPECT_EQ(runSync(client().transcription(syncMeetingId)).voiceModel, "Whisper Large v3 Turbo");
}

// Slots 13 and 14.
TEST_F(ClientTest, SummaryJobs) {
    startStandin();
    // The requested language shows in the produced text as " in de:". The new summary is listed
    // first, making three with the two seeded ones.
    auto seen = summaryJob(runSync(client().startSummary(syncMeetingId, actionItemsPromptId, std::nullopt, "de")));
    const auto& done = seen.back();
    ASSERT_EQ(done.status, "done");
    EXPECT_EQ(done.transcriptionId, syncMeetingId);
    EXPECT_EQ(done.promptTitle, "Action items");
    EXPECT_EQ(done.model, "GPT-4.1 mini");
    ASSERT_TRUE(done.summaryId && done.text && done.createdAt);
    EXPECT_NE(done.text->find(" in de:"), std::string::npos);
    EXPECT_EQ(done.error, std::nullopt);
    auto entries = runSync(client().summaries(syncMeetingId));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, *done.summaryId);
    EXPECT_EQ(runSync(client().summary(syncMeetingId)), *done.text);

    auto customDone =
        summaryJob(runSync(client().startSummary(interviewId, std::nullopt, "Three bullet points.", std::nullopt)));
    EXPECT_EQ(customDone.back().status, "done");
    EXPECT_EQ(customDone.back().promptTitle, std::nullopt);

    auto plainDone = summaryJob(runSync(client().startSummary(interviewId, std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ(plainDone.back().promptTitle, "Meeting notes");

    // A recording with no transcript cannot be summarised and gives 409.
    EXPECT_EQ(failureOf(client().startSummary(lectureId, std::nullopt, std::nullopt, std::nullopt)),
              ClientError::api(409, "This recording has no transcript to summarise yet."));
}

// Slots 16 to 18.
TEST_F(ClientTest, DestinationsAndSendJobs) {
    // Paced by polls, the first send is still unfinished when the second start comes.
    startStandin({{"PALAVOX_STANDIN_JOB_POLLS", "20"}});
    // Four destinations; detail is optional and unset for the last one.
    auto destinations = runSync(client().destinations());
    ASSERT_EQ(destinations.size(), 4u);
    EXPECT_EQ(destinations[0].id, teamWebhookId);
    EXPECT_EQ(destinations[0].kind, "webhook");
    EXPECT_EQ(destinations[0].name, "Team webhook");
    EXPECT_EQ(destinations[0].detail, "hooks.example.com");
    EXPECT_EQ(destinations[2].detail, "/Apps/Palavox");
    EXPECT_EQ(destinations[3].detail, std::nullopt);

    // A second send of the same recording to the same destination, while the first still runs, is
    // refused with retry-later naming the destination.
    auto accepted = runSync(client().startSend(syncMeetingId, teamWebhookId));
    EXPECT_EQ(failureOf(client().startSend(syncMeetingId, teamWebhookId)),
              ClientError::retryLater("This recording is already being sent to Team webhook."));
    auto seen = sendJob(accepted);
    // Starting below any valid value lets the first record pass. Send progress must never go down
    // and ends at 100, an integer percentage unlike the 0-to-1 fraction of transcription jobs.
    std::int64_t last = -1;
    for (const auto& record : seen) {
        EXPECT_EQ(record.transcriptionId, syncMeetingId);
        EXPECT_EQ(record.destination, teamWebhookId);
        ASSERT_TRUE(record.progress);
        EXPECT_GE(*record.progress, last);
        last = *record.progress;
    }
    EXPECT_EQ(seen.back().status, "done");
    EXPECT_EQ(last, 100);

    EXPECT_EQ(failureOf(client().startSend(syncMeetingId, "nope")),
              ClientError::api(404, "Destination not found: nope"));
}

// Slots 19 to 22.
TEST_F(ClientTest, Prompts) {
    startStandin();
    // A missing scope and an empty scope both list all five prompts: two dictation and three
    // summarization.
    EXPECT_EQ(runSync(client().prompts(std::nullopt)).size(), 5u);
    EXPECT_EQ(runSync(client().prompts(std::string())).size(), 5u);
    auto dictation = runSync(client().prompts("dictation"));
    ASSERT_EQ(dictation.size(), 2u);
    for (const auto& prompt : dictation) EXPECT_EQ(prompt.scope, "dictation");
    auto summarization = runSync(client().prompts("summarization"));
    ASSERT_EQ(summarization.size(), 3u);
    EXPECT_EQ(summarization[0].id, meetingNotesPromptId);
    EXPECT_EQ(summarization[0].title, "Meeting notes");
    EXPECT_TRUE(summarization[0].isBuiltIn);
    EXPECT_EQ(summarization[0].icon, "list.bullet.rectangle");
    EXPECT_EQ(summarization[0].iconColor, "blue");
    EXPECT_EQ(summarization[2].icon, std::nullopt);
    EXPECT_EQ(failureOf(client().prompts("email")), ClientError::api(400, "scope must be summarization or dictation"));

    // A created prompt gets a fresh non-empty id, is not built in, and keeps a slash in its title
    // as is.
    PalavoxAPI::Prompt created =
        runSync(client().createPrompt("Haiku / short", "Summarise as a haiku.", "summarization"));
    EXPECT_FALSE(created.id.empty());
    EXPECT_EQ(created.title, "Haiku / short");
    EXPECT_EQ(created.body, "Summarise as a haiku.");
    EXPECT_EQ(created.scope, "summarization");
    EXPECT_FALSE(created.isBuiltIn);

    // A field passed as nullopt is left as it was, so passing both leaves the prompt unchanged.
    auto unchanged = runSync(client().updatePrompt(created.id, std::nullopt, std::nullopt));
    EXPECT_EQ(unchanged.title, created.title);
    EXPECT_EQ(unchanged.body, created.body);
    auto newBody = runSync(client().updatePrompt(created.id, std::nullopt, "Two lines only."));
    EXPECT_EQ(newBody.title, "Haiku / short");
    EXPECT_EQ(newBody.body, "Two lines only.");
    EXPECT_EQ(runSync(client().updatePrompt(created.id, "Renamed", std::nullopt)).title, "Renamed");

    // Deleting brings the count back to five, and deleting again is a 404.
    runSync(client().deletePrompt(created.id));
    EXPECT_EQ(runSync(client().prompts(std::nullopt)).size(), 5u);
    EXPECT_EQ(failureOf(client().deletePrompt(created.id)), ClientError::api(404, "Prompt not found: " + created.id));

    // Built-in prompts can be neither changed nor deleted (403), and an unknown scope is a 400.
    EXPECT_EQ(failureOf(client().updatePrompt(meetingNotesPromptId, "x", std::nullopt)),
              ClientError::api(403, "Built-in prompts cannot be changed"));
    EXPECT_EQ(failureOf(client().deletePrompt(meetingNotesPromptId)),
              ClientError::api(403, "Built-in prompts cannot be deleted"));
    EXPECT_EQ(failureOf(client().createPrompt("x", "y", "email")),
              ClientError::api(400, "scope must be summarization or dictation"));
}

// Slots 23 to 26.
TEST_F(ClientTest, Replacements) {
    startStandin();
    PalavoxAPI::ReplacementList list = runSync(client().replacements());
    EXPECT_FALSE(list.caseSensitive);
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_EQ(list.items[2].id, tehReplacementId);
    EXPECT_EQ(list.items[2].original, "teh");
    EXPECT_EQ(list.items[2].replacement, "the");

    // Different only in case: a duplicate while matching ignores case.
    EXPECT_EQ(failureOf(client().addReplacement("TEH", "THE")),
              ClientError::api(409, "A replacement for \"teh\" already exists."));
    // The call returns the new setting. Once matching is case-sensitive, the same pair that was
    // refused as a duplicate is accepted.
    EXPECT_TRUE(runSync(client().setReplacementsCaseSensitive(true)));
    PalavoxAPI::Replacement added = runSync(client().addReplacement("TEH", "THE"));
    EXPECT_FALSE(added.id.empty());
    EXPECT_EQ(added.original, "TEH");
    EXPECT_EQ(added.replacement, "THE");
    list = runSync(client().replacements());
    EXPECT_TRUE(list.caseSensitive);
    EXPECT_EQ(list.items.size(), 4u);

    runSync(client().deleteReplacement(added.id));
    EXPECT_EQ(runSync(client().replacements()).items.size(), 3u);
    EXPECT_EQ(failureOf(client().deleteReplacement(added.id)),
              ClientError::api(404, "Replacement not found: " + added.id));
    // Switching back returns false, and the list reports it.
    EXPECT_FALSE(runSync(client().setReplacementsCaseSensitive(false)));
    EXPECT_FALSE(runSync(client().replacements()).caseSensitive);
}

// Unknown ids, through every operation that names one.
struct UnknownIdCase {
    // name labels the instance, call starts the operation on the client, and message is the
    // expected 404 text.
    const char* name;
    std::function<asio::awaitable<void>(PalavoxAPI::APIClient&)> call;
    std::string message;
};

// Turns any awaitable<T> into awaitable<void> so every operation fits the one std::function type.
// Operations that already return void are used directly.
template <typename T>
asio::awaitable<void> discarded(asio::awaitable<T> operation) {
    co_await std::move(operation);
}

// Adds parameters to the client fixture, so each case starts its own server.
class UnknownIdTest : public ClientTest, public ::testing::WithParamInterface<UnknownIdCase> {};

TEST_P(UnknownIdTest, IsAnAPIErrorWith404) {
    startStandin();
    EXPECT_EQ(failureOf(GetParam().call(client())), ClientError::api(404, GetParam().message));
}

using Client = PalavoxAPI::APIClient;
// Operations that address a recording by id report this message, including summary lists, summary
// starts, send starts and existing-recording starts.
const std::string notFound = "Transcription not found: nope";

INSTANTIATE_TEST_SUITE_P(
    Operations, UnknownIdTest,
    ::testing::Values(
        UnknownIdCase{"Transcription", [](Client& c) { return discarded(c.transcription("nope")); }, notFound},
        UnknownIdCase{"Summary", [](Client& c) { return discarded(c.summary("nope")); }, notFound},
        UnknownIdCase{"Summaries", [](Client& c) { return discarded(c.summaries("nope")); }, notFound},
        UnknownIdCase{"JobStatus", [](Client& c) { return discarded(c.jobStatus("nope")); }, "Job not found: nope"},
        UnknownIdCase{"SummaryJobStatus", [](Client& c) { return discarded(c.summaryJobStatus("nope")); },
                      "Job not found: nope"},
        UnknownIdCase{"SendJobStatus", [](Client& c) { return discarded(c.sendJobStatus("nope")); },
                      "Job not found: nope"},
        UnknownIdCase{"Rename", [](Client& c) { return discarded(c.renameTranscription("nope", "x")); }, notFound},
        UnknownIdCase{"DeleteTranscription", [](Client& c) { return c.deleteTranscription("nope"); }, notFound},
        UnknownIdCase{"DeleteSummary", [](Client& c) { return c.deleteSummary("nope"); }, "Summary not found: nope"},
        UnknownIdCase{
            "StartSummary",
            [](Client& c) { return discarded(c.startSummary("nope", std::nullopt, std::nullopt, std::nullopt)); },
            notFound},
        UnknownIdCase{"StartSend", [](Client& c) { return discarded(c.startSend("nope", teamWebhookId)); }, notFound},
        UnknownIdCase{"StartExisting",
                      [](Client& c) { return discarded(c.startExistingTranscription("nope", std::nullopt, false)); },
                      notFound},
        UnknownIdCase{"UpdatePrompt", [](Client& c) { return discarded(c.updatePrompt("nope", "x", std::nullopt)); },
                      "Prompt not found: nope"},
        UnknownIdCase{"DeletePrompt", [](Client& c) { return c.deletePrompt("nope"); }, "Prompt not found: nope"},
        UnknownIdCase{"DeleteReplacement", [](Client& c) { return c.deleteReplacement("nope"); },
                      "Replacement not found: nope"},
        UnknownIdCase{"SelectAIModel", [](Client& c) { return c.selectAIModel("nope"); },
                      "Unknown LLM configuration \"nope\""}),
    testsupport::caseName);

// A busy application: every job start is refused with the code; the client asks to retry later
// for exactly the four retry codes.
struct BusyCase {
    // code is handed to the server through its environment, and expected builds the ClientError
    // that the message should produce.
    const char* code;
    std::function<ClientError(const std::string& message)> expected;
    std::string message;
};

class BusyTest : public ClientTest, public ::testing::WithParamInterface<BusyCase> {};

// All five job kinds are refused the same way, and the history still has its five seeded rows, so
// no refused start left a recording behind.
TEST_P(BusyTest, JobStartsFailAccordingToTheCode) {
    startStandin({{"PALAVOX_STANDIN_BUSY", GetParam().code}});
    const ClientError expected = GetParam().expected(GetParam().message);
    EXPECT_EQ(failureOf(client().startTranscription(bytesOf("abc"), "clip.wav", std::nullopt, true)), expected);
    EXPECT_EQ(failureOf(client().startTranscription("https://example.com/a.mp3", std::nullopt, true)), expected);
    EXPECT_EQ(failureOf(client().startExistingTranscription(lectureId, std::nullopt, false)), expected);
    EXPECT_EQ(failureOf(client().startSummary(syncMeetingId, std::nullopt, std::nullopt, std::nullopt)), expected);
    EXPECT_EQ(failureOf(client().startSend(syncMeetingId, teamWebhookId)), expected);
    EXPECT_EQ(runSync(client().transcriptions()).size(), 5u);
}

// Adapters that match the type of BusyCase::expected.
ClientError retryLater(const std::string& message) { return ClientError::retryLater(message); }
ClientError conflict(const std::string& message) { return ClientError::api(409, message); }

INSTANTIATE_TEST_SUITE_P(
    Codes, BusyTest,
    ::testing::Values(BusyCase{"busy", retryLater, "Palavox is busy; try again in a moment."},
                      BusyCase{"recording_active", retryLater,
                               "Palavox is recording; try again when the recording has stopped."},
                      BusyCase{"in_progress", retryLater, "Palavox is already working on a transcription."},
                      BusyCase{"already_sending", retryLater, "Palavox is already sending this recording."},
                      // Codes are compared exactly: another word is a plain API error.
                      BusyCase{"BUSY", conflict, "Palavox is busy; try again in a moment."}),
    [](const auto& testInfo) { return std::string(testInfo.param.code); });

TEST_F(ClientTest, NotReadyForTheFirstRequests) {
    // The first three requests are refused whatever they are. The fourth, a status request,
    // succeeds and reports ready.
    startStandin({{"PALAVOX_STANDIN_NOT_READY_REQUESTS", "3"}});
    EXPECT_EQ(failureOf(client().status()), ClientError::appNotReady());
    EXPECT_EQ(failureOf(client().deleteTranscription(syncMeetingId)), ClientError::appNotReady());
    EXPECT_EQ(failureOf(client().models()), ClientError::appNotReady());
    EXPECT_TRUE(runSync(client().status()).ready);
    // The refused delete changed nothing.
    EXPECT_EQ(runSync(client().transcription(syncMeetingId)).id, syncMeetingId);
}

TEST_F(ClientTest, NotReadyWhileStarting) {
    // 600000 ms is ten minutes, far longer than the test runs, so every request sees the not-ready
    // state.
    startStandin({{"PALAVOX_STANDIN_NOT_READY_MS", "600000"}});
    EXPECT_EQ(failureOf(client().status()), ClientError::appNotReady());
    EXPECT_EQ(failureOf(client().startSend(syncMeetingId, teamWebhookId)), ClientError::appNotReady());
}

TEST_F(ClientTest, MissingDownloader) {
    // A web page URL needs the downloader plug-in and fails with a dedicated error. A direct media
    // file URL is still accepted.
    startStandin({{"PALAVOX_STANDIN_NO_DOWNLOADER", "1"}});
    EXPECT_EQ(failureOf(client().startTranscription("https://video.example.com/watch?v=42", std::nullopt, true)),
              ClientError::downloaderUnavailable(
                  "Transcribing media from web pages needs the Media Grabber plug-in, which is not installed."));
    // A direct link to a media file needs no plug-in.
    EXPECT_EQ(runSync(client().startTranscription("https://example.com/talk.m4a", std::nullopt, false)).status,
              "pending");
}

TEST_F(ClientTest, AnOlderApplicationWithoutSomeFeatures) {
    // Restricting the feature list makes require throw for prompts, and the server then answers
    // the prompts route with a plain 404. Sends stay listed and are still served.
    startStandin({{"PALAVOX_STANDIN_FEATURES", "summaries,sends"}, {"PALAVOX_STANDIN_APP_VERSION", "1.30"}});
    auto status = runSync(client().status());
    EXPECT_EQ(status.version, "1.30");
    EXPECT_THROW(status.require("prompts", "prompts"), ClientError);
    EXPECT_EQ(failureOf(client().prompts(std::nullopt)), ClientError::api(404, "Not found: /api/v1/prompts"));
    EXPECT_EQ(runSync(client().destinations()).size(), 4u);
}

TEST_F(ClientTest, FailedJobsCarryTheirError) {
    // Each job kind ends as "failed" with its reason in error. A failed transcription carries no
    // segments.
    startStandin({{"PALAVOX_STANDIN_FAIL_JOBS", "transcription,summary,send"}});
    auto transcription =
        transcriptionJob(runSync(client().startTranscription(bytesOf("abc"), "broken.wav", std::nullopt, true)));
    EXPECT_EQ(transcription.back().status, "failed");
    EXPECT_EQ(transcription.back().error, "Transcription failed: the audio track could not be decoded.");
    EXPECT_EQ(transcription.back().segments, std::nullopt);

    auto summaryEnd =
        summaryJob(runSync(client().startSummary(syncMeetingId, std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ(summaryEnd.back().status, "failed");
    EXPECT_EQ(summaryEnd.back().error, "Summary failed: the language model did not respond.");

    auto sendEnd = sendJob(runSync(client().startSend(syncMeetingId, teamWebhookId)));
    EXPECT_EQ(sendEnd.back().status, "failed");
    EXPECT_EQ(sendEnd.back().error, "Send failed: the destination answered with HTTP 500.");
}

}  // namespace
}  // namespace standintest
