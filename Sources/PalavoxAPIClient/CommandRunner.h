// SPDX-License-Identifier: Apache-2.0
#pragma once
// The command operations: one asynchronous operation per command, between the command line and
// the Developer API client. Operations never fail: every error becomes one message on the error
// writer and an exit code.
//
// The core (writers, error handling, the not-ready retry, the feature gate, JSON output and the
// status operation) lives in CommandRunner.cpp; each group of operations below is implemented in
// its own CommandRunner+<Group>.cpp file.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/ContinuousClock.h"
#include "PalavoxAPIClient/Feature.h"
#include "PalavoxAPIClient/Formatters.h"
#include "PalavoxAPIClient/MediaFile.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxAPIClient/TextError.h"
#include "PalavoxAPIClient/TextTable.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace PalavoxAPI {

// Whether the text, lower-cased, begins with "http://" or "https://". Nothing is trimmed.
bool isRemoteURL(std::string_view text);

// What an operation hands back: the text for standard output (may be empty) and the exit code.
struct OperationResult {
    std::string output;
    std::int32_t exitCode = 0;

    bool operator==(const OperationResult&) const = default;
};

// Receives one piece of output text; may be called from any thread.
using TextWriter = std::function<void(const std::string&)>;

// Appends a line feed and writes the whole to standard error in one unbuffered write. When
// standard error is a terminal, the text's control characters are made visible first
// (visibleControls); anything else gets it byte for byte.
void writeStandardErrorLine(const std::string& text);
// Writes the text to standard error unchanged, in one unbuffered write.
void writeStandardErrorRaw(const std::string& text);
// isatty(1).
bool standardOutputIsTerminal();
// isatty(2).
bool standardErrorIsTerminal();

// Errors of the operations, each one text: description(), also what(), is what the error handler
// shows unchanged (exit code 1).

// No prompt, or more than one, matches a title prefix.
class PromptMatchError : public TextError<PromptMatchError> {
  public:
    using TextError::TextError;
};

// No destination, or more than one, matches a query.
class DestinationMatchError : public TextError<DestinationMatchError> {
  public:
    using TextError::TextError;
};

// A recording without summaries.
class NoSummariesError : public TextError<NoSummariesError> {
  public:
    using TextError::TextError;
};

// Immutable value: copies are interchangeable and may be used from any task. The runner must stay
// alive until an operation it started has finished.
class CommandRunner {
  public:
    using Delay = ContinuousClock::duration;
    // A check on the application's status; throws (ClientError::unsupportedByApp) when it fails.
    using Requirement = std::function<void(const Status&)>;
    using Body = std::function<asio::awaitable<OperationResult>()>;

    // The not-ready retry makes at most this many attempts of one call.
    static constexpr int maxNotReadyAttempts = 6;
    // What the command line waits between two attempts.
    static constexpr std::chrono::seconds commandLineRetryDelay{1};

    CommandRunner(std::shared_ptr<APIClientProtocol> client, TextWriter stderrWriter, TextWriter progress,
                  Delay appNotReadyRetryDelay, TimeZone timeZone,
                  std::function<bool()> isTTY = &standardOutputIsTerminal);

    // What every command of the command line builds: standard-error writers, a retry delay of
    // one second, the process's time zone and the terminal test on standard output.
    static CommandRunner forCommandLine(std::shared_ptr<APIClientProtocol> client);

    // A copy that reads the time and sleeps through `timekeeper` (tests).
    CommandRunner withTimekeeper(Timekeeper timekeeper) const;

    APIClientProtocol& client() const noexcept { return *client_; }
    Delay appNotReadyRetryDelay() const noexcept { return appNotReadyRetryDelay_; }
    const TimeZone& timeZone() const noexcept { return timeZone_; }
    bool isTTY() const { return isTTY_(); }

    // ---- Status -------------------------------------------------------------------------------

    // The application's status as lines of text, or as JSON with `json`.
    asio::awaitable<OperationResult> status(bool json) const;

