// SPDX-License-Identifier: Apache-2.0
#pragma once
// The scripted client of the tests, set up to need no application: every operation answers at
// once with a fixed record (echoing the caller's texts where a real reply would) or fails the same
// way every time, as the chosen behaviour says. Deterministic, so two runs over the same requests
// agree.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxVersion.h"
#include "support/ScriptedAPIClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzzsupport {

// Derives from testsupport::ScriptedAPIClient and fills every script in its constructor, so a test
// needs no setup beyond choosing a Behaviour. What each operation returns then depends only on
// behaviour_ and, for job polls, on polls_.
class FixedAnswerClient final : public testsupport::ScriptedAPIClient {
  public:
    // The error behaviours make every answered operation throw before its reply is built. The
    // three job behaviours only change the status word that job polls report, and featuresMissing
    // only changes the status record. count must stay last, because behaviourFor uses it as the
    // number of behaviours.
    enum class Behaviour {
        jobsDone,          // jobs are done at the first poll
        // The alternation runs on polls_, which all three job-poll operations share, so
        // interleaved polls of different jobs advance one common sequence.
        jobsRunningFirst,  // each job poll alternates "running" and "done"
        jobsFailed,
        jobsUnknownStatus,
        featuresMissing,  // the status has no feature list
        connectionFailed,
        apiError,
        socketPathTooLong,
        downloaderUnavailable,
        unsupportedByApp,
        retryLater,
        appNotReady,
        otherError,  // an exception that is no ClientError
        count
    };

    // Answers are installed before the object is handed out, so the first call already finds every
    // script answered.
    explicit FixedAnswerClient(Behaviour behaviour) : behaviour_(behaviour) { answerEveryOperation(); }

    // Counted from '0', so that hand-written inputs can name the behaviour: '0' jobsDone ... '<' otherError.
    static Behaviour behaviourFor(std::uint8_t selector) {
        // count is 13 here, and the subtraction wraps in std::uint8_t, so every selector byte maps
        // to some behaviour. For example '0' (48) gives 0, jobsDone, and '<' (60) gives 12,
        // otherError. A byte of 0 wraps to 208, and 208 % 13 is 0, so it also gives jobsDone.
        const auto count = static_cast<std::uint8_t>(Behaviour::count);
        return static_cast<Behaviour>(static_cast<std::uint8_t>(selector - '0') % count);
    }

  private:
    using Text = std::string;
    using OptText = std::optional<std::string>;

    // Every call fails as the behaviour says, or else gets what `reply` gives.
    template <typename R, typename... Args, typename Reply>
    void answer(testsupport::Script<R, Args...>& script, Reply reply) {
        // The lambda keeps a copy of reply and calls failIfFailing first. A failing behaviour
        // therefore throws before the reply is computed. Otherwise the reply receives exactly the
        // arguments the caller passed.
        script.alwaysDo([this, reply](const Args&... args) -> R {
            failIfFailing();
            return reply(args...);
        });
    }

    // An operation given no answer of its own below gets an empty record, so a new operation
    // needs nothing here to be answered.
    template <typename R, typename... Args>
    void answerEmpty(testsupport::Script<R, Args...>& script) {
        // R() is a value-initialised record: empty strings, empty vectors and empty optionals.
        answer(script, [](const Args&...) { return R(); });
    }

