// SPDX-License-Identifier: Apache-2.0
// Queries and management: models, history, transcripts, summaries, destinations, prompts and
// word replacements. Each operation makes its calls through the client, formats the reply and
// hands every failure to the shared error handler.
//
// The operations themselves are plain functions that hand their body to guarded() or gated():
// a closure with owning captures built inside a co_await expression is not copied reliably by
// every compiler, so none is built there.

#include "PalavoxAPIClient/CommandRunner.h"

#include <algorithm>
#include <string>
#include <vector>

namespace PalavoxAPI {

namespace {

// Printed to stderr by transcriptDelete, with exit 1, when --yes was not passed.
constexpr const char* deleteNeedsConfirmation = "Deleting a recording is permanent. Pass --yes to confirm.";

}  // namespace

// ---- Models -------------------------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::sttList(bool json, bool all) const {
    return guarded([this, json, all]() -> asio::awaitable<OperationResult> {
        // The reply is sorted into a table or JSON only after the not-ready retries have settled.
        const auto models = co_await withNotReadyRetry([this] { return client_->models(); });
        // The JSON form always carries every model; --all only filters the listing.
        co_return OperationResult{json ? jsonString(models) : modelsText(models, all, isTTY()), 0};
    });
}

// selectModel's reply is not used: the confirmation repeats the id the user typed.
asio::awaitable<OperationResult> CommandRunner::sttSelect(std::string id) const {
    return guarded([this, id]() -> asio::awaitable<OperationResult> {
        co_await withNotReadyRetry([this, &id] { return client_->selectModel(id); });
        co_return OperationResult{"Selected model " + id + ".", 0};
    });
}

// As with sttList, JSON carries every configuration and --all only filters the listing.
asio::awaitable<OperationResult> CommandRunner::llmList(bool json, bool all) const {
    return guarded([this, json, all]() -> asio::awaitable<OperationResult> {
        const auto models = co_await withNotReadyRetry([this] { return client_->aiModels(); });
        co_return OperationResult{json ? jsonString(models) : llmText(models, all, isTTY()), 0};
    });
}

// ---- Destinations -------------------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::destinationsList(bool json) const {
    // Needs the same feature as send, since it lists that command's targets.
    return gated(requiring(Feature::sends), [this, json]() -> asio::awaitable<OperationResult> {
        const auto destinations = co_await withNotReadyRetry([this] { return client_->destinations(); });
        co_return OperationResult{json ? jsonString(destinations) : destinationsListText(destinations), 0};
    });
}

// ---- Prompts ------------------------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::promptsList(std::optional<std::string> scope, bool json) const {
    return gated(requiring(Feature::prompts), [this, scope, json]() -> asio::awaitable<OperationResult> {
        // Asked once: a not-ready answer here is reported, not waited out.
        const auto prompts = co_await client_->prompts(scope);
        co_return OperationResult{json ? jsonString(prompts) : promptsListText(prompts, isTTY()), 0};
    });
}

// Plain output is the new prompt's id, two spaces, then its title, as the application returned
// them.
asio::awaitable<OperationResult> CommandRunner::promptAdd(std::string title, std::string body, std::string scope,
                                                          bool json) const {
    return gated(requiring(Feature::prompts), [this, title, body, scope, json]() -> asio::awaitable<OperationResult> {
        const Prompt prompt = co_await withNotReadyRetry([&] { return client_->createPrompt(title, body, scope); });
        co_return OperationResult{json ? jsonString(prompt) : prompt.id + "  " + prompt.title, 0};
    });
}

// A title or body left out is passed as empty to updatePrompt, not as an empty string.
asio::awaitable<OperationResult> CommandRunner::promptEdit(std::string id, std::optional<std::string> title,
                                                           std::optional<std::string> body, bool json) const {
    return gated(requiring(Feature::prompts), [this, id, title, body, json]() -> asio::awaitable<OperationResult> {
        const Prompt prompt = co_await withNotReadyRetry([&] { return client_->updatePrompt(id, title, body); });
        co_return OperationResult{json ? jsonString(prompt) : prompt.id + "  " + prompt.title, 0};
    });
}

// The deletion needs the prompts feature; the id goes to the application unchecked.
asio::awaitable<OperationResult> CommandRunner::promptRemove(std::string id) const {
    return gatedDeletion(Feature::prompts, [this, id] { return client_->deletePrompt(id); });
}

// ---- Word replacements --------------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::replacementsList(bool json) const {
    return gated(requiring(Feature::replacements), [this, json]() -> asio::awaitable<OperationResult> {
        // Asked once, like the prompt list.
        const ReplacementList list = co_await client_->replacements();
        co_return OperationResult{json ? jsonString(list) : replacementsListText(list, isTTY()), 0};
    });
}

// Plain output reads "id  original -> replacement", taken from the rule the application returned.
asio::awaitable<OperationResult> CommandRunner::replacementAdd(std::string original, std::string replacement,
                                                               bool json) const {
    return gated(requiring(Feature::replacements),
                 [this, original, replacement, json]() -> asio::awaitable<OperationResult> {
                     const Replacement rule =
                         co_await withNotReadyRetry([&] { return client_->addReplacement(original, replacement); });
                     co_return OperationResult{
                         json ? jsonString(rule) : rule.id + "  " + rule.original + " -> " + rule.replacement, 0};
                 });
}

asio::awaitable<OperationResult> CommandRunner::replacementRemove(std::string id) const {
    return gatedDeletion(Feature::replacements, [this, id] { return client_->deleteReplacement(id); });
}

