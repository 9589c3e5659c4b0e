// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/JobState.h"

#include <vector>

namespace PalavoxAPI {

// Exact, case-sensitive comparison. "done", "failed", an empty status or any other spelling all
// count as no longer running.
bool JobState::isRunning(const std::string& status) { return status == "pending" || status == "running"; }

std::string JobState::unexpectedStatus(const std::string& status) {
    return "Unexpected job status \"" + status + "\".";
}

std::string JobState::lastPathComponent(const std::string& path) {
    // Trace for "a/b//": end is 2 (the "b"), slash is 1 and start is 2, giving "b". A name without
    // slashes comes back whole, "" stays "", and "///" gives "/".
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : "/";
    const auto slash = path.rfind('/', end);
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

std::string JobState::finishedTranscription(const JobStatus& job, ExportFormat format) {
    // A missing text gives "" for txt, and missing segments render as an empty list. The lambda
    // also goes to render, which calls it only for json.
    const auto json = [&job] { return encodeJSON(nlohmann::ordered_json(job), true); };
    switch (format) {
        case ExportFormat::txt: return job.text.value_or("");
        case ExportFormat::json: return json();
        case ExportFormat::srt:
        case ExportFormat::vtt:
        case ExportFormat::md: break;
    }
    return Formatters::render(Formatters::renderableSegments(job.segments.value_or(std::vector<JobSegment>{})), format,
                              json);
}

}  // namespace PalavoxAPI
