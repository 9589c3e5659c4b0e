// SPDX-License-Identifier: Apache-2.0
// The MCP tools: what each one does (read the arguments, pass the feature gate, call the
// application and turn its reply into the one result text), and at the end the table that lists
// them with their definitions. Nothing here writes to standard output: that stream carries the
// protocol.

#include "PalavoxAPIClient/MCPServer.h"

#include "PalavoxAPIClient/JobPoll.h"
#include "PalavoxAPIClient/JobState.h"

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

using JSON = MCPServer::JSON;

// The argument readers under their short names.
constexpr auto requiredString = &MCPServer::requiredString;
constexpr auto optionalString = &MCPServer::optionalString;
constexpr auto isStrictBool = &MCPServer::isStrictBool;
constexpr auto strictBoolArgument = &MCPServer::strictBoolArgument;
constexpr auto resolveFormat = &MCPServer::resolveFormat;
constexpr auto optionalInteger = &MCPServer::optionalInteger;

// Forwards to MCPServer::jsonString for any value type. Every tool that answers with a record or a
// list uses it to build its result text.
template <typename Value>
std::string jsonString(const Value& value) {
    return MCPServer::jsonString(value);
}

using Deletion = asio::awaitable<void> (APIClientProtocol::*)(std::string id);

// How every delete tool ends once its arguments are read: the feature gate, the deletion, and the
// sentence that confirms it ("Deleted prompt <id>.").
asio::awaitable<std::string> gatedDelete(const MCPServer& server, Feature feature, Deletion deletion,
                                         std::string_view what, std::string id) {
    // The gate comes before the deletion, so a refused feature never reaches the application. The
    // feature is a parameter because prompts and replacements gate their deletes by their own
    // features, not by Feature::deletes.
    co_await server.requireFeature(feature);
    // The member pointer lets this one helper run deleteTranscription, deleteSummary, deletePrompt
    // or deleteReplacement. The id is copied here, not moved, because the sentence below still
    // needs it.
    co_await (*server.client().*deletion)(id);
    co_return "Deleted " + std::string(what) + " " + id + ".";
}

// One summary as "list_summaries" lists it: the entry without its text, with the text's length.
struct CompactSummaryEntry {
    std::string id;
    std::string createdAt;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    // A character count of the summary text (see characterCount), not its length in bytes.
    std::int64_t textLength = 0;
};

