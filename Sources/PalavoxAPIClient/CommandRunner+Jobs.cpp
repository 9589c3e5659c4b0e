// SPDX-License-Identifier: Apache-2.0
// Job operations: transcriptions (local file, URL, existing recording), summaries and sends, what
// each shows while its job runs, and the resolvers that turn what the user typed into ids.

#include "PalavoxAPIClient/CommandRunner.h"

#include "PalavoxAPIClient/JobPoll.h"
#include "PalavoxAPIClient/JobState.h"
#include "PalavoxAPIClient/MediaFile.h"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace PalavoxAPI {

namespace {

using namespace std::chrono_literals;

// Decimal gigabytes: only a file strictly larger than 1,000,000,000 bytes draws the warning, so a
// file of exactly that size stays silent.
constexpr std::int64_t largeUploadBytes = 1'000'000'000;
// Width of the progress bar, so each cell stands for 12.5 percent.
constexpr int progressBarCells = 8;

// Nothing happens when the file's attributes cannot be read: the read that follows reports it.
std::optional<std::string> sizeWarning(const std::filesystem::path& path, const std::string& name) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    const std::int64_t size = info.st_size;
    if (size <= largeUploadBytes) return std::nullopt;
    // Worked example: 2,500,000,000 bytes gives 2.5, so the warning reads "... is 2.5 GB; upload
    // may take a while."
    const double gigabytes = static_cast<double>(size) / 1e9;
    // The first call, with a null buffer, only measures the formatted length. The second writes
    // the digits, and its terminator lands on the string's own trailing null slot, so the size
    // stays exact.
    const int length = std::snprintf(nullptr, 0, "%.1f", gigabytes);
    std::string number(static_cast<std::size_t>(length), '\0');
    std::snprintf(number.data(), number.size() + 1, "%.1f", gigabytes);
    return "Warning: " + name + " is " + number + " GB; upload may take a while.";
}

// 8-4-4-4-12 hexadecimal digits of either case.
bool isCanonicalUUID(std::string_view text) {
    // 32 hexadecimal digits plus 4 hyphens. Any other length is rejected before the characters are
    // looked at.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The hyphens must sit at indexes 8, 13, 18 and 23, and every other index must hold a hex
        // digit.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Whether the text holds nothing once white space and line breaks are cut from both ends, that
// is whether every character is Unicode White_Space (the space separators, tab, LF to CR, NEL, LS
// and PS). An ill-formed UTF-8 sequence counts as a character.
bool isBlank(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i past one whole code point and sets c negative for an ill-formed
        // sequence, which makes the text non-blank. An empty text never enters the loop and counts
        // as blank.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

// Each destination becomes "  id  name", plus " (detail)" when there is one, for example "  d1
// Notes (folder)". Lines are joined by newlines with no trailing one; an empty vector gives an
// empty string.
std::string destinationLines(const std::vector<Destination>& destinations) {
    std::string text;
    for (const auto& destination : destinations) {
        if (!text.empty()) text += '\n';
        text += "  " + destination.id + "  " + destination.name;
        if (destination.detail) text += " (" + *destination.detail + ")";
    }
    return text;
}

}  // namespace

// ---- Transcriptions --------------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::transcribeFile(std::filesystem::path fileURL,
                                                               std::optional<std::string> model, bool persist,
                                                               ExportFormat format) const {
    co_return co_await guarded([&, this]() -> asio::awaitable<OperationResult> {
        // The bare file name is used both in the size warning and as the name sent with the
        // upload.
        const std::string filename = JobState::lastPathComponent(fileURL.string());
        // The warning only informs: the transcription goes ahead whatever the size.
        if (auto warning = sizeWarning(fileURL, filename)) writeStderr(*warning);

        // Opened once, before any request; every attempt streams it again from its first byte.
        std::shared_ptr<const MediaFile> file;
        try {
            // Only FileReadError is turned into a read failure (exit 1, no request made). Anything
            // else thrown here goes on to guarded().
            file = MediaFile::open(fileURL.string());
        } catch (const FileReadError& error) {
            co_return failedRead(fileURL, error);
        }
        // The shared pointer lets each retried start reuse the one opened file.
        const JobAccepted accepted =
            co_await withNotReadyRetry([&] { return client_->startTranscription(file, filename, model, persist); });
        co_return co_await pollJob(accepted.jobId, format);
    });
}

asio::awaitable<OperationResult> CommandRunner::transcribeURL(std::string url, std::optional<std::string> model,
                                                              bool persist, ExportFormat format) const {
    // Same start-then-poll flow as a local file, but the application fetches the media from the
    // URL itself, so nothing is opened or size-checked here.
    co_return co_await gated(requiring(Feature::urlTranscription), [&, this]() -> asio::awaitable<OperationResult> {
        const JobAccepted accepted =
            co_await withNotReadyRetry([&] { return client_->startTranscription(url, model, persist); });
        co_return co_await pollJob(accepted.jobId, format);
    });
}

