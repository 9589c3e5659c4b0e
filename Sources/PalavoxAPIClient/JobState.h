// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the command line and the MCP server both read from a job's status: whether it still runs,
// how an unknown status is worded, how long to wait between polls, and what a finished
// transcription job prints.

#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/Formatters.h"

#include <chrono>
#include <string>

namespace PalavoxAPI {

class JobState {
  public:
    JobState() = delete;

    // Job status polls come once a second, whatever the caller's retry delay.
    static constexpr std::chrono::seconds pollInterval{1};

    // "pending" and "running": the job is not finished yet.
    static bool isRunning(const std::string& status);
    // "Unexpected job status \"<status>\"." for a status that is neither running nor finished.
    static std::string unexpectedStatus(const std::string& status);

    // The upload name of a file: the text after the last "/", trailing slashes ignored; a path of
    // slashes only names "/".
    static std::string lastPathComponent(const std::string& path);

    // A finished ("done") transcription job in `format`: its text for txt, the whole status as
    // JSON for json, its segments rendered for the others.
    static std::string finishedTranscription(const JobStatus& job, ExportFormat format);
};

}  // namespace PalavoxAPI
