#pragma once
// Background jobs: transcriptions, summaries and sends. Each moves from "pending" through
// "running" (progress rising) to "done" or "failed" over the configured job time, on timers of
// the one io_context, and leaves its result in the store.

#include "StandinConfig.h"
#include "api/FakeContent.h"
#include "api/Store.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct TranscriptionJob {
    enum class Source { upload, url, existing };

    std::string id;
    std::string status = "pending";
    std::optional<std::string> stage;
    double progress = 0;
    std::optional<std::string> sourceUrl;
    std::optional<std::string> error;
    std::vector<TimedLine> lines;  // once done

    Source source = Source::upload;
    std::string name;         // file name, URL name or recording name
    std::uint64_t seed = 0;   // picks the transcript
    std::string voiceModel;   // display name of the model used
    bool persist = true;      // keep an upload or URL in the history
    std::string recordingId;  // the recording an existing-recording job works on

    nlohmann::json toJSON() const;
};

struct SummaryJob {
    std::string id;
    std::string status = "pending";
    std::string transcriptionId;
    std::optional<std::string> summaryId;
    std::optional<std::string> text;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    std::optional<std::string> createdAt;
    std::optional<std::string> error;

    std::string instruction;  // prompt title or custom prompt, for the fake summary
    std::optional<std::string> language;

    nlohmann::json toJSON() const;
};

struct SendJob {
    std::string id;
    std::string status = "pending";
    std::string transcriptionId;
    std::string destination;
    std::int64_t progress = 0;  // percent
    std::optional<std::string> error;

    nlohmann::json toJSON() const;
};

class JobBoard {
  public:
    JobBoard(asio::io_context& io, Store& store, const Config& config);

    // Each registers the job under a new id and sets it going; the returned record is the
    // job as accepted ("pending").
    const TranscriptionJob& start(TranscriptionJob job);
    const SummaryJob& start(SummaryJob job);
    const SendJob& start(SendJob job);

    const TranscriptionJob* transcription(const std::string& id) const;
    const SummaryJob* summary(const std::string& id) const;
    const SendJob* send(const std::string& id) const;

    // Whether an unfinished job already works on that recording (and destination).
    bool transcribing(const std::string& recordingId) const;
    bool summarising(const std::string& recordingId) const;
    bool sending(const std::string& recordingId, const std::string& destinationId) const;

  private:
    using Runner = asio::awaitable<void> (JobBoard::*)(std::string id);

    // Files the job under a new id and spawns `runner` on it.
    template <typename Job>
    const Job& registered(std::map<std::string, Job>& jobs, Job job, Runner runner);

    asio::awaitable<void> runTranscription(std::string id);
    asio::awaitable<void> runSummary(std::string id);
    asio::awaitable<void> runSend(std::string id);
    asio::awaitable<void> pause(double fractionOfJob);
    bool shouldFail(const char* kind) const;

    asio::io_context& io_;
    Store& store_;
    const Config& config_;
    std::map<std::string, TranscriptionJob> transcriptions_;
    std::map<std::string, SummaryJob> summaries_;
    std::map<std::string, SendJob> sends_;
};

}  // namespace standin
