// SPDX-License-Identifier: Apache-2.0
#pragma once
// Background jobs: transcriptions, summaries and sends. Each moves from "pending" through
// "running" (progress rising) to "done" or "failed" and leaves its result in the store. A job is a
// fixed series of steps; they are taken over the configured job time, on timers of the one
// io_context, or, when jobs are paced by polls, as the job's own status is polled, so a test sees
// every state it asks for however slow the machine is. Of the finished jobs of each kind only the
// most recent ones are remembered (Config::keptFinishedJobs); an older one is unknown, as if it had
// never been.

#include "StandinConfig.h"
#include "api/FakeContent.h"
#include "api/Store.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// How far a job has got through its series of steps.
struct JobPace {
    int stepsTaken = 0;
    std::uint64_t polls = 0;  // of its status, when polls pace it
};

// What every job has, whatever it works on.
struct JobState {
    std::string id;
    std::string status = "pending";
    std::optional<std::string> error;
    JobPace pace;
};

struct TranscriptionJob : JobState {
    enum class Source { upload, url, existing };

    std::optional<std::string> stage;
    double progress = 0;
    std::optional<std::string> sourceUrl;
    std::vector<TimedLine> lines;  // once done

    Source source = Source::upload;
    std::string name;         // file name, URL name or recording name
    std::uint64_t seed = 0;   // picks the transcript
    std::string voiceModel;   // display name of the model used
    bool persist = true;      // keep an upload or URL in the history
    std::string recordingId;  // the recording an existing-recording job works on

    nlohmann::json toJSON() const;
};

struct SummaryJob : JobState {
    std::string transcriptionId;
    std::optional<std::string> summaryId;
    std::optional<std::string> text;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    std::optional<std::string> createdAt;

    std::string instruction;  // prompt title or custom prompt, for the fake summary
    std::optional<std::string> language;

    nlohmann::json toJSON() const;
};

struct SendJob : JobState {
    std::string transcriptionId;
    std::string destination;
    std::int64_t progress = 0;  // percent

    nlohmann::json toJSON() const;
};

// The jobs of one kind: every unfinished one, and the most recently finished ones.
template <typename Job>
struct JobShelf {
    std::map<std::string, Job> jobs;
    std::deque<std::string> finished;  // ids, in the order the jobs ended
};

class JobBoard {
  public:
    JobBoard(asio::io_context& io, Store& store, const Config& config);

    // Each registers the job under a new id and sets it going; the returned record is the
    // job as accepted ("pending").
    const TranscriptionJob& start(TranscriptionJob job);
    const SummaryJob& start(SummaryJob job);
    const SendJob& start(SendJob job);

    // The job as one status poll finds it; with jobs paced by polls, the poll moves it on first.
    const TranscriptionJob* pollTranscription(const std::string& id);
    const SummaryJob* pollSummary(const std::string& id);
    const SendJob* pollSend(const std::string& id);

    // Whether an unfinished job already works on that recording (and destination).
    bool transcribing(const std::string& recordingId) const;
    bool summarising(const std::string& recordingId) const;
    bool sending(const std::string& recordingId, const std::string& destinationId) const;

  private:
    // Files the job under a new id and, unless polls pace it, sets its clock going.
    template <typename Job>
    const Job& registered(JobShelf<Job>& shelf, Job job);

    // Takes the job's steps on timers over the job time.
    template <typename Job>
    asio::awaitable<void> runOnClock(JobShelf<Job>& shelf, std::string id);
    // Counts one status poll of the job and takes the steps due by then.
    template <typename Job>
    const Job* polled(JobShelf<Job>& shelf, const std::string& id);
    template <typename Job>
    void takeStep(JobShelf<Job>& shelf, Job& job);
    // Files the job among the finished ones, forgetting the oldest beyond the bound.
    template <typename Job>
    void retire(JobShelf<Job>& shelf, const std::string& id);

    // Running step `number` of the job's series; after the last one, the job's end.
    void step(TranscriptionJob& job, int number);
    void step(SummaryJob& job, int number);
    void step(SendJob& job, int number);
    void finish(TranscriptionJob& job);
    void finish(SummaryJob& job);
    void finish(SendJob& job);

    asio::awaitable<void> pause(std::uint64_t ticks);
    bool shouldFail(const char* kind) const;

    asio::io_context& io_;
    Store& store_;
    const Config& config_;
    JobShelf<TranscriptionJob> transcriptions_;
    JobShelf<SummaryJob> summaries_;
    JobShelf<SendJob> sends_;
};

}  // namespace standin
