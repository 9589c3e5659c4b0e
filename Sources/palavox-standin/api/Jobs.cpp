// SPDX-License-Identifier: Apache-2.0
#include "api/Jobs.h"

#include "support/Ids.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace standin {

namespace {

// A job's length in ticks, whether they are measured on the clock or in status polls: whole
// numbers, so a poll lands on a step exactly rather than just before it.
constexpr std::uint64_t jobTicks = 200;
// With 200 ticks in all, a job stays pending for the first 30 and runs over the remaining 170.
constexpr std::uint64_t pendingTicks = 30;  // before the job starts running
constexpr int runningSteps = 10;            // of a transcription or a send; a summary has one

// Choosing an overload by job type lets the shared templates ask each kind of job for its step
// count.
int runningStepsOf(const TranscriptionJob&) { return runningSteps; }
int runningStepsOf(const SummaryJob&) { return 1; }
int runningStepsOf(const SendJob&) { return runningSteps; }

// When step `step` of a job with `steps` running steps is taken; step `steps` ends the job.
std::uint64_t stepTick(int step, int steps) {
    // Integer arithmetic; with 10 steps, step 0 falls at tick 30, step 1 at 47 and step 10 at 200,
    // while a summary's single running step falls at 30 and its end at 200.
    return pendingTicks +
           static_cast<std::uint64_t>(step) * (jobTicks - pendingTicks) / static_cast<std::uint64_t>(steps);
}

bool unfinished(const std::string& status) { return status == "pending" || status == "running"; }

// Gives a pointer to the stored job, or nullptr when the id is not on the shelf.
template <typename Map>
auto* lookup(Map& jobs, const std::string& id) {
    auto it = jobs.find(id);
    return it == jobs.end() ? nullptr : &it->second;
}

}  // namespace

// The text and timed segments appear only once the job is done.
nlohmann::json TranscriptionJob::toJSON() const {
    nlohmann::json object{{"jobId", id}, {"status", status}, {"progress", progress}};
    if (stage) object["stage"] = *stage;
    if (sourceUrl) object["sourceUrl"] = *sourceUrl;
    if (error) object["error"] = *error;
    if (status == "done") {
        object["text"] = plainText(lines);
        auto segments = nlohmann::json::array();
        for (const auto& line : lines) {
            nlohmann::json segment{{"start", line.start}, {"end", line.end}, {"text", line.text}};
            if (line.speaker) segment["speaker"] = *line.speaker;
            segments.push_back(std::move(segment));
        }
        object["segments"] = std::move(segments);
    }
    return object;
}

nlohmann::json SummaryJob::toJSON() const {
    nlohmann::json object{{"jobId", id}, {"status", status}, {"transcriptionId", transcriptionId}};
    auto put = [&object](const char* key, const std::optional<std::string>& value) {
        if (value) object[key] = *value;
    };
    put("summaryId", summaryId);
    put("text", text);
    put("promptTitle", promptTitle);
    put("model", model);
    put("createdAt", createdAt);
    put("error", error);
    return object;
}

nlohmann::json SendJob::toJSON() const {
    nlohmann::json object{{"jobId", id},
                          {"status", status},
                          {"transcriptionId", transcriptionId},
                          {"destination", destination},
                          {"progress", progress}};
    if (error) object["error"] = *error;
    return object;
}

// Keeps references to the store and the config, which must outlive the board.
JobBoard::JobBoard(asio::io_context& io, Store& store, const Config& config)
    : io_(io), store_(store), config_(config) {}

template <typename Job>
const Job& JobBoard::registered(JobShelf<Job>& shelf, Job job) {
    // The board assigns the id, replacing any id the caller set.
    const std::string id = newUUID();
    job.id = id;
    auto& stored = shelf.jobs[id] = std::move(job);
    // With no poll count configured the job runs on a timer coroutine; otherwise it moves only
    // when polled() is called.
    if (config_.jobPolls == 0) asio::co_spawn(io_, runOnClock(shelf, id), asio::detached);
    return stored;
}

const TranscriptionJob& JobBoard::start(TranscriptionJob job) { return registered(transcriptions_, std::move(job)); }
const SummaryJob& JobBoard::start(SummaryJob job) { return registered(summaries_, std::move(job)); }
const SendJob& JobBoard::start(SendJob job) { return registered(sends_, std::move(job)); }

template <typename Job>
void JobBoard::takeStep(JobShelf<Job>& shelf, Job& job) {
    // Calls numbered 0 to steps-1 are running steps and call number `steps` ends the job, so a
    // transcription takes 11 calls in all.
    const int taken = job.pace.stepsTaken++;
    if (taken != runningStepsOf(job)) {
        step(job, taken);
        return;
    }
    finish(job);
    retire(shelf, job.id);
}

