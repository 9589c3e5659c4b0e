#pragma once
// SPDX-License-Identifier: Apache-2.0
// The one loop that waits for a job of the application: a transcription, a summary or a send. The
// command line and the MCP server differ only in what they show while it runs and in how they
// report the end, so the loop takes a hook for the first and hands back the second.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/ContinuousClock.h"
#include "PalavoxAPIClient/JobState.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

namespace PalavoxAPI {

// How a job's status is read: APIClientProtocol::jobStatus, summaryJobStatus or sendJobStatus.
template <typename Job>
using JobStatusRead = asio::awaitable<Job> (APIClientProtocol::*)(std::string id);

// A job that no longer runs: its last status, and the text that reports it unless it ended "done".
template <typename Job>
struct JobEnd {
    Job job;
    std::optional<std::string> failure;
};

// Reads the job's status through `read` until it no longer runs, sleeping JobState::pollInterval on
// `timekeeper` between reads; `progress`, when set, sees every status read, the last one included.
// A failed job is reported by its error, or by `failedText` when it names none; any status neither
// running nor finished by JobState::unexpectedStatus. A failing read passes its error on at once
// (the job may still run in the application).
template <typename Job>
asio::awaitable<JobEnd<Job>> awaitJobEnd(APIClientProtocol& client, JobStatusRead<Job> read, std::string id,
                                         const Timekeeper& timekeeper, std::string_view failedText,
                                         const std::function<void(const Job&)>& progress = {}) {
    for (;;) {
        Job job = co_await (client.*read)(id);
        if (progress) progress(job);
        if (JobState::isRunning(job.status)) {
            co_await timekeeper.sleepFor(JobState::pollInterval);
            continue;
        }
        std::optional<std::string> failure;
        if (job.status == "failed") {
            failure = job.error.value_or(std::string(failedText));
        } else if (job.status != "done") {
            failure = JobState::unexpectedStatus(job.status);
        }
        co_return JobEnd<Job>{std::move(job), std::move(failure)};
    }
}

}  // namespace PalavoxAPI