// Starts a new transcription of a recording the application already holds. The force flag is
// passed through untouched.
asio::awaitable<OperationResult> CommandRunner::transcribeExisting(std::string existingId,
                                                                   std::optional<std::string> model, bool force,
                                                                   ExportFormat format) const {
    co_return co_await gated(requiring(Feature::transcribeExisting), [&, this]() -> asio::awaitable<OperationResult> {
        const JobAccepted accepted =
            co_await withNotReadyRetry([&] { return client_->startExistingTranscription(existingId, model, force); });
        co_return co_await pollJob(accepted.jobId, format);
    });
}

// barOpen records whether stderr currently ends in an unterminated bar line. transcribingShown
// makes "Transcribing…" appear once, however many polls report that stage.
asio::awaitable<OperationResult> CommandRunner::pollJob(std::string id, ExportFormat format) const {
    bool barOpen = false;
    bool transcribingShown = false;
    // Whatever way the job ends, the progress line is ended first.
    const std::function<void(const JobStatus&)> progress = [&](const JobStatus& job) {
        // Unlike a send, a newline is written here even when no bar was drawn.
        if (!JobState::isRunning(job.status)) {
            writeProgress("\n");
        } else if (job.stage == "downloading" && job.progress) {
            writeProgress(progressLine(*job.progress, "⇣ "));
            barOpen = true;
        } else if (job.stage == "transcribing" && !transcribingShown) {
            // The open bar line is ended first, so the message starts on its own line.
            if (barOpen) writeProgress("\n");
            writeStderr("Transcribing…");
            barOpen = false;
            transcribingShown = true;
        } else if (!job.stage && job.progress) {
            writeProgress(progressLine(*job.progress, ""));
            barOpen = true;
        }
    };
    // The exception is carried out of the handler and converted by failure() afterwards, outside
    // the catch block.
    std::exception_ptr error;
    try {
        // Polls are not repeated on a not-ready answer: that ends the operation.
        const JobEnd<JobStatus> end = co_await awaitJobEnd(*client_, &APIClientProtocol::jobStatus, id, timekeeper_,
                                                           "Transcription failed.", progress);
        // The failure text goes to stderr and the result is exit 1 with empty output.
        if (end.failure) co_return failedJob(*end.failure);
        co_return OperationResult{JobState::finishedTranscription(end.job, format), 0};
    } catch (...) {
        error = std::current_exception();
    }
    co_return failure(error);
}

// For example: Cannot read "/tmp/a.wav": followed by the error's text, on stderr, with empty
// output and exit 1.
OperationResult CommandRunner::failedRead(const std::filesystem::path& path, const FileReadError& error) const {
    writeStderr("Cannot read \"" + path.string() + "\": " + error.what());
    return OperationResult{std::string(), 1};
}

OperationResult CommandRunner::failedJob(const std::string& text) const {
    writeStderr(text);
    return OperationResult{std::string(), 1};
}

std::string CommandRunner::progressLine(double fraction, std::string_view prefix) {
    // NaN cannot arrive in JSON; should it ever, it draws an empty bar rather than failing.
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // Worked example: 0.43 gives round(3.44) = 3 cells and 43 percent, so "\r[###-----] 43%". A
    // value of 1.7 clamps to 1.0 (8 cells, 100%), and a negative value to 0.
    const auto cells = static_cast<int>(std::round(clamped * progressBarCells));
    const auto percent = static_cast<int>(std::round(clamped * 100));
    std::string line = "\r";
    line += prefix;
    line += '[';
    line.append(static_cast<std::size_t>(cells), '#');
    line.append(static_cast<std::size_t>(progressBarCells - cells), '-');
    line += "] " + std::to_string(percent) + "%";
    return line;
}

// ---- Summaries -------------------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> CommandRunner::resolvePromptId(std::optional<std::string> prompt) const {
    // With no prompt, or an empty one, the summary is started with no prompt id.
    if (!prompt || prompt->empty()) co_return std::nullopt;
    // A canonical UUID is taken as an id as it stands; the prompt list is not fetched.
    if (isCanonicalUUID(*prompt)) co_return prompt;

    // Asked once, with no not-ready retry. Matching is a case-insensitive title prefix: "meet"
    // against "Meeting notes" and "Meet-up" finds 2 and is ambiguous.
    const std::vector<Prompt> prompts = co_await client_->prompts(std::string("summarization"));
    const std::string needle = lowercasedUnicode(*prompt);
    // The pointers stay valid because prompts lives until this coroutine returns.
    std::vector<const Prompt*> candidates;
    for (const auto& candidate : prompts) {
        if (hasUnicodePrefix(lowercasedUnicode(candidate.title), needle)) candidates.push_back(&candidate);
    }
    if (candidates.size() == 1) co_return candidates.front()->id;
    if (candidates.empty()) throw PromptMatchError("No prompt found matching title prefix \"" + *prompt + "\".");
    throw PromptMatchError("Ambiguous prompt title prefix \"" + *prompt + "\" matches " +
                           std::to_string(candidates.size()) + " prompts.");
}