    // ---- Transcript export (CommandRunner+Export.cpp) -----------------------------------------

    asio::awaitable<OperationResult> exportTranscript(std::string id, ExportFormat format,
                                                      std::optional<std::string> output) const;

    // ---- Jobs (CommandRunner+Jobs.cpp) ----------------------------------------------------------

    asio::awaitable<OperationResult> transcribeFile(std::filesystem::path fileURL, std::optional<std::string> model,
                                                    bool persist, ExportFormat format) const;
    asio::awaitable<OperationResult> transcribeURL(std::string url, std::optional<std::string> model, bool persist,
                                                   ExportFormat format) const;
    asio::awaitable<OperationResult> transcribeExisting(std::string existingId, std::optional<std::string> model,
                                                        bool force, ExportFormat format) const;
    asio::awaitable<OperationResult> summarize(std::string id, std::optional<std::string> prompt,
                                               std::optional<std::string> customPrompt,
                                               std::optional<std::string> language, bool json) const;
    asio::awaitable<OperationResult> send(std::string id, std::string to, bool json) const;

    // The destination a query names (id, then kind, then name prefix, ignoring case);
    // throws DestinationMatchError.
    static Destination resolveDestination(const std::string& query, const std::vector<Destination>& destinations);

    // ---- Listings (CommandRunner+Listings.cpp) --------------------------------------------------

    static std::string modelsText(const std::vector<VoiceModel>& models, bool showAll, bool tty);
    static std::string llmText(const std::vector<IntelligenceModel>& models, bool showAll, bool tty);
    std::string destinationsListText(const std::vector<Destination>& destinations) const;
    static std::string promptsListText(const std::vector<Prompt>& prompts, bool tty);
    static std::string replacementsListText(const ReplacementList& list, bool tty);
    static std::string historyText(const std::vector<TranscriptionSummaryRow>& rows, bool tty,
                                   const TimeZone& timeZone);
    static std::string summaryListText(const std::vector<SummaryEntry>& entries, bool tty, const TimeZone& timeZone);

    // ---- Queries and management (CommandRunner+Management.cpp) ----------------------------------

    asio::awaitable<OperationResult> sttList(bool json, bool all) const;
    asio::awaitable<OperationResult> sttSelect(std::string id) const;
    asio::awaitable<OperationResult> llmList(bool json, bool all) const;
    asio::awaitable<OperationResult> destinationsList(bool json) const;
    asio::awaitable<OperationResult> promptsList(std::optional<std::string> scope, bool json) const;
    asio::awaitable<OperationResult> promptAdd(std::string title, std::string body, std::string scope, bool json) const;
    asio::awaitable<OperationResult> promptEdit(std::string id, std::optional<std::string> title,
                                                std::optional<std::string> body, bool json) const;
    asio::awaitable<OperationResult> promptRemove(std::string id) const;
    asio::awaitable<OperationResult> replacementsList(bool json) const;
    asio::awaitable<OperationResult> replacementAdd(std::string original, std::string replacement, bool json) const;
    asio::awaitable<OperationResult> replacementRemove(std::string id) const;
    asio::awaitable<OperationResult> replacementsCaseSensitive(bool enabled) const;
    asio::awaitable<OperationResult> history(std::optional<std::int64_t> limit, bool json, bool untranscribed) const;
    asio::awaitable<OperationResult> read(std::string id) const;
    asio::awaitable<OperationResult> summary(std::string id) const;
    asio::awaitable<OperationResult> summaryList(std::optional<std::string> id) const;
    asio::awaitable<OperationResult> summaryById(std::optional<std::string> id, std::string prefix) const;
    asio::awaitable<OperationResult> transcriptDelete(std::string id, bool confirmed) const;
    asio::awaitable<OperationResult> transcriptRename(std::string id, std::string title, bool json) const;
    asio::awaitable<OperationResult> summaryDelete(std::string id) const;