template <typename Job>
void JobBoard::retire(JobShelf<Job>& shelf, const std::string& id) {
    shelf.finished.push_back(id);
    // The job that has just ended stays whatever the bound: its caller still holds it.
    while (shelf.finished.size() > std::max<std::size_t>(config_.keptFinishedJobs, 1)) {
        shelf.jobs.erase(shelf.finished.front());
        shelf.finished.pop_front();
    }
}

template <typename Job>
asio::awaitable<void> JobBoard::runOnClock(JobShelf<Job>& shelf, std::string id) {
    // Only finished jobs are removed, and a map's other elements stay where they are as it changes.
    Job& job = *lookup(shelf.jobs, id);
    const int steps = runningStepsOf(job);
    std::uint64_t now = 0;
    while (job.pace.stepsTaken <= steps) {
        const std::uint64_t due = stepTick(job.pace.stepsTaken, steps);
        // Waits only for the ticks since the previous step, because `now` holds the tick already
        // reached.
        co_await pause(due - now);
        now = due;
        takeStep(shelf, job);
    }
}

template <typename Job>
const Job* JobBoard::polled(JobShelf<Job>& shelf, const std::string& id) {
    Job* job = lookup(shelf.jobs, id);
    // Unknown or retired ids give nullptr, and jobs driven by the clock are returned without being
    // advanced.
    if (!job || config_.jobPolls == 0) return job;
    // After n of the configured polls the job is n / jobPolls of the way through; a finished job
    // stays as it ended.
    job->pace.polls = std::min(job->pace.polls + 1, config_.jobPolls);
    const int steps = runningStepsOf(*job);
    // Takes every step whose tick falls within polls/jobPolls of the 200 ticks; with jobPolls 4,
    // the first poll allows ticks up to 50, taking steps at 30 and 47, and the fourth poll reaches
    // 200 and ends the job.
    while (job->pace.stepsTaken <= steps &&
           stepTick(job->pace.stepsTaken, steps) * config_.jobPolls <= job->pace.polls * jobTicks) {
        takeStep(shelf, *job);
    }
    return job;
}

const TranscriptionJob* JobBoard::pollTranscription(const std::string& id) { return polled(transcriptions_, id); }
const SummaryJob* JobBoard::pollSummary(const std::string& id) { return polled(summaries_, id); }
const SendJob* JobBoard::pollSend(const std::string& id) { return polled(sends_, id); }

// Only jobs on an existing recording count; uploads and URL jobs have no recording yet.
bool JobBoard::transcribing(const std::string& recordingId) const {
    return std::any_of(transcriptions_.jobs.begin(), transcriptions_.jobs.end(), [&](const auto& entry) {
        const auto& job = entry.second;
        return job.source == TranscriptionJob::Source::existing && job.recordingId == recordingId &&
               unfinished(job.status);
    });
}

bool JobBoard::summarising(const std::string& recordingId) const {
    return std::any_of(summaries_.jobs.begin(), summaries_.jobs.end(), [&](const auto& entry) {
        return entry.second.transcriptionId == recordingId && unfinished(entry.second.status);
    });
}

bool JobBoard::sending(const std::string& recordingId, const std::string& destinationId) const {
    return std::any_of(sends_.jobs.begin(), sends_.jobs.end(), [&](const auto& entry) {
        const auto& job = entry.second;
        return job.transcriptionId == recordingId && job.destination == destinationId && unfinished(job.status);
    });
}

bool JobBoard::shouldFail(const char* kind) const { return config_.failingJobKinds.count(kind) != 0; }

asio::awaitable<void> JobBoard::pause(std::uint64_t ticks) {
    // A job time of zero finishes a job before anyone can look at it.
    if (config_.jobDuration.count() == 0 || ticks == 0) co_return;
    asio::steady_timer timer(io_);
    // Scales the configured duration by the tick share; for example, 17 ticks of a 2 s job wait
    // 170 ms.
    const double share = static_cast<double>(ticks) / static_cast<double>(jobTicks);
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(config_.jobDuration * share));
    // as_tuple turns a timer error, such as cancellation, into a result instead of an exception;
    // the result is not used.
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