asio::awaitable<OperationResult> CommandRunner::summarize(std::string id, std::optional<std::string> prompt,
                                                          std::optional<std::string> customPrompt,
                                                          std::optional<std::string> language, bool json) const {
    co_return co_await gated(requiring(Feature::summaries), [&, this]() -> asio::awaitable<OperationResult> {
        // A prompt that fails to resolve throws here, before any summary job exists.
        const std::optional<std::string> promptId = co_await resolvePromptId(prompt);
        const JobAccepted accepted =
            co_await withNotReadyRetry([&] { return client_->startSummary(id, promptId, customPrompt, language); });
        const JobEnd<SummaryJobStatus> end = co_await awaitJobEnd(*client_, &APIClientProtocol::summaryJobStatus,
                                                                  accepted.jobId, timekeeper_, "Summary failed.");
        if (end.failure) co_return failedJob(*end.failure);
        // JSON gives the whole final job status; plain output gives its text, or nothing when the
        // job carries none.
        co_return OperationResult{json ? jsonString(end.job) : end.job.text.value_or(""), 0};
    });
}

// ---- Sends -----------------------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::send(std::string id, std::string to, bool json) const {
    co_return co_await gated(requiring(Feature::sends), [&, this]() -> asio::awaitable<OperationResult> {
        // Destinations are fetched and resolved before startSend, so a bad --to fails with no send
        // started.
        const std::vector<Destination> destinations =
            co_await withNotReadyRetry([this] { return client_->destinations(); });
        const Destination destination = resolveDestination(to, destinations);
        const JobAccepted accepted = co_await withNotReadyRetry([&] { return client_->startSend(id, destination.id); });

        bool barDrawn = false;
        // The bar line is ended only when one was drawn.
        const std::function<void(const SendJobStatus&)> progress = [&](const SendJobStatus& job) {
            if (!JobState::isRunning(job.status)) {
                if (barDrawn) writeProgress("\n");
            } else if (job.progress) {
                // Send progress arrives as a whole percent. For example, 40 becomes 0.4, which
                // draws round(3.2) = 3 cells and "40%".
                writeProgress(progressLine(static_cast<double>(*job.progress) / 100, ""));
                barDrawn = true;
            }
        };
        const JobEnd<SendJobStatus> end = co_await awaitJobEnd(*client_, &APIClientProtocol::sendJobStatus,
                                                               accepted.jobId, timekeeper_, "Send failed.", progress);
        if (end.failure) co_return failedJob(*end.failure);
        // Plain output names the destination by its name, for example "Sent abc to Notes".
        co_return OperationResult{json ? jsonString(end.job) : "Sent " + id + " to " + destination.name, 0};
    });
}

Destination CommandRunner::resolveDestination(const std::string& query, const std::vector<Destination>& destinations) {
    // Rejected up front: a blank needle would be a prefix of every name and would always report an
    // ambiguous match.
    if (isBlank(query)) {
        throw DestinationMatchError("No destination found matching \"" + query + "\"; pass an id:\n" +
                                    destinationLines(destinations));
    }
    const std::string needle = lowercasedUnicode(query);
    // Id, then kind, then name prefix: the first test that keeps anything decides.
    const std::function<bool(const Destination&)> passes[] = {
        [&](const Destination& d) { return unicodeEqual(lowercasedUnicode(d.id), needle); },
        [&](const Destination& d) { return unicodeEqual(lowercasedUnicode(d.kind), needle); },
        [&](const Destination& d) { return hasUnicodePrefix(lowercasedUnicode(d.name), needle); },
    };
    // A pass that keeps nothing falls through to the next; a pass that keeps several stops at
    // once. For example, two destinations of kind "notes" make "notes" ambiguous even if a name
    // would match it uniquely.
    for (const auto& pass : passes) {
        std::vector<Destination> kept;
        std::copy_if(destinations.begin(), destinations.end(), std::back_inserter(kept), pass);
        if (kept.size() == 1) return kept.front();
        if (kept.size() > 1) {
            throw DestinationMatchError("\"" + query + "\" matches " + std::to_string(kept.size()) +
                                        " destinations; pass an id:\n" + destinationLines(kept));
        }
    }
    // Reached only when all three passes kept nothing. The full list is shown so the user can pick
    // an id.
    throw DestinationMatchError("No destination found matching \"" + query + "\"; pass an id:\n" +
                                destinationLines(destinations));
}

}  // namespace PalavoxAPI