asio::awaitable<OperationResult> CommandRunner::replacementsCaseSensitive(bool enabled) const {
    return gated(requiring(Feature::replacements), [this, enabled]() -> asio::awaitable<OperationResult> {
        // Shows what the application settled on, not what was asked for.
        const bool now = co_await withNotReadyRetry([&] { return client_->setReplacementsCaseSensitive(enabled); });
        co_return OperationResult{std::string("case-sensitive: ") + (now ? "on" : "off"), 0};
    });
}

// ---- History and transcripts --------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::history(std::optional<std::int64_t> limit, bool json,
                                                        bool untranscribed) const {
    // One body serves both branches below and is moved into whichever wrapper runs it.
    Body body = [this, limit, json, untranscribed]() -> asio::awaitable<OperationResult> {
        std::vector<TranscriptionSummaryRow> rows;
        if (untranscribed) {
            // transcriptions(false) asks for the untranscribed recordings; the default call gives
            // the full history.
            rows = co_await withNotReadyRetry([this] { return client_->transcriptions(false); });
        } else {
            rows = co_await withNotReadyRetry([this] { return client_->transcriptions(); });
        }
        if (limit) {
            // The limit is applied here, after the fetch, keeping the first rows in reply order. A
            // negative limit keeps none, giving "No transcriptions found."; a limit above the row
            // count changes nothing.
            const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(*limit, 0));
            if (kept < rows.size()) rows.resize(kept);
        }
        co_return OperationResult{json ? jsonString(rows) : historyText(rows, isTTY(), timeZone_), 0};
    };
    // Only the filtered list needs a feature of the application.
    if (untranscribed) {
        return gated(requiring(Feature::transcriptionFilters), std::move(body));
    }
    return guarded(std::move(body));
}

asio::awaitable<OperationResult> CommandRunner::read(std::string id) const {
    return guarded([this, id]() -> asio::awaitable<OperationResult> {
        const TranscriptionDetail transcript =
            co_await withNotReadyRetry([&] { return client_->transcription(std::optional<std::string>(id)); });
        // Always plain text, whatever export format the user might prefer elsewhere.
        co_return OperationResult{Formatters::plainText(transcript), 0};
    });
}

asio::awaitable<OperationResult> CommandRunner::transcriptDelete(std::string id, bool confirmed) const {
    if (!confirmed) {
        // Refused before anything reaches the application, not even the status read.
        return guarded([this]() -> asio::awaitable<OperationResult> {
            writeStderr(deleteNeedsConfirmation);
            co_return OperationResult{std::string(), 1};
        });
    }
    // Even with --yes, the delete still needs the deletes feature.
    return gatedDeletion(Feature::deletes, [this, id] { return client_->deleteTranscription(id); });
}

asio::awaitable<OperationResult> CommandRunner::transcriptRename(std::string id, std::string title, bool json) const {
    return gated(requiring(Feature::rename), [this, id, title, json]() -> asio::awaitable<OperationResult> {
        const TranscriptionSummaryRow row =
            co_await withNotReadyRetry([&] { return client_->renameTranscription(id, title); });
        // Shows the name the application stored, which may differ from the title sent.
        co_return OperationResult{json ? jsonString(row) : row.name, 0};
    });
}

// ---- Summaries ----------------------------------------------------------------------------------

asio::awaitable<OperationResult> CommandRunner::summary(std::string id) const {
    return guarded([this, id]() -> asio::awaitable<OperationResult> {
        const auto entries = co_await withNotReadyRetry([&] { return client_->summaries(id); });
        // No summaries is an error (through guarded), unlike summaryList, which prints "No
        // summaries found." with exit 0.
        if (entries.empty()) throw NoSummariesError("No summaries for " + id);
        if (entries.size() == 1) co_return OperationResult{entries.front().text, 0};
        // With several summaries, the hint goes to stderr and the listing to stdout, still with
        // exit 0.
        writeStderr(std::to_string(entries.size()) + " summaries \u2014 use --id <uuid-prefix> to print one");
        co_return OperationResult{summaryListText(entries, isTTY(), timeZone_), 0};
    });
}

namespace {

// The summaries of the given recording, or of the most recent one. One unit for the not-ready
// retry: a not-ready answer to either call starts again from the first.
asio::awaitable<std::vector<SummaryEntry>> summariesOfRecording(APIClientProtocol& client,
                                                                std::optional<std::string> id) {
    if (!id) {
        const TranscriptionDetail latest = co_await client.transcription(std::nullopt);
        // Without an id, the most recent transcription is fetched only to learn its id.
        id = latest.id;
    }
    co_return co_await client.summaries(*id);
}

}  // namespace

asio::awaitable<OperationResult> CommandRunner::summaryList(std::optional<std::string> id) const {
    return guarded([this, id]() -> asio::awaitable<OperationResult> {
        const auto entries = co_await withNotReadyRetry([&] { return summariesOfRecording(*client_, id); });
        co_return OperationResult{summaryListText(entries, isTTY(), timeZone_), 0};
    });
}

asio::awaitable<OperationResult> CommandRunner::summaryById(std::optional<std::string> id, std::string prefix) const {
    return guarded([this, id, prefix]() -> asio::awaitable<OperationResult> {
        const auto entries = co_await withNotReadyRetry([&] { return summariesOfRecording(*client_, id); });
        // matchSummary picks the summary whose id starts with the prefix; only its text is
        // printed.
        co_return OperationResult{matchSummary(entries, prefix).text, 0};
    });
}

asio::awaitable<OperationResult> CommandRunner::summaryDelete(std::string id) const {
    // Needs the same feature as transcriptDelete, but no --yes confirmation is asked for here.
    return gatedDeletion(Feature::deletes, [this, id] { return client_->deleteSummary(id); });
}

}  // namespace PalavoxAPI
