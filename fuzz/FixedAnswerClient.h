#pragma once
// An APIClientProtocol that needs no application: every operation answers at once with a fixed
// record (echoing the caller's texts where a real reply would) or fails the same way every time,
// as the chosen behaviour says. Deterministic, so two runs over the same requests agree.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxVersion.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzzsupport {

class FixedAnswerClient final : public PalavoxAPI::APIClientProtocol {
public:
    enum class Behaviour {
        jobsDone,          // jobs are done at the first poll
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

    explicit FixedAnswerClient(Behaviour behaviour) : behaviour_(behaviour) {}

    // Counted from '0', so that hand-written inputs can name the behaviour: '0' jobsDone ... '<' otherError.
    static Behaviour behaviourFor(std::uint8_t selector) {
        const auto count = static_cast<std::uint8_t>(Behaviour::count);
        return static_cast<Behaviour>(static_cast<std::uint8_t>(selector - '0') % count);
    }

    asio::awaitable<PalavoxAPI::Status> status() override {
        failIfFailing();
        PalavoxAPI::Status status{"ok", std::string(palavoxVersion), "v1", true, PalavoxAPI::VoiceModelRef{"whisper-small", "Whisper"},
                                  std::nullopt, std::nullopt};
        if (behaviour_ != Behaviour::featuresMissing) {
            status.features = std::vector<std::string>{"url_transcription", "transcribe_existing", "summaries", "sends",
                                                       "prompts", "replacements", "rename", "deletes"};
        }
        co_return status;
    }
    asio::awaitable<std::vector<PalavoxAPI::VoiceModel>> models() override {
        failIfFailing();
        co_return std::vector<PalavoxAPI::VoiceModel>{{"whisper-small", "Whisper small", "local", true, true, false},
                                                      {"cloud/ü", "Cloud \"quoted\"", "cloud", false, std::nullopt, true}};
    }
    asio::awaitable<void> selectModel(std::string) override {
        failIfFailing();
        co_return;
    }
    asio::awaitable<std::vector<PalavoxAPI::IntelligenceModel>> aiModels() override {
        failIfFailing();
        co_return std::vector<PalavoxAPI::IntelligenceModel>{
            {"cfg-1", "openai", "GPT / 4", true, "gpt-4", false, true}};
    }
    asio::awaitable<void> selectAIModel(std::string) override {
        failIfFailing();
        co_return;
    }
    asio::awaitable<std::vector<PalavoxAPI::TranscriptionSummaryRow>> transcriptions() override {
        failIfFailing();
        co_return rows();
    }
    asio::awaitable<PalavoxAPI::TranscriptionDetail> transcription(std::optional<std::string> id) override {
        failIfFailing();
        PalavoxAPI::TranscriptionDetail detail{id.value_or("latest"), "Standup", "meeting", "2025-01-02", "2025-01-02",
                                               true, "en", "whisper", 2, {{"s1", "Ana"}}, {}};
        detail.segments = {{"a", 0, 1500.5, "Hello\nthere", PalavoxAPI::Speaker{"s1", "Ana"}, std::nullopt, std::nullopt},
                           {"b", 1500.5, 3.6e6, "caf\u00e9 / \u2028", std::nullopt, "label", std::nullopt}};
        co_return detail;
    }
    asio::awaitable<std::string> summary(std::string id) override {
        failIfFailing();
        co_return "Summary of " + id;
    }
    asio::awaitable<std::vector<PalavoxAPI::SummaryEntry>> summaries(std::string) override {
        failIfFailing();
        co_return std::vector<PalavoxAPI::SummaryEntry>{{"AbC1", "2025-01-01", "Recap", std::nullopt, "first"},
                                                        {"abd2", "2025-01-02", std::nullopt, "m", "second"}};
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startTranscription(PalavoxAPI::Bytes, std::string filename,
                                                                std::optional<std::string>, bool) override {
        failIfFailing();
        co_return accepted("file-" + filename);
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startTranscription(std::shared_ptr<const PalavoxAPI::MediaFile>,
                                                                std::string filename, std::optional<std::string>,
                                                                bool) override {
        failIfFailing();
        co_return accepted("file-" + filename);
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startTranscription(std::string url, std::optional<std::string>,
                                                                bool) override {
        failIfFailing();
        co_return accepted("url-" + url);
    }
    asio::awaitable<PalavoxAPI::JobStatus> jobStatus(std::string id) override {
        failIfFailing();
        PalavoxAPI::JobStatus job{id, jobWord(), "transcribing", 0.5, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt};
        if (job.status == "done") {
            job.text = "Hello there";
            job.segments = std::vector<PalavoxAPI::JobSegment>{{0, 1200, "Hello", "Ana"}, {1200, 2500, "there", std::nullopt}};
        }
        if (job.status == "failed") job.error = "The model crashed / sorry";
        co_return job;
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startSummary(std::string transcriptionId, std::optional<std::string>,
                                                          std::optional<std::string>,
                                                          std::optional<std::string>) override {
        failIfFailing();
        co_return accepted("summary-" + transcriptionId);
    }
    asio::awaitable<PalavoxAPI::SummaryJobStatus> summaryJobStatus(std::string id) override {
        failIfFailing();
        PalavoxAPI::SummaryJobStatus job{id, jobWord(), "t1", std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt};
        if (job.status == "done") job.text = "The summary.";
        co_return job;
    }
    asio::awaitable<PalavoxAPI::TranscriptionSummaryRow> renameTranscription(std::string id, std::string title) override {
        failIfFailing();
        co_return PalavoxAPI::TranscriptionSummaryRow{id, title, "2025-01-01", "2025-01-01", 1000, "import", true};
    }
    asio::awaitable<std::vector<PalavoxAPI::Destination>> destinations() override {
        failIfFailing();
        co_return std::vector<PalavoxAPI::Destination>{{"d1", "webhook", "Hook", "https://example.invalid/x"}};
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startSend(std::string transcriptionId, std::string) override {
        failIfFailing();
        co_return accepted("send-" + transcriptionId);
    }
    asio::awaitable<PalavoxAPI::SendJobStatus> sendJobStatus(std::string id) override {
        failIfFailing();
        co_return PalavoxAPI::SendJobStatus{id, jobWord(), "t1", "Hook", 100, std::nullopt};
    }
    asio::awaitable<std::vector<PalavoxAPI::Prompt>> prompts(std::optional<std::string> scope) override {
        failIfFailing();
        co_return std::vector<PalavoxAPI::Prompt>{
            {"p1", "Recap", "Summarise.", scope.value_or("summarization"), true, std::nullopt, std::nullopt}};
    }
    asio::awaitable<PalavoxAPI::Prompt> createPrompt(std::string title, std::string body, std::string scope) override {
        failIfFailing();
        co_return PalavoxAPI::Prompt{"p2", title, body, scope, false, std::nullopt, std::nullopt};
    }
    asio::awaitable<PalavoxAPI::Prompt> updatePrompt(std::string id, std::optional<std::string> title,
                                                     std::optional<std::string> body) override {
        failIfFailing();
        co_return PalavoxAPI::Prompt{id, title.value_or("Recap"), body.value_or("Summarise."), "summarization",
                                     false, "star", "#fff"};
    }
    asio::awaitable<void> deletePrompt(std::string) override {
        failIfFailing();
        co_return;
    }
    asio::awaitable<PalavoxAPI::ReplacementList> replacements() override {
        failIfFailing();
        co_return PalavoxAPI::ReplacementList{false, {{"r1", "teh", "the"}}};
    }
    asio::awaitable<PalavoxAPI::Replacement> addReplacement(std::string original, std::string replacement) override {
        failIfFailing();
        co_return PalavoxAPI::Replacement{"r2", original, replacement};
    }
    asio::awaitable<void> deleteReplacement(std::string) override {
        failIfFailing();
        co_return;
    }
    asio::awaitable<bool> setReplacementsCaseSensitive(bool enabled) override {
        failIfFailing();
        co_return enabled;
    }
    asio::awaitable<void> deleteTranscription(std::string) override {
        failIfFailing();
        co_return;
    }
    asio::awaitable<void> deleteSummary(std::string) override {
        failIfFailing();
        co_return;
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startExistingTranscription(std::string id, std::optional<std::string>,
                                                                        bool) override {
        failIfFailing();
        co_return accepted("existing-" + id);
    }
    asio::awaitable<std::vector<PalavoxAPI::TranscriptionSummaryRow>> transcriptions(bool) override {
        failIfFailing();
        co_return rows();
    }

private:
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

    std::string jobWord() {
        switch (behaviour_) {
            case Behaviour::jobsRunningFirst: return (polls_++ % 2 == 0) ? "running" : "done";
            case Behaviour::jobsFailed: return "failed";
            case Behaviour::jobsUnknownStatus: return "paused";
            default: return "done";
        }
    }

    static PalavoxAPI::JobAccepted accepted(std::string id) {
        return {id, "pending", "/api/v1/transcriptions/status/" + id};
    }

    static std::vector<PalavoxAPI::TranscriptionSummaryRow> rows() {
        return {{"t1", "Call", "2025-01-01", "2025-01-01", 61000, "import", true},
                {"t2", "Memo \u00fc", "2025-01-02", "2025-01-03", std::nullopt, "dictation", std::nullopt}};
    }

    Behaviour behaviour_;
    std::size_t polls_ = 0;
};

}  // namespace fuzzsupport