// Lets nlohmann::ordered_json convert an entry, and so a vector of them, in this key order: id,
// createdAt, promptTitle, model, textLength.
void to_json(nlohmann::ordered_json& j, const CompactSummaryEntry& entry) {
    // Starting from an empty object keeps the result an object even when promptTitle and model are
    // both absent. Absent optionals are left out rather than written as null.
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
    // An empty text counts 0 without converting it or building an ICU iterator.
    if (text.empty()) return 0;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU cannot build the iterator, the count falls back to code points. The
    // e-plus-combining-accent example then counts 2 instead of 1.
    if (U_FAILURE(status) || !characters) return unicode.countChar32();
    characters->setText(unicode);
    std::int64_t count = 0;
    // first() puts the iterator at the start. Each next() returns the following boundary until
    // DONE, so the count is the number of boundaries after the start. Example: "ab" has boundaries
    // 0, 1 and 2; next returns 1, then 2, then DONE, so the count is 2.
    characters->first();
    while (characters->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

CompactSummaryEntry compact(const SummaryEntry& entry) {
    // Every field is copied except the text, which is replaced by its character count.
    return {entry.id, entry.createdAt, entry.promptTitle, entry.model, characterCount(entry.text)};
}

// Waits for a job through `status` (one poll per second through the server's timekeeper) and
// gives it once done; a failed job ends the tool with its error, or `failure` when it names none.
template <typename Job>
asio::awaitable<Job> finishedJob(const MCPServer& server, JobStatusRead<Job> status, std::string id,
                                 std::string_view failure) {
    // A failing poll ends the tool; the job may still run in the application.
    JobEnd<Job> end = co_await awaitJobEnd(*server.client(), status, std::move(id), server.timekeeper(), failure);
    // Any end other than "done" becomes a ToolExecutionError carrying the text awaitJobEnd built.
    // That text is the job's own error, the `failure` text, or the unexpected-status sentence. No
    // progress hook is passed, so nothing is shown while polling.
    if (end.failure) throw ToolExecutionError(*end.failure);
    co_return std::move(end.job);
}

// ---------------------------------------------------------------------------------------------
// Transcription jobs

// Waits for a transcription job and renders its result.
asio::awaitable<std::string> pollJob(const MCPServer& server, std::string id, ExportFormat format) {
    const JobStatus job =
        co_await finishedJob(server, &APIClientProtocol::jobStatus, std::move(id), "Transcription failed.");
    // Reached only after finishedJob returned a job that ended "done", which is what
    // finishedTranscription expects.
    co_return JobState::finishedTranscription(job, format);
}

asio::awaitable<std::string> transcribeFile(const MCPServer& server, const JSON& arguments) {
    // All arguments are read first, so a missing path or a bad format fails before the file is
    // touched. Unlike the URL and existing-recording tools, no feature gate is checked.
    const std::string path = requiredString(arguments, "path");
    const auto model = optionalString(arguments, "model");
    const bool persist = strictBoolArgument(arguments, "persist", true);
    const ExportFormat format = resolveFormat(arguments);

    MediaData media;
    try {
        // The reader yields MediaData, either the bytes in memory or a shared MediaFile; the two
        // branches below upload each form.
        media = server.fileReader()(path);
    } catch (const std::exception& error) {
        throw ToolExecutionError("Could not read " + path + ": " + error.what());
    } catch (...) {
        throw ToolExecutionError("Could not read " + path + ": unknown error");
    }

    JobAccepted accepted;
    // Bytes are moved into the upload; otherwise the shared MediaFile is passed. Both go under the
    // path's last component as the upload name, so "/tmp/talk.m4a" uploads as "talk.m4a".
    if (auto* bytes = std::get_if<Bytes>(&media)) {
        accepted = co_await server.client()->startTranscription(std::move(*bytes), JobState::lastPathComponent(path),
                                                                model, persist);
    } else {
        accepted =
            co_await server.client()->startTranscription(std::get<std::shared_ptr<const MediaFile>>(std::move(media)),
                                                         JobState::lastPathComponent(path), model, persist);
    }
    // The job id from the accepted reply is polled until the job ends, then rendered in the
    // requested format.
    co_return co_await pollJob(server, accepted.jobId, format);
}

asio::awaitable<std::string> transcribeURL(const MCPServer& server, const JSON& arguments) {
    std::string url = requiredString(arguments, "url");
    const auto model = optionalString(arguments, "model");
    const bool persist = strictBoolArgument(arguments, "persist", true);
    const ExportFormat format = resolveFormat(arguments);
    // The gate follows argument reading, so a missing url is reported as a missing argument before
    // the feature is checked.
    co_await server.requireFeature(Feature::urlTranscription);

    const JobAccepted accepted = co_await server.client()->startTranscription(std::move(url), model, persist);
    co_return co_await pollJob(server, accepted.jobId, format);
}

asio::awaitable<std::string> transcribeExisting(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    const auto model = optionalString(arguments, "model");
    // Without force the call asks for no re-transcription. The application decides what happens to
    // a recording that is already transcribed.
    const bool force = strictBoolArgument(arguments, "force", false);
    const ExportFormat format = resolveFormat(arguments);
    // The gate comes only after all four arguments are read, as in transcribeURL.
    co_await server.requireFeature(Feature::transcribeExisting);

    const JobAccepted accepted = co_await server.client()->startExistingTranscription(std::move(id), model, force);
    co_return co_await pollJob(server, accepted.jobId, format);
}

// ---------------------------------------------------------------------------------------------
// Recordings and transcripts

asio::awaitable<std::string> renameTranscription(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    std::string title = requiredString(arguments, "title");
    // Both arguments are required and read before the gate; the renamed record comes back as JSON.
    co_await server.requireFeature(Feature::rename);
    co_return jsonString(co_await server.client()->renameTranscription(std::move(id), std::move(title)));
}

asio::awaitable<std::string> listTranscriptions(const MCPServer& server, const JSON& arguments) {
    // The limit is read before any request, so a bad limit fails without calling the application.
    const auto limit = optionalInteger(arguments, "limit");

    std::vector<TranscriptionSummaryRow> rows;
    // Only a present "transcribed" argument needs the filter feature and uses the filtered
    // overload. Without it the unfiltered list is fetched and no gate applies.
    if (arguments.contains("transcribed")) {
        const bool transcribed = strictBoolArgument(arguments, "transcribed", false);
        co_await server.requireFeature(Feature::transcriptionFilters);
        rows = co_await server.client()->transcriptions(transcribed);
    } else {
        rows = co_await server.client()->transcriptions();
    }

    if (limit) {
        // A negative limit clamps to 0. Examples: limit -3 keeps 0 rows and empties the list;
        // limit 5 with 3 rows leaves all 3; limit 2 with 3 rows keeps the first 2, in the order
        // the application returned them.
        const auto keep = static_cast<std::uint64_t>(std::max<std::int64_t>(*limit, 0));
        if (keep < rows.size()) rows.resize(static_cast<std::size_t>(keep));
    }
    co_return jsonString(rows);
}

asio::awaitable<std::string> readTranscription(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    const TranscriptionDetail transcript = co_await server.client()->transcription(std::move(id));
    // No format argument: the transcript is always returned as plain text, one line per segment.
    co_return Formatters::plainText(transcript);
}

asio::awaitable<std::string> deleteTranscription(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    // Only a JSON true goes ahead: a hard delete has no undo.
    const auto confirm = arguments.find("confirm");
    // A missing key is passed as null. Any result other than an engaged true refuses, before the
    // feature gate and before the application is called.
    if (isStrictBool(confirm == arguments.end() ? nullptr : &*confirm) != std::optional<bool>(true)) {
        throw ToolExecutionError(
            "Deleting a recording is permanent and cannot be undone. Pass confirm: true to proceed.");
    }
    // Confirms with "Deleted transcription <id>.".
    co_return co_await gatedDelete(server, Feature::deletes, &APIClientProtocol::deleteTranscription, "transcription",
                                   std::move(id));
}

// ---------------------------------------------------------------------------------------------
// Models

asio::awaitable<std::string> listSttModels(const MCPServer& server, const JSON&) {
    // No feature gate: the installed voice models come back as JSON.
    co_return jsonString(co_await server.client()->models());
}

asio::awaitable<std::string> selectSttModel(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    // The id is copied, not moved, because the reply sentence below still needs it.
    co_await server.client()->selectModel(id);
    co_return "Selected model " + id + ".";
}

asio::awaitable<std::string> listLlmModels(const MCPServer& server, const JSON&) {
    // No feature gate, as for the voice models.
    co_return jsonString(co_await server.client()->aiModels());
}

// ---------------------------------------------------------------------------------------------
// Summaries

asio::awaitable<std::string> summarizeTranscription(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    // The gate is checked after the required id but before the optional arguments are read.
    co_await server.requireFeature(Feature::summaries);
    // Passed on as given, both together included: the application decides how they combine.
    auto promptId = optionalString(arguments, "prompt_id");
    auto customPrompt = optionalString(arguments, "custom_prompt");
    auto language = optionalString(arguments, "language");

    const JobAccepted accepted = co_await server.client()->startSummary(std::move(id), std::move(promptId),
                                                                        std::move(customPrompt), std::move(language));
    // The summary job is polled to its end. Its text is the whole tool result, and a job that ends
    // done without text gives "".
    const SummaryJobStatus job =
        co_await finishedJob(server, &APIClientProtocol::summaryJobStatus, accepted.jobId, "Summary failed.");
    co_return job.text.value_or("");
}

asio::awaitable<std::string> getSummary(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    const auto summaryId = optionalString(arguments, "summary_id");
    // An empty summary_id is treated like an absent one, so the latest summary is returned.
    if (summaryId && !summaryId->empty()) {
        // The full history is fetched and matchSummary picks the entry for summary_id; only that
        // entry's text is returned.
        const auto entries = co_await server.client()->summaries(std::move(id));
        co_return matchSummary(entries, *summaryId).text;
    }
    // Without a summary_id, summary(id) fetches the latest summary text directly.
    co_return co_await server.client()->summary(std::move(id));
}

asio::awaitable<std::string> listSummaries(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    const auto entries = co_await server.client()->summaries(std::move(id));
    std::vector<CompactSummaryEntry> listed;
    // One compact entry per summary, in the order the application lists them.
    listed.reserve(entries.size());
    for (const auto& entry : entries) listed.push_back(compact(entry));
    co_return jsonString(listed);
}

asio::awaitable<std::string> deleteSummary(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    // Gated by Feature::deletes like a recording, but without the confirm check, since a summary
    // can be regenerated.
    co_return co_await gatedDelete(server, Feature::deletes, &APIClientProtocol::deleteSummary, "summary",
                                   std::move(id));
}

// ---------------------------------------------------------------------------------------------
// Sending

asio::awaitable<std::string> listDestinations(const MCPServer& server, const JSON&) {
    // The destinations are gated by the same feature as sending itself.
    co_await server.requireFeature(Feature::sends);
    co_return jsonString(co_await server.client()->destinations());
}

asio::awaitable<std::string> sendTranscription(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    std::string destination = requiredString(arguments, "destination");
    // Both required arguments are read before the gate.
    co_await server.requireFeature(Feature::sends);

    const JobAccepted accepted = co_await server.client()->startSend(std::move(id), std::move(destination));
    // The send job is polled to its end; a failed send without its own error reports "Send
    // failed.".
    const SendJobStatus job =
        co_await finishedJob(server, &APIClientProtocol::sendJobStatus, accepted.jobId, "Send failed.");
    // The final send status is returned as JSON, not a sentence.
    co_return jsonString(job);
}

// ---------------------------------------------------------------------------------------------
// Prompts

asio::awaitable<std::string> listPrompts(const MCPServer& server, const JSON& arguments) {
    co_await server.requireFeature(Feature::prompts);
    // An absent scope is passed on as absent, which lists prompts of every scope.
    co_return jsonString(co_await server.client()->prompts(optionalString(arguments, "scope")));
}

asio::awaitable<std::string> createPrompt(const MCPServer& server, const JSON& arguments) {
    std::string title = requiredString(arguments, "title");
    std::string body = requiredString(arguments, "body");
    co_await server.requireFeature(Feature::prompts);
    // A missing scope becomes "summarization", as the tool description says.
    std::string scope = optionalString(arguments, "scope").value_or("summarization");
    co_return jsonString(co_await server.client()->createPrompt(std::move(title), std::move(body), std::move(scope)));
}

asio::awaitable<std::string> updatePrompt(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    co_await server.requireFeature(Feature::prompts);
    // Neither given is still sent: the application decides what an empty update means.
    auto title = optionalString(arguments, "title");
    auto body = optionalString(arguments, "body");
    // The title and body are passed as optionals, so either or both may be absent.
    co_return jsonString(co_await server.client()->updatePrompt(std::move(id), std::move(title), std::move(body)));
}

asio::awaitable<std::string> deletePrompt(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    // Deleting a prompt is gated by Feature::prompts, not Feature::deletes.
    co_return co_await gatedDelete(server, Feature::prompts, &APIClientProtocol::deletePrompt, "prompt", std::move(id));
}

// ---------------------------------------------------------------------------------------------
// Word replacements

asio::awaitable<std::string> listReplacements(const MCPServer& server, const JSON&) {
    co_await server.requireFeature(Feature::replacements);
    // The rules come back as JSON after the replacements gate.
    co_return jsonString(co_await server.client()->replacements());
}

asio::awaitable<std::string> addReplacement(const MCPServer& server, const JSON& arguments) {
    std::string original = requiredString(arguments, "original");
    // The replacement may be empty (a rule that removes the original) but must be a text.
    auto replacement = optionalString(arguments, "replacement");
    // A missing replacement is reported by ToolCallError::missingArgument, before the feature gate
    // is checked.
    if (!replacement) throw ToolCallError::missingArgument("replacement");
    co_await server.requireFeature(Feature::replacements);
    co_return jsonString(co_await server.client()->addReplacement(std::move(original), std::move(*replacement)));
}

asio::awaitable<std::string> deleteReplacement(const MCPServer& server, const JSON& arguments) {
    std::string id = requiredString(arguments, "id");
    // Gated by Feature::replacements, like the other replacement tools.
    co_return co_await gatedDelete(server, Feature::replacements, &APIClientProtocol::deleteReplacement, "replacement",
                                   std::move(id));
}

// Properties that several transcription tools share, worded once.
const MCPServer::ToolProperty activeModelProperty{"model", "string",
                                                  "Voice model id to transcribe with (defaults to the active model)."};
// Shared by transcribe_file and transcribe_url; transcribe_existing has no persist property and
// words its model default differently.
const MCPServer::ToolProperty persistProperty{"persist", "boolean",
                                              "Save the transcription to Palavox's history (default true)."};
// Shared by all three transcription tools, whose handlers read it through resolveFormat.
const MCPServer::ToolProperty formatProperty{
    "format", "string",
    "Output format: txt, srt, vtt, json, or md (default txt). md renders speaker-labelled Markdown paragraphs with "
    "timestamps."};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The tool table

// The descriptions are what an assistant reads to choose and fill a tool; they are interface text.
const std::vector<MCPServer::Tool>& MCPServer::tools() {
    // A function-local static: the table is built once, on the first call, and lives for the rest
    // of the program. Each Tool gives a name, a description, its properties, the names it
    // requires, and the handler it runs.
    static const std::vector<Tool> table = {
        Tool{
            "transcribe_file",
            "Upload and transcribe an audio or video file, waiting for the result.",
            {
                {"path", "string", "Absolute path to the media file."},
                activeModelProperty,
                persistProperty,
                formatProperty,
            },
            {"path"},
            &transcribeFile,
        },
        Tool{
            "transcribe_url",
            "Download and transcribe media from an http(s) URL (YouTube and any site yt-dlp supports), waiting for "
            "the result. Requires the Media Grabber plugin installed in Palavox → Settings → Downloads. Playlist "
            "URLs transcribe their first entry only.",
            {
                {"url", "string", "http(s) URL of the media page or file."},
                activeModelProperty,
                persistProperty,
                formatProperty,
            },
            {"url"},
            &transcribeURL,
        },
        Tool{
            "summarize_transcription",
            "Summarize a transcript with Palavox's active AI model, waiting for the result. Optionally pick a "
            "saved prompt by id (see list_prompts) or pass custom instructions.",
            {
                {"id", "string", "Transcription id."},
                {"prompt_id", "string", "Saved prompt id from list_prompts."},
                {"custom_prompt", "string", "Instruction text to use instead of a saved prompt."},
                {"language", "string", "Language code for the summary."},
            },
            {"id"},
            &summarizeTranscription,
        },
        Tool{
            "rename_transcription",
            "Rename a recording.",
            {
                {"id", "string", "Transcription id."},
                {"title", "string", "New name."},
            },
            {"id", "title"},
            &renameTranscription,
        },
        Tool{
            "list_destinations",
            "List Send to destinations set up in Palavox (webhooks and cloud storage).",
            {},
            {},
            &listDestinations,
        },
        Tool{
            "send_transcription",
            "Send a recording to a destination from list_destinations, waiting for the result. Sending again "
            "uploads again.",
            {
                {"id", "string", "Transcription id."},
                {"destination", "string", "Destination id from list_destinations."},
            },
            {"id", "destination"},
            &sendTranscription,
        },
        Tool{
            "list_prompts",
            "List saved summary prompts, built-in and user-created. Built-in prompts are read-only.",
            {
                {"scope", "string", "Filter by scope, \"summarization\" or \"dictation\" (default: all)."},
            },
            {},
            &listPrompts,
        },
        Tool{
            "create_prompt",
            "Create a user prompt for use with summarize_transcription. Built-in prompts are read-only and can't "
            "be created this way.",
            {
                {"title", "string", "Prompt title."},
                {"body", "string", "Prompt instruction text."},
                {"scope", "string", "Prompt scope, \"summarization\" or \"dictation\" (default: \"summarization\")."},
            },
            {"title", "body"},
            &createPrompt,
        },
        Tool{
            "update_prompt",
            "Update a user prompt's title and/or body. Built-in prompts are read-only and can't be updated.",
            {
                {"id", "string", "Prompt id."},
                {"title", "string", "New title."},
                {"body", "string", "New instruction text."},
            },
            {"id"},
            &updatePrompt,
        },
        Tool{
            "delete_prompt",
            "Delete a user prompt. Built-in prompts are read-only and can't be deleted.",
            {
                {"id", "string", "Prompt id."},
            },
            {"id"},
            &deletePrompt,
        },
        Tool{
            "list_replacements",
            "List word replacement rules. These rules apply to new transcripts only — they do not change existing "
            "transcripts.",
            {},
            {},
            &listReplacements,
        },
        Tool{
            "add_replacement",
            "Add a word replacement rule, applied to new transcripts only.",
            {
                {"original", "string", "Text to replace."},
                {"replacement", "string", "Replacement text."},
            },
            {"original", "replacement"},
            &addReplacement,
        },
        Tool{
            "delete_replacement",
            "Delete a word replacement rule.",
            {
                {"id", "string", "Replacement id."},
            },
            {"id"},
            &deleteReplacement,
        },
        Tool{
            "list_transcriptions",
            "List past transcriptions.",
            {
                {"limit", "integer", "Only return the N most recent transcriptions."},
                {"transcribed", "boolean",
                 "Only return recordings whose isTranscribed matches (false = not transcribed yet)."},
            },
            {},
            &listTranscriptions,
        },
        Tool{
            "read_transcription",
            "Read a transcript's text.",
            {
                {"id", "string", "Transcription id."},
            },
            {"id"},
            &readTranscription,
        },
        Tool{
            "get_summary",
            "Get a transcript's AI summary (the latest one, unless summary_id is given).",
            {
                {"id", "string", "Transcription id."},
                {"summary_id", "string",
                 "Optional uuid prefix identifying one entry from list_summaries, for fetching an older summary "
                 "instead of the latest."},
            },
            {"id"},
            &getSummary,
        },
        Tool{
            "list_summaries",
            "List a transcript's summary history (newest first) without the summary text — fetch one via "
            "get_summary's summary_id.",
            {
                {"id", "string", "Transcription id."},
            },
            {"id"},
            &listSummaries,
        },
        Tool{
            "list_stt_models",
            "List installed speech-to-text (transcription) models.",
            {},
            {},
            &listSttModels,
        },
        Tool{
            "select_stt_model",
            "Select the active speech-to-text (transcription) model.",
            {
                {"id", "string", "Voice model id."},
            },
            {"id"},
            &selectSttModel,
        },
        Tool{
            "list_llm_models",
            "List configured LLM configurations used for summaries and AI features.",
            {},
            {},
            &listLlmModels,
        },
        Tool{
            "delete_transcription",
            "Permanently delete a recording and its transcript. This is a hard delete — no Trash, no undo. "
            "Requires confirm: true, or the tool refuses without calling the API.",
            {
                {"id", "string", "Transcription id."},
                {"confirm", "boolean", "Must be exactly true to proceed; the deletion is permanent."},
            },
            {"id", "confirm"},
            &deleteTranscription,
        },
        Tool{
            "delete_summary",
            "Delete one summary. Unlike a recording, a summary can be regenerated.",
            {
                {"id", "string", "Summary id."},
            },
            {"id"},
            &deleteSummary,
        },
        Tool{
            "transcribe_existing",
            "Transcribe a recording that is already in Palavox's history, in place, waiting for the result. One "
            "runs at a time; a temporary failure means try again later.",
            {
                {"id", "string", "Transcription id from list_transcriptions."},
                {"model", "string", "Voice model id to transcribe with (defaults to the recording's own model)."},
                {"force", "boolean", "Transcribe again even if the recording is already transcribed (default false)."},
                formatProperty,
            },
            {"id"},
            &transcribeExisting,
        },
    };
    // A reference to the static table, valid for every later call.
    return table;
}

}  // namespace PalavoxAPI