  private:
    friend struct CommandRunnerTestAccess;

    // ---- Shared by every operation ------------------------------------------------------------

    // A message (errors, warnings, notices), one line per call.
    void writeStderr(const std::string& text) const { stderr_(text); }
    // Progress output: bar lines and the line feeds that end them.
    void writeProgress(const std::string& text) const { progress_(text); }

    // Writes the error's message through the error writer and returns its exit code, both from
    // failureOutcome (SocketLocation.h).
    std::int32_t handle(std::exception_ptr error) const;
    // (empty text, handle(error)).
    OperationResult failure(std::exception_ptr error) const { return {std::string(), handle(std::move(error))}; }

    // Runs `body`; whatever it throws goes through handle(). On a terminal (isTTY) the text it
    // returns has its control characters made visible (visibleControls).
    asio::awaitable<OperationResult> guarded(Body body) const;

    // Reads the status (with the not-ready retry), applies `require`, then runs `body`; any
    // failure goes through handle() and the body does not run after a failed check.
    asio::awaitable<OperationResult> gated(Requirement require, Body body) const;
    // Status::require with the feature's key and label.
    static Requirement requiring(Feature feature);
    // A deletion behind the feature's gate, retried while the application is not ready; prints
    // nothing when it succeeds.
    asio::awaitable<OperationResult> gatedDeletion(Feature feature,
                                                   std::function<asio::awaitable<void>()> remove) const;

    // Makes `call()` (returning an asio::awaitable) again while it fails with appNotReady: at most
    // maxNotReadyAttempts attempts with appNotReadyRetryDelay between them. Every other failure
    // passes at once. The call is kept alive for the whole retry.
    template <typename Call>
    auto withNotReadyRetry(Call call) const -> decltype(call());

    // Sleeps on the continuous clock (job polls, retry waits).
    asio::awaitable<void> sleepFor(Delay delay) const;

    // Compact JSON with sorted keys at every level, "/" written as "\/", absent fields left out.
    // Takes any record of the wire models or a list of them; throws EncodingError.
    template <typename Value>
    static std::string jsonString(const Value& value) {
        return encodeJSON(nlohmann::ordered_json(value), true);
    }

    // The status as "key: value" lines.
    static std::string statusText(const Status& status);

    // ---- Job helpers (CommandRunner+Jobs.cpp) ---------------------------------------------------

    asio::awaitable<OperationResult> pollJob(std::string id, ExportFormat format) const;
    // A local file that could not be opened: "Cannot read \"<path>\": <why>" through the error
    // writer, exit code 1.
    OperationResult failedRead(const std::filesystem::path& path, const FileReadError& error) const;
    // A job that did not end "done": `text` through the error writer, exit code 1.
    OperationResult failedJob(const std::string& text) const;
    static std::string progressLine(double fraction, std::string_view prefix);
    asio::awaitable<std::optional<std::string>> resolvePromptId(std::optional<std::string> prompt) const;

    std::shared_ptr<APIClientProtocol> client_;
    TextWriter stderr_;
    TextWriter progress_;
    Delay appNotReadyRetryDelay_;
    TimeZone timeZone_;
    std::function<bool()> isTTY_;
    Timekeeper timekeeper_;
};

template <typename Call>
auto CommandRunner::withNotReadyRetry(Call call) const -> decltype(call()) {
    using Result = typename decltype(call())::value_type;
    for (int attempt = 1;; ++attempt) {
        try {
            if constexpr (std::is_void_v<Result>) {
                co_await call();
                co_return;
            } else {
                co_return co_await call();
            }
        } catch (const ClientError& error) {
            if (error.kind() != ClientError::Case::appNotReady || attempt == maxNotReadyAttempts) throw;
        }
        // Outside the handler: a coroutine cannot suspend inside a catch block.
        co_await sleepFor(appNotReadyRetryDelay_);
    }
}

}  // namespace PalavoxAPI
