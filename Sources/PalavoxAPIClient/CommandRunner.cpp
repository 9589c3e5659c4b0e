// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/CommandRunner.h"

#include "PosixIO/PosixIO.h"
#include "PalavoxAPIClient/TerminalText.h"
#include "PalavoxAPIClient/TextTable.h"

#include <unistd.h>

namespace PalavoxAPI {

namespace {

bool startsWithIgnoringASCIICase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        // Every other byte, including each byte of a non-ASCII UTF-8 sequence, is compared
        // unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

bool isRemoteURL(std::string_view text) {
    // Under the full Unicode lower-case mapping no non-ASCII character becomes one of the
    // characters of "https://", so lower-casing ASCII letters gives the same answer.
    return startsWithIgnoringASCIICase(text, "http://") || startsWithIgnoringASCIICase(text, "https://");
}

// A failing standard error leaves nowhere to report it.
void writeStandardErrorLine(const std::string& text) {
    // Messages carry what the application sent (job errors, its error messages, names, bytes of a
    // reply it could not read): a terminal must not obey them, while a pipe gets every byte.
    const std::string line = standardErrorIsTerminal() ? visibleControls(text) : text;
    (void)writeAll(STDERR_FILENO, line + "\n");
}

// No line feed is added, so progress bar lines and the line feeds that end them can arrive in
// separate calls.
void writeStandardErrorRaw(const std::string& text) { (void)writeAll(STDERR_FILENO, text); }

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// The timekeeper always starts on the continuous clock; only withTimekeeper replaces it.
CommandRunner::CommandRunner(std::shared_ptr<APIClientProtocol> client, TextWriter stderrWriter, TextWriter progress,
                             Delay appNotReadyRetryDelay, TimeZone timeZone, std::function<bool()> isTTY)
    : client_(std::move(client)),
      stderr_(std::move(stderrWriter)),
      progress_(std::move(progress)),
      appNotReadyRetryDelay_(appNotReadyRetryDelay),
      timeZone_(std::move(timeZone)),
      isTTY_(std::move(isTTY)),
      timekeeper_(Timekeeper::continuous()) {}

CommandRunner CommandRunner::forCommandLine(std::shared_ptr<APIClientProtocol> client) {
    return CommandRunner(std::move(client), &writeStandardErrorLine, &writeStandardErrorRaw, commandLineRetryDelay,
                         currentTimeZone(), &standardOutputIsTerminal);
}

// The copy shares the same client through the shared pointer and differs only in its timekeeper.
CommandRunner CommandRunner::withTimekeeper(Timekeeper timekeeper) const {
    CommandRunner copy = *this;
    copy.timekeeper_ = std::move(timekeeper);
    return copy;
}

// The message is written before the exit code is returned, so each failure prints exactly one
// line.
std::int32_t CommandRunner::handle(std::exception_ptr error) const {
    const CLIOutcome outcome = failureOutcome(std::move(error));
    writeStderr(outcome.message);
    return outcome.exitCode;
}

// Only a successful result has its output rewritten, and isTTY is asked after the body finishes; a
// failure returns empty output with handle's exit code.
asio::awaitable<OperationResult> CommandRunner::guarded(Body body) const {
    std::exception_ptr error;
    try {
        OperationResult result = co_await body();
        // What the application sent must not drive the user's terminal.
        if (isTTY()) result.output = visibleControls(result.output);
        co_return result;
    } catch (...) {
        error = std::current_exception();
    }
    co_return failure(error);
}

// A failed status read or check is handled here and the body never runs; failures from the body
// itself are handled inside guarded.
asio::awaitable<OperationResult> CommandRunner::gated(Requirement require, Body body) const {
    std::exception_ptr error;
    try {
        // The status serves the check only; the body reads what it needs itself.
        Status status = co_await withNotReadyRetry([this] { return client_->status(); });
        require(status);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) co_return failure(error);
    co_return co_await guarded(std::move(body));
}

asio::awaitable<OperationResult> CommandRunner::gatedDeletion(Feature feature,
                                                              std::function<asio::awaitable<void>()> remove) const {
    // The body captures this, so the runner must outlive the returned operation; a successful
    // deletion yields empty output and exit code 0.
    return gated(requiring(feature), [this, remove = std::move(remove)]() -> asio::awaitable<OperationResult> {
        co_await withNotReadyRetry(remove);
        co_return OperationResult{};
    });
}

// The key and label are copied into owned strings so the returned check does not depend on the
// feature outliving it.
CommandRunner::Requirement CommandRunner::requiring(Feature feature) {
    return [key = std::string(feature.key), label = std::string(feature.label)](const Status& status) {
        status.require(key, label);
    };
}

asio::awaitable<void> CommandRunner::sleepFor(Delay delay) const { co_await timekeeper_.sleepFor(delay); }

asio::awaitable<OperationResult> CommandRunner::status(bool json) const {
    // Both the JSON and the text forms pass through guarded, so on a terminal either has its
    // control characters made visible.
    co_return co_await guarded([this, json]() -> asio::awaitable<OperationResult> {
        Status status = co_await withNotReadyRetry([this] { return client_->status(); });
        co_return OperationResult{json ? jsonString(status) : statusText(status), 0};
    });
}

// Each line is "key: value", with no trailing line feed. The two model lines appear only when
// their optional is set, for example "activeVoiceModel: <name> (<id>)".
std::string CommandRunner::statusText(const Status& status) {
    std::string text = "status: " + status.status;
    text += "\nversion: " + status.version;
    text += "\napiVersion: " + status.apiVersion;
    text += std::string("\nready: ") + (status.ready ? "true" : "false");
    if (const auto& voice = status.activeVoiceModel) {
        text += "\nactiveVoiceModel: " + voice->name + " (" + voice->id + ")";
    }
    if (const auto& intelligence = status.activeIntelligenceModel) {
        text += "\nactiveIntelligenceModel: " + intelligence->displayName + " (" + intelligence->provider + ")";
    }
    return text;
}

}  // namespace PalavoxAPI