    void answerEveryOperation() {
        // Runs first so that the specific answers given afterwards are the ones that hold, as the
        // comment above says. A script left out of that list keeps its empty answer.
        forEachScript([this](auto& script) { answerEmpty(script); });
        answer(on.status, [this] {
            PalavoxAPI::Status status{"ok",
                                      std::string(palavoxVersion),
                                      "v1",
                                      true,
                                      PalavoxAPI::VoiceModelRef{"whisper-small", "Whisper"},
                                      std::nullopt,
                                      std::nullopt};
            // With featuresMissing, features stays std::nullopt rather than an empty list.
            if (behaviour_ != Behaviour::featuresMissing) {
                status.features =
                    std::vector<std::string>{"url_transcription", "transcribe_existing", "summaries", "sends",
                                             "prompts",           "replacements",        "rename",    "deletes"};
            }
            return status;
        });
        // The second model mixes a non-ASCII id, quotes in its name and an empty optional field,
        // so that printers and JSON writers meet escaping.
        answer(on.models, [] {
            return std::vector<PalavoxAPI::VoiceModel>{
                {"whisper-small", "Whisper small", "local", true, true, false},
                {"cloud/ü", "Cloud \"quoted\"", "cloud", false, std::nullopt, true}};
        });
        answer(on.selectModel, [](const Text&) {});
        answer(on.aiModels, [] {
            return std::vector<PalavoxAPI::IntelligenceModel>{
                {"cfg-1", "openai", "GPT / 4", true, "gpt-4", false, true}};
        });
        answer(on.selectAIModel, [](const Text&) {});
        answer(on.transcriptions, [] { return rows(); });
        // Without an id, the detail's id is "latest". The segment texts carry a newline, a slash,
        // non-ASCII letters and U+2028. The second segment has no speaker but has a label, and its
        // end is 3.6e6.
        answer(on.transcription, [](const OptText& id) {
            PalavoxAPI::TranscriptionDetail detail{
                id.value_or("latest"), "Standup", "meeting", "2025-01-02", "2025-01-02", true, "en", "whisper", 2,
                {{"s1", "Ana"}},       {}};
            detail.segments = {
                {"a", 0, 1500.5, "Hello\nthere", PalavoxAPI::Speaker{"s1", "Ana"}, std::nullopt, std::nullopt},
                {"b", 1500.5, 3.6e6, "caf\u00e9 / \u2028", std::nullopt, "label", std::nullopt}};
            return detail;
        });
        answer(on.summary, [](const Text& id) { return "Summary of " + id; });
        answer(on.summaries, [](const Text&) {
            return std::vector<PalavoxAPI::SummaryEntry>{{"AbC1", "2025-01-01", "Recap", std::nullopt, "first"},
                                                         {"abd2", "2025-01-02", std::nullopt, "m", "second"}};
        });
        // One lambda serves both file-based starts. The accepted id is "file-" plus the caller's
        // filename, so output can be traced back to the request.
        const auto fromFile = [](const PalavoxAPI::Bytes&, const Text& filename, const OptText&, bool) {
            return accepted("file-" + filename);
        };
        answer(on.startTranscriptionFile, fromFile);
        answer(on.startTranscriptionFromDisk, fromFile);
        answer(on.startTranscriptionURL, [](const Text& url, const OptText&, bool) { return accepted("url-" + url); });
        // jobWord runs once per poll. A "done" job gets text and two segments, and a "failed" job
        // gets an error. "running" and the unknown word "paused" carry neither, so a caller must
        // cope with both being empty.
        answer(on.jobStatus, [this](const Text& id) {
            PalavoxAPI::JobStatus job{id,           jobWord(),    "transcribing", 0.5,
                                      std::nullopt, std::nullopt, std::nullopt,   std::nullopt};
            if (job.status == "done") {
                job.text = "Hello there";
                job.segments =
                    std::vector<PalavoxAPI::JobSegment>{{0, 1200, "Hello", "Ana"}, {1200, 2500, "there", std::nullopt}};
            }
            if (job.status == "failed") job.error = "The model crashed / sorry";
            return job;
        });
        answer(on.startSummary, [](const Text& transcriptionId, const OptText&, const OptText&, const OptText&) {
            return accepted("summary-" + transcriptionId);
        });
        // This summary poll also calls jobWord, so it advances the same polls_ counter as
        // transcription and send polls.
        answer(on.summaryJobStatus, [this](const Text& id) {
            PalavoxAPI::SummaryJobStatus job{id,           jobWord(),    "t1",         std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt};
            if (job.status == "done") job.text = "The summary.";
            return job;
        });
        answer(on.renameTranscription, [](const Text& id, const Text& title) {
            return PalavoxAPI::TranscriptionSummaryRow{id, title, "2025-01-01", "2025-01-01", 1000, "import", true};
        });
        answer(on.destinations, [] {
            return std::vector<PalavoxAPI::Destination>{{"d1", "webhook", "Hook", "https://example.invalid/x"}};
        });
        answer(on.startSend,
               [](const Text& transcriptionId, const Text&) { return accepted("send-" + transcriptionId); });
        // This send poll also calls jobWord and so advances the shared polls_ counter.
        answer(on.sendJobStatus, [this](const Text& id) {
            return PalavoxAPI::SendJobStatus{id, jobWord(), "t1", "Hook", 100, std::nullopt};
        });
        answer(on.prompts, [](const OptText& scope) {
            return std::vector<PalavoxAPI::Prompt>{
                {"p1", "Recap", "Summarise.", scope.value_or("summarization"), true, std::nullopt, std::nullopt}};
        });
        answer(on.createPrompt, [](const Text& title, const Text& body, const Text& scope) {
            return PalavoxAPI::Prompt{"p2", title, body, scope, false, std::nullopt, std::nullopt};
        });
        answer(on.updatePrompt, [](const Text& id, const OptText& title, const OptText& body) {
            return PalavoxAPI::Prompt{
                id, title.value_or("Recap"), body.value_or("Summarise."), "summarization", false, "star", "#fff"};
        });
        answer(on.deletePrompt, [](const Text&) {});
        answer(on.replacements, [] { return PalavoxAPI::ReplacementList{false, {{"r1", "teh", "the"}}}; });
        answer(on.addReplacement, [](const Text& original, const Text& replacement) {
            return PalavoxAPI::Replacement{"r2", original, replacement};
        });
        answer(on.deleteReplacement, [](const Text&) {});
        // Echoes the requested setting back, as if the application had accepted it.
        answer(on.setReplacementsCaseSensitive, [](bool enabled) { return enabled; });
        answer(on.deleteTranscription, [](const Text&) {});
        answer(on.deleteSummary, [](const Text&) {});
        answer(on.startExistingTranscription,
               [](const Text& id, const OptText&, bool) { return accepted("existing-" + id); });
        answer(on.transcriptionsFiltered, [](bool) { return rows(); });
    }

