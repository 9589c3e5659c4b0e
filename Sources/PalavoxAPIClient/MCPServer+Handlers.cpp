// What each MCP tool does: read the arguments, pass the feature gate, call the application and
// turn its reply into the one result text. Nothing here writes to standard output: that stream
// carries the protocol.

#include "PalavoxAPIClient/MCPServer.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace PalavoxAPI {

namespace {

// Job status polls come once a second.
constexpr std::chrono::seconds pollInterval{1};

// One summary as "list_summaries" lists it: the entry without its text, with the text's length.
struct CompactSummaryEntry {
    std::string id;
    std::string createdAt;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    std::int64_t textLength = 0;
};

void to_json(nlohmann::ordered_json& j, const CompactSummaryEntry& entry) {
    j = nlohmann::ordered_json::object();
    j["id"] = entry.id;
    j["createdAt"] = entry.createdAt;
    if (entry.promptTitle) j["promptTitle"] = *entry.promptTitle;
    if (entry.model) j["model"] = *entry.model;
    j["textLength"] = entry.textLength;
}

// User-perceived characters (extended grapheme clusters): "é" written as e + combining accent,
// an emoji with a skin-tone modifier and a CR LF pair each count once.
std::int64_t characterCount(const std::string& text) {
    if (text.empty()) return 0;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters) return unicode.countChar32();
    characters->setText(unicode);
    std::int64_t count = 0;
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

CompactSummaryEntry compact(const SummaryEntry& entry) {
    return {entry.id, entry.createdAt, entry.promptTitle, entry.model, characterCount(entry.text)};
}

// The text after the last "/", trailing slashes ignored; a path of slashes only names "/".
std::string lastPathComponent(const std::string& path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : "/";
    const auto slash = path.rfind('/', end);
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

bool isRunning(const std::string& status) { return status == "pending" || status == "running"; }

ToolExecutionError unexpectedStatus(const std::string& status) {
    return ToolExecutionError("Unexpected job status \"" + status + "\".");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Transcription jobs

asio::awaitable<std::string> MCPServer::pollJob(std::string id, ExportFormat format) const {
    for (;;) {
        // A failing poll ends the tool; the job may still run in the application.
        const JobStatus job = co_await client_->jobStatus(id);
        if (job.status == "done") {
            if (format == ExportFormat::txt) co_return job.text.value_or("");
            const auto segments = Formatters::renderableSegments(job.segments.value_or(std::vector<JobSegment>{}));
            co_return Formatters::render(segments, format, [&job] { return jsonString(job); });
        }
        if (job.status == "failed") throw ToolExecutionError(job.error.value_or("Transcription failed."));
        if (!isRunning(job.status)) throw unexpectedStatus(job.status);
        co_await timekeeper_.sleepFor(pollInterval);
    }
}

asio::awaitable<std::string> MCPServer::transcribeFile(JSON arguments) const {
    const std::string path = requiredString(arguments, "path");
    const auto model = optionalString(arguments, "model");
    const bool persist = strictBoolArgument(arguments, "persist", true);
    const ExportFormat format = resolveFormat(arguments);

    MediaData media;
    try {
        media = fileReader_(path);
    } catch (const std::exception& error) {
        throw ToolExecutionError("Could not read " + path + ": " + error.what());
    } catch (...) {
        throw ToolExecutionError("Could not read " + path + ": unknown error");
    }

    JobAccepted accepted;
    if (auto* bytes = std::get_if<Bytes>(&media)) {
        accepted = co_await client_->startTranscription(std::move(*bytes), lastPathComponent(path), model, persist);
    } else {
        accepted = co_await client_->startTranscription(std::get<std::shared_ptr<const MediaFile>>(std::move(media)),
                                                        lastPathComponent(path), model, persist);
    }
    co_return co_await pollJob(accepted.jobId, format);
}

asio::awaitable<std::string> MCPServer::transcribeURL(JSON arguments) const {
    std::string url = requiredString(arguments, "url");
    const auto model = optionalString(arguments, "model");
    const bool persist = strictBoolArgument(arguments, "persist", true);
    const ExportFormat format = resolveFormat(arguments);
    co_await requireFeature("url_transcription", "URL transcription");

    const JobAccepted accepted = co_await client_->startTranscription(std::move(url), model, persist);
    co_return co_await pollJob(accepted.jobId, format);
}

asio::awaitable<std::string> MCPServer::transcribeExisting(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    const auto model = optionalString(arguments, "model");
    const bool force = strictBoolArgument(arguments, "force", false);
    const ExportFormat format = resolveFormat(arguments);
    co_await requireFeature("transcribe_existing", "transcribing existing recordings");

    const JobAccepted accepted = co_await client_->startExistingTranscription(std::move(id), model, force);
    co_return co_await pollJob(accepted.jobId, format);
}

// ---------------------------------------------------------------------------------------------
// Recordings and transcripts

asio::awaitable<std::string> MCPServer::renameTranscription(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    std::string title = requiredString(arguments, "title");
    co_await requireFeature("rename", "renaming recordings");
    co_return jsonString(co_await client_->renameTranscription(std::move(id), std::move(title)));
}

asio::awaitable<std::string> MCPServer::listTranscriptions(JSON arguments) const {
    const auto limit = optionalInteger(arguments, "limit");

    std::vector<TranscriptionSummaryRow> rows;
    if (arguments.contains("transcribed")) {
        const bool transcribed = strictBoolArgument(arguments, "transcribed", false);
        co_await requireFeature("transcribe_existing", "transcription filters");
        rows = co_await client_->transcriptions(transcribed);
    } else {
        rows = co_await client_->transcriptions();
    }

    if (limit) {
        const auto keep = static_cast<std::uint64_t>(std::max<std::int64_t>(*limit, 0));
        if (keep < rows.size()) rows.resize(static_cast<std::size_t>(keep));
    }
    co_return jsonString(rows);
}

asio::awaitable<std::string> MCPServer::readTranscription(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    const TranscriptionDetail transcript = co_await client_->transcription(std::move(id));
    co_return Formatters::plainText(Formatters::renderableSegments(transcript.segments));
}

asio::awaitable<std::string> MCPServer::deleteTranscription(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    // Only a JSON true goes ahead: a hard delete has no undo.
    const auto confirm = arguments.find("confirm");
    if (isStrictBool(confirm == arguments.end() ? nullptr : &*confirm) != std::optional<bool>(true)) {
        throw ToolExecutionError(
            "Deleting a recording is permanent and cannot be undone. Pass confirm: true to proceed.");
    }
    co_await requireFeature("deletes", "deletes");
    co_await client_->deleteTranscription(id);
    co_return "Deleted transcription " + id + ".";
}

// ---------------------------------------------------------------------------------------------
// Models

asio::awaitable<std::string> MCPServer::listSttModels() const { co_return jsonString(co_await client_->models()); }

asio::awaitable<std::string> MCPServer::selectSttModel(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    co_await client_->selectModel(id);
    co_return "Selected model " + id + ".";
}

asio::awaitable<std::string> MCPServer::listLlmModels() const { co_return jsonString(co_await client_->aiModels()); }

// ---------------------------------------------------------------------------------------------
// Summaries

asio::awaitable<std::string> MCPServer::summarizeTranscription(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    co_await requireFeature("summaries", "summaries");
    // Passed on as given, both together included: the application decides how they combine.
    auto promptId = optionalString(arguments, "prompt_id");
    auto customPrompt = optionalString(arguments, "custom_prompt");
    auto language = optionalString(arguments, "language");

    const JobAccepted accepted = co_await client_->startSummary(std::move(id), std::move(promptId),
                                                                std::move(customPrompt), std::move(language));
    for (;;) {
        const SummaryJobStatus job = co_await client_->summaryJobStatus(accepted.jobId);
        if (job.status == "done") co_return job.text.value_or("");
        if (job.status == "failed") throw ToolExecutionError(job.error.value_or("Summary failed."));
        if (!isRunning(job.status)) throw unexpectedStatus(job.status);
        co_await timekeeper_.sleepFor(pollInterval);
    }
}

asio::awaitable<std::string> MCPServer::getSummary(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    const auto summaryId = optionalString(arguments, "summary_id");
    if (summaryId && !summaryId->empty()) {
        const auto entries = co_await client_->summaries(std::move(id));
        co_return matchSummary(entries, *summaryId).text;
    }
    co_return co_await client_->summary(std::move(id));
}

asio::awaitable<std::string> MCPServer::listSummaries(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    const auto entries = co_await client_->summaries(std::move(id));
    std::vector<CompactSummaryEntry> listed;
    listed.reserve(entries.size());
    for (const auto& entry : entries) listed.push_back(compact(entry));
    co_return jsonString(listed);
}

asio::awaitable<std::string> MCPServer::deleteSummary(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    co_await requireFeature("deletes", "deletes");
    co_await client_->deleteSummary(id);
    co_return "Deleted summary " + id + ".";
}

// ---------------------------------------------------------------------------------------------
// Sending

asio::awaitable<std::string> MCPServer::listDestinations() const {
    co_await requireFeature("sends", "sending to destinations");
    co_return jsonString(co_await client_->destinations());
}

asio::awaitable<std::string> MCPServer::sendTranscription(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    std::string destination = requiredString(arguments, "destination");
    co_await requireFeature("sends", "sending to destinations");

    const JobAccepted accepted = co_await client_->startSend(std::move(id), std::move(destination));
    for (;;) {
        const SendJobStatus job = co_await client_->sendJobStatus(accepted.jobId);
        if (job.status == "done") co_return jsonString(job);
        if (job.status == "failed") throw ToolExecutionError(job.error.value_or("Send failed."));
        if (!isRunning(job.status)) throw unexpectedStatus(job.status);
        co_await timekeeper_.sleepFor(pollInterval);
    }
}

// ---------------------------------------------------------------------------------------------
// Prompts

asio::awaitable<std::string> MCPServer::listPrompts(JSON arguments) const {
    co_await requireFeature("prompts", "prompts");
    co_return jsonString(co_await client_->prompts(optionalString(arguments, "scope")));
}

asio::awaitable<std::string> MCPServer::createPrompt(JSON arguments) const {
    std::string title = requiredString(arguments, "title");
    std::string body = requiredString(arguments, "body");
    co_await requireFeature("prompts", "prompts");
    std::string scope = optionalString(arguments, "scope").value_or("summarization");
    co_return jsonString(co_await client_->createPrompt(std::move(title), std::move(body), std::move(scope)));
}

asio::awaitable<std::string> MCPServer::updatePrompt(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    co_await requireFeature("prompts", "prompts");
    // Neither given is still sent: the application decides what an empty update means.
    auto title = optionalString(arguments, "title");
    auto body = optionalString(arguments, "body");
    co_return jsonString(co_await client_->updatePrompt(std::move(id), std::move(title), std::move(body)));
}

asio::awaitable<std::string> MCPServer::deletePrompt(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    co_await requireFeature("prompts", "prompts");
    co_await client_->deletePrompt(id);
    co_return "Deleted prompt " + id + ".";
}

// ---------------------------------------------------------------------------------------------
// Word replacements

asio::awaitable<std::string> MCPServer::listReplacements(JSON) const {
    co_await requireFeature("replacements", "word replacements");
    co_return jsonString(co_await client_->replacements());
}

asio::awaitable<std::string> MCPServer::addReplacement(JSON arguments) const {
    std::string original = requiredString(arguments, "original");
    // The replacement may be empty (a rule that removes the original) but must be a text.
    auto replacement = optionalString(arguments, "replacement");
    if (!replacement) throw ToolCallError::missingArgument("replacement");
    co_await requireFeature("replacements", "word replacements");
    co_return jsonString(co_await client_->addReplacement(std::move(original), std::move(*replacement)));
}

asio::awaitable<std::string> MCPServer::deleteReplacement(JSON arguments) const {
    std::string id = requiredString(arguments, "id");
    co_await requireFeature("replacements", "word replacements");
    co_await client_->deleteReplacement(id);
    co_return "Deleted replacement " + id + ".";
}

}  // namespace PalavoxAPI
