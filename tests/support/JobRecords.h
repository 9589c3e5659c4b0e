// SPDX-License-Identifier: Apache-2.0
#pragma once
// Job status records as a scripted application returns them: job "job-1", summary job "sum-1" and
// send job "send-1" of recording "rec-1" to destination "dest-1".

#include "PalavoxAPIClient/APIModels.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace testsupport::jobrecords {

// Every record built here carries the job id "job-1"; stage and progress stay empty unless a test
// passes them, so a plain job("running") has neither.
inline PalavoxAPI::JobStatus job(std::string status, std::optional<std::string> stage = std::nullopt,
                                 std::optional<double> progress = std::nullopt) {
    PalavoxAPI::JobStatus record;
    record.jobId = "job-1";
    record.status = std::move(status);
    record.stage = std::move(stage);
    record.progress = progress;
    return record;
}

// Built on job("done"), so it also carries "job-1"; passing std::nullopt gives a finished record
// with no text instead of the default "Hello there".
inline PalavoxAPI::JobStatus doneJob(std::optional<std::string> text = "Hello there") {
    PalavoxAPI::JobStatus record = job("done");
    record.text = std::move(text);
    return record;
}

// The error has no default, so each test states it, though std::nullopt still gives a failed
// record without an error text.
inline PalavoxAPI::JobStatus failedJob(std::optional<std::string> error) {
    PalavoxAPI::JobStatus record = job("failed");
    record.error = std::move(error);
    return record;
}

inline PalavoxAPI::SummaryJobStatus summaryJob(std::string status, std::optional<std::string> text = std::nullopt,
                                               std::optional<std::string> error = std::nullopt) {
    PalavoxAPI::SummaryJobStatus record;
    record.jobId = "sum-1";
    record.status = std::move(status);
    record.transcriptionId = "rec-1";
    record.text = std::move(text);
    record.error = std::move(error);
    return record;
}

// Braced initialization fills SendJobStatus's members by position, so the order of these values
// must follow the order of its declared members.
inline PalavoxAPI::SendJobStatus sendJob(std::string status, std::optional<std::int64_t> progress = std::nullopt,
                                         std::optional<std::string> error = std::nullopt) {
    return PalavoxAPI::SendJobStatus{"send-1", std::move(status), "rec-1", "dest-1", progress, std::move(error)};
}

}  // namespace testsupport::jobrecords