    // Called at the start of every answer. The job and features behaviours reach default and
    // return, so only the behaviours listed here fail. otherError throws a std::runtime_error, to
    // test handling of exceptions that are not a ClientError.
    void failIfFailing() const {
        using PalavoxAPI::ClientError;
        switch (behaviour_) {
            case Behaviour::connectionFailed: throw ClientError::connectionFailed("disconnected");
            case Behaviour::apiError: throw ClientError::api(404, "Transcription not found");
            case Behaviour::socketPathTooLong: throw ClientError::socketPathTooLong("/very/long/path");
            case Behaviour::downloaderUnavailable: throw ClientError::downloaderUnavailable("Media Grabber missing");
            case Behaviour::unsupportedByApp: throw ClientError::unsupportedByApp("Update Palavox.");
            case Behaviour::retryLater: throw ClientError::retryLater("Busy.");
            case Behaviour::appNotReady: throw ClientError::appNotReady();
            case Behaviour::otherError: throw std::runtime_error("something else went wrong");
            default: return;
        }
    }

    // With jobsRunningFirst, polls_ 0 gives "running", 1 gives "done", 2 gives "running" again,
    // and so on. The method is not const because it advances polls_ on every call under that
    // behaviour.
    std::string jobWord() {
        switch (behaviour_) {
            case Behaviour::jobsRunningFirst: return (polls_++ % 2 == 0) ? "running" : "done";
            case Behaviour::jobsFailed: return "failed";
            case Behaviour::jobsUnknownStatus: return "paused";
            default: return "done";
        }
    }

    // The status path is built from the id. For example, accepted("url-x") gives
    // "/api/v1/transcriptions/status/url-x" with status "pending".
    static PalavoxAPI::JobAccepted accepted(std::string id) {
        return {id, "pending", "/api/v1/transcriptions/status/" + id};
    }

    // The second row has a non-ASCII title and two empty optional fields, which exercises missing
    // values in listings. Both on.transcriptions and on.transcriptionsFiltered return these rows,
    // whatever flag they receive.
    static std::vector<PalavoxAPI::TranscriptionSummaryRow> rows() {
        return {{"t1", "Call", "2025-01-01", "2025-01-01", 61000, "import", true},
                {"t2", "Memo \u00fc", "2025-01-02", "2025-01-03", std::nullopt, "dictation", std::nullopt}};
    }

    Behaviour behaviour_;
    // Starts at 0 and is only advanced by jobWord under jobsRunningFirst, so every other behaviour
    // keeps it at 0.
    std::size_t polls_ = 0;
};

}  // namespace fuzzsupport
