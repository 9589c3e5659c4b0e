// The MCP tool table, the argument readers every tool uses, the feature gate and the routing of a
// call by tool name.

#include "PalavoxAPIClient/MCPServer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PalavoxAPI {

namespace {

struct PropertySpec {
    const char* key;
    const char* type;
    const char* description;
};

struct ToolSpec {
    const char* name;
    const char* description;
    std::vector<PropertySpec> properties;
    std::vector<const char*> required;
};

// The descriptions are what an assistant reads to choose and fill a tool; they are interface text.
const std::vector<ToolSpec>& toolSpecs() {
    static const std::vector<ToolSpec> specs = {
        ToolSpec{
            "transcribe_file",
            "Upload and transcribe an audio or video file, waiting for the result.",
            {
                {"path", "string",
                 "Absolute path to the media file."},
                {"model", "string",
                 "Voice model id to transcribe with (defaults to the active model)."},
                {"persist", "boolean",
                 "Save the transcription to Palavox's history (default true)."},
                {"format", "string",
                 "Output format: txt, srt, vtt, json, or md (default txt). md renders speaker-labelled Markdown "
                 "paragraphs with timestamps."},
            },
            {"path"},
        },
        ToolSpec{
            "transcribe_url",
            "Download and transcribe media from an http(s) URL (YouTube and any site yt-dlp supports), waiting for "
            "the result. Requires the Media Grabber plugin installed in Palavox → Settings → Downloads. Playlist "
            "URLs transcribe their first entry only.",
            {
                {"url", "string",
                 "http(s) URL of the media page or file."},
                {"model", "string",
                 "Voice model id to transcribe with (defaults to the active model)."},
                {"persist", "boolean",
                 "Save the transcription to Palavox's history (default true)."},
                {"format", "string",
                 "Output format: txt, srt, vtt, json, or md (default txt). md renders speaker-labelled Markdown "
                 "paragraphs with timestamps."},
            },
            {"url"},
        },
        ToolSpec{
            "summarize_transcription",
            "Summarize a transcript with Palavox's active AI model, waiting for the result. Optionally pick a "
            "saved prompt by id (see list_prompts) or pass custom instructions.",
            {
                {"id", "string",
                 "Transcription id."},
                {"prompt_id", "string",
                 "Saved prompt id from list_prompts."},
                {"custom_prompt", "string",
                 "Instruction text to use instead of a saved prompt."},
                {"language", "string",
                 "Language code for the summary."},
            },
            {"id"},
        },
        ToolSpec{
            "rename_transcription",
            "Rename a recording.",
            {
                {"id", "string",
                 "Transcription id."},
                {"title", "string",
                 "New name."},
            },
            {"id", "title"},
        },
        ToolSpec{
            "list_destinations",
            "List Send to destinations set up in Palavox (webhooks and cloud storage).",
            {},
            {},
        },
        ToolSpec{
            "send_transcription",
            "Send a recording to a destination from list_destinations, waiting for the result. Sending again "
            "uploads again.",
            {
                {"id", "string",
                 "Transcription id."},
                {"destination", "string",
                 "Destination id from list_destinations."},
            },
            {"id", "destination"},
        },
        ToolSpec{
            "list_prompts",
            "List saved summary prompts, built-in and user-created. Built-in prompts are read-only.",
            {
                {"scope", "string",
                 "Filter by scope, \"summarization\" or \"dictation\" (default: all)."},
            },
            {},
        },
        ToolSpec{
            "create_prompt",
            "Create a user prompt for use with summarize_transcription. Built-in prompts are read-only and can't "
            "be created this way.",
            {
                {"title", "string",
                 "Prompt title."},
                {"body", "string",
                 "Prompt instruction text."},
                {"scope", "string",
                 "Prompt scope, \"summarization\" or \"dictation\" (default: \"summarization\")."},
            },
            {"title", "body"},
        },
        ToolSpec{
            "update_prompt",
            "Update a user prompt's title and/or body. Built-in prompts are read-only and can't be updated.",
            {
                {"id", "string",
                 "Prompt id."},
                {"title", "string",
                 "New title."},
                {"body", "string",
                 "New instruction text."},
            },
            {"id"},
        },
        ToolSpec{
            "delete_prompt",
            "Delete a user prompt. Built-in prompts are read-only and can't be deleted.",
            {
                {"id", "string",
                 "Prompt id."},
            },
            {"id"},
        },
        ToolSpec{
            "list_replacements",
            "List word replacement rules. These rules apply to new transcripts only — they do not change existing "
            "transcripts.",
            {},
            {},
        },
        ToolSpec{
            "add_replacement",
            "Add a word replacement rule, applied to new transcripts only.",
            {
                {"original", "string",
                 "Text to replace."},
                {"replacement", "string",
                 "Replacement text."},
            },
            {"original", "replacement"},
        },
        ToolSpec{
            "delete_replacement",
            "Delete a word replacement rule.",
            {
                {"id", "string",
                 "Replacement id."},
            },
            {"id"},
        },
        ToolSpec{
            "list_transcriptions",
            "List past transcriptions.",
            {
                {"limit", "integer",
                 "Only return the N most recent transcriptions."},
                {"transcribed", "boolean",
                 "Only return recordings whose isTranscribed matches (false = not transcribed yet)."},
            },
            {},
        },
        ToolSpec{
            "read_transcription",
            "Read a transcript's text.",
            {
                {"id", "string",
                 "Transcription id."},
            },
            {"id"},
        },
        ToolSpec{
            "get_summary",
            "Get a transcript's AI summary (the latest one, unless summary_id is given).",
            {
                {"id", "string",
                 "Transcription id."},
                {"summary_id", "string",
                 "Optional uuid prefix identifying one entry from list_summaries, for fetching an older summary "
                 "instead of the latest."},
            },
            {"id"},
        },
        ToolSpec{
            "list_summaries",
            "List a transcript's summary history (newest first) without the summary text — fetch one via "
            "get_summary's summary_id.",
            {
                {"id", "string",
                 "Transcription id."},
            },
            {"id"},
        },
        ToolSpec{
            "list_stt_models",
            "List installed speech-to-text (transcription) models.",
            {},
            {},
        },
        ToolSpec{
            "select_stt_model",
            "Select the active speech-to-text (transcription) model.",
            {
                {"id", "string",
                 "Voice model id."},
            },
            {"id"},
        },
        ToolSpec{
            "list_llm_models",
            "List configured LLM configurations used for summaries and AI features.",
            {},
            {},
        },
        ToolSpec{
            "delete_transcription",
            "Permanently delete a recording and its transcript. This is a hard delete — no Trash, no undo. "
            "Requires confirm: true, or the tool refuses without calling the API.",
            {
                {"id", "string",
                 "Transcription id."},
                {"confirm", "boolean",
                 "Must be exactly true to proceed; the deletion is permanent."},
            },
            {"id", "confirm"},
        },
        ToolSpec{
            "delete_summary",
            "Delete one summary. Unlike a recording, a summary can be regenerated.",
            {
                {"id", "string",
                 "Summary id."},
            },
            {"id"},
        },
        ToolSpec{
            "transcribe_existing",
            "Transcribe a recording that is already in Palavox's history, in place, waiting for the result. One "
            "runs at a time; a temporary failure means try again later.",
            {
                {"id", "string",
                 "Transcription id from list_transcriptions."},
                {"model", "string",
                 "Voice model id to transcribe with (defaults to the recording's own model)."},
                {"force", "boolean",
                 "Transcribe again even if the recording is already transcribed (default false)."},
                {"format", "string",
                 "Output format: txt, srt, vtt, json, or md (default txt). md renders speaker-labelled Markdown "
                 "paragraphs with timestamps."},
            },
            {"id"},
        },
    };
    return specs;
}

MCPServer::JSON definition(const ToolSpec& spec) {
    using JSON = MCPServer::JSON;
    JSON properties = JSON::object();
    for (const auto& property : spec.properties) {
        JSON schema = JSON::object();
        schema["type"] = property.type;
        schema["description"] = property.description;
        properties[property.key] = std::move(schema);
    }
    JSON inputSchema = JSON::object();
    inputSchema["type"] = "object";
    inputSchema["properties"] = std::move(properties);
    // A tool without required arguments carries no "required" key at all.
    if (!spec.required.empty()) {
        JSON required = JSON::array();
        for (const char* key : spec.required) required.push_back(key);
        inputSchema["required"] = std::move(required);
    }
    JSON tool = JSON::object();
    tool["name"] = spec.name;
    tool["description"] = spec.description;
    tool["inputSchema"] = std::move(inputSchema);
    return tool;
}

const MCPServer::JSON* member(const MCPServer::JSON& arguments, const std::string& key) {
    if (!arguments.is_object()) return nullptr;
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &*found;
}

}  // namespace