void JobBoard::step(TranscriptionJob& job, int number) {
    job.status = "running";
    if (job.source == TranscriptionJob::Source::url) {
        // A URL job first fetches its media, then transcribes it; each stage reports its own
        // fraction, and the download is seen to complete before transcribing starts.
        const int half = runningSteps / 2;
        job.stage = number < half ? "downloading" : "transcribing";
        job.progress =
            number < half ? static_cast<double>(number) / (half - 1) : static_cast<double>(number - half) / half;
    } else {
        // Gives 0 to 0.9 across the ten steps, reaching 1.0 only in finish().
        job.progress = static_cast<double>(number) / runningSteps;
    }
}

void JobBoard::finish(TranscriptionJob& job) {
    job.stage.reset();
    // The stage is cleared whatever the outcome, and a configured failure takes precedence over
    // every other result.
    if (shouldFail("transcription")) {
        job.status = "failed";
        job.error = "Transcription failed: the audio track could not be decoded.";
        return;
    }
    Recording* existing = nullptr;
    if (job.source == TranscriptionJob::Source::existing) {
        existing = store_.recording(job.recordingId);
        if (!existing) {
            job.status = "failed";
            job.error = "The recording was deleted before its transcription finished.";
            return;
        }
    }
    // The lines depend only on the job's name and seed, so the same job gives the same transcript.
    job.lines = fakeTranscript(job.name, job.seed);

    // An existing recording is overwritten in place; any other job adds a new recording only when
    // it asks to persist, and otherwise keeps its lines in the job alone.
    if (existing || job.persist) {
        Recording fresh;
        Recording& target = existing ? *existing : fresh;
        if (!existing) {
            fresh.id = newUUID();
            fresh.name = job.name.empty() ? "Untitled recording" : job.name;
            fresh.category = job.source == TranscriptionJob::Source::url ? "url" : "import";
            fresh.date = isoNow();
        }
        target.modified = isoNow();
        target.isTranscribed = true;
        target.language = "en";
        target.voiceModel = job.voiceModel;
        target.speakers.clear();
        target.segments.clear();
        for (const auto& line : job.lines) {
            Segment segment;
            segment.id = newUUID();
            segment.start = static_cast<double>(line.start);
            segment.end = static_cast<double>(line.end);
            segment.text = line.text;
            if (line.speaker) {
                auto known = std::find_if(target.speakers.begin(), target.speakers.end(),
                                          [&](const Speaker& s) { return s.name == *line.speaker; });
                if (known == target.speakers.end()) {
                    // Speaker ids are numbered SPK-1, SPK-2 and so on, in the order each name
                    // first appears.
                    target.speakers.push_back({"SPK-" + std::to_string(target.speakers.size() + 1), *line.speaker});
                    known = target.speakers.end() - 1;
                }
                segment.speaker = *known;
            }
            target.segments.push_back(std::move(segment));
        }
        // A recording that already has a duration keeps it.
        if (!target.durationMs && !job.lines.empty()) target.durationMs = job.lines.back().end;
        // The new recording is added to the store only after it has been filled.
        if (!existing) store_.recordings.push_back(std::move(fresh));
    }
    job.progress = 1.0;
    job.status = "done";
}

void JobBoard::step(SummaryJob& job, int) { job.status = "running"; }

void JobBoard::finish(SummaryJob& job) {
    // The configured failure is checked before the missing recording, so it takes precedence.
    Recording* recording = store_.recording(job.transcriptionId);
    if (shouldFail("summary")) {
        job.status = "failed";
        job.error = "Summary failed: the language model did not respond.";
        return;
    }
    if (!recording) {
        job.status = "failed";
        job.error = "The recording was deleted before its summary was written.";
        return;
    }
    // Positional fields in the order id, recording id, creation time, prompt title, model, text.
    Summary summary{newUUID(),       recording->id, isoNow(),
                    job.promptTitle, job.model,     fakeSummary(*recording, job.instruction, job.language)};
    job.summaryId = summary.id;
    job.text = summary.text;
    job.createdAt = summary.createdAt;
    store_.summaries.push_back(std::move(summary));
    job.status = "done";
}

void JobBoard::step(SendJob& job, int number) {
    job.status = "running";
    // Progress here is a whole percentage, 0 to 90 across the steps and 100 at the end, unlike a
    // transcription's fraction.
    job.progress = number * 100 / runningSteps;
}

void JobBoard::finish(SendJob& job) {
    if (shouldFail("send")) {
        job.status = "failed";
        job.error = "Send failed: the destination answered with HTTP 500.";
        return;
    }
    // Either one having been deleted since the job started fails the send.
    if (!store_.recording(job.transcriptionId) || !store_.destination(job.destination)) {
        job.status = "failed";
        job.error = "The recording or the destination was deleted before the send finished.";
        return;
    }
    job.progress = 100;
    job.status = "done";
}

}  // namespace standin