MCPServer::JSON MCPServer::toolDefinitions() {
    JSON tools = JSON::array();
    for (const auto& spec : toolSpecs()) tools.push_back(definition(spec));
    return tools;
}

std::string MCPServer::toolsListReply(const JSON& id) {
    // The list never changes: its text is made once per process. The reply around it is encoded
    // as any other, with an empty result whose "{}" the list's text then takes the place of; keys
    // are sorted, so "result" comes last.
    static const std::string resultText = [] {
        JSON result = JSON::object();
        result["tools"] = toolDefinitions();
        return encode(result);
    }();
    std::string reply = encode(resultResponse(id, JSON::object()));
    constexpr std::string_view emptyResult = "{}}";
    if (!reply.ends_with(emptyResult)) return reply;  // the encode failure reply
    reply.resize(reply.size() - emptyResult.size());
    reply.reserve(reply.size() + resultText.size() + 1);
    reply += resultText;
    reply += '}';
    return reply;
}

// ---------------------------------------------------------------------------------------------
// Argument readers

std::string MCPServer::requiredString(const JSON& arguments, const std::string& key) {
    const JSON* value = member(arguments, key);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        throw ToolCallError::missingArgument(key);
    }
    return value->get<std::string>();
}

std::optional<std::string> MCPServer::optionalString(const JSON& arguments, const std::string& key) {
    const JSON* value = member(arguments, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> MCPServer::isStrictBool(const JSON* value) {
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

bool MCPServer::strictBoolArgument(const JSON& arguments, const std::string& key, bool defaultValue) {
    const JSON* value = member(arguments, key);
    if (value == nullptr) return defaultValue;
    if (const auto flag = isStrictBool(value)) return *flag;
    throw ToolExecutionError("Argument \"" + key + "\" must be a boolean (true or false).");
}

ExportFormat MCPServer::resolveFormat(const JSON& arguments) {
    const JSON* value = member(arguments, "format");
    if (value == nullptr || !value->is_string()) return ExportFormat::txt;
    const auto& text = value->get_ref<const std::string&>();
    if (const auto format = exportFormat(text)) return *format;
    std::string valid;
    for (ExportFormat format : allExportFormats) {
        if (!valid.empty()) valid += ", ";
        valid += rawValue(format);
    }
    throw ToolExecutionError("Invalid format \"" + text + "\". Valid formats: " + valid + ".");
}

std::optional<std::int64_t> MCPServer::optionalInteger(const JSON& arguments, const std::string& key) {
    const JSON* value = member(arguments, key);
    if (value == nullptr) return std::nullopt;
    switch (value->type()) {
        case JSON::value_t::number_integer: return value->get<std::int64_t>();
        case JSON::value_t::number_unsigned: {
            const auto number = value->get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(number);
        }
        case JSON::value_t::number_float: {
            const double number = value->get<double>();
            // [-2^63, 2^63): the doubles that convert to int64 exactly.
            constexpr double bound = 9223372036854775808.0;
            if (!std::isfinite(number) || std::trunc(number) != number || number < -bound || number >= bound) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(number);
        }
        default: return std::nullopt;  // booleans, texts, null, objects, arrays
    }
}

// ---------------------------------------------------------------------------------------------
// Feature gate

asio::awaitable<void> MCPServer::requireFeature(std::string key, std::string label) const {
    const Status status = co_await statusCache_->status(client_);
    status.require(key, label);
}

// ---------------------------------------------------------------------------------------------
// Routing

asio::awaitable<std::string> MCPServer::callTool(std::string name, JSON arguments) const {
    if (name == "transcribe_file") co_return co_await transcribeFile(std::move(arguments));
    if (name == "transcribe_url") co_return co_await transcribeURL(std::move(arguments));
    if (name == "summarize_transcription") co_return co_await summarizeTranscription(std::move(arguments));
    if (name == "rename_transcription") co_return co_await renameTranscription(std::move(arguments));
    if (name == "list_destinations") co_return co_await listDestinations();
    if (name == "send_transcription") co_return co_await sendTranscription(std::move(arguments));
    if (name == "list_prompts") co_return co_await listPrompts(std::move(arguments));
    if (name == "create_prompt") co_return co_await createPrompt(std::move(arguments));
    if (name == "update_prompt") co_return co_await updatePrompt(std::move(arguments));
    if (name == "delete_prompt") co_return co_await deletePrompt(std::move(arguments));
    if (name == "list_replacements") co_return co_await listReplacements(std::move(arguments));
    if (name == "add_replacement") co_return co_await addReplacement(std::move(arguments));
    if (name == "delete_replacement") co_return co_await deleteReplacement(std::move(arguments));
    if (name == "list_transcriptions") co_return co_await listTranscriptions(std::move(arguments));
    if (name == "read_transcription") co_return co_await readTranscription(std::move(arguments));
    if (name == "get_summary") co_return co_await getSummary(std::move(arguments));
    if (name == "list_summaries") co_return co_await listSummaries(std::move(arguments));
    if (name == "list_stt_models") co_return co_await listSttModels();
    if (name == "select_stt_model") co_return co_await selectSttModel(std::move(arguments));
    if (name == "list_llm_models") co_return co_await listLlmModels();
    if (name == "delete_transcription") co_return co_await deleteTranscription(std::move(arguments));
    if (name == "delete_summary") co_return co_await deleteSummary(std::move(arguments));
    if (name == "transcribe_existing") co_return co_await transcribeExisting(std::move(arguments));
    throw ToolCallError::unknownTool(std::move(name));
}

}  // namespace PalavoxAPI
