// SPDX-License-Identifier: Apache-2.0
#include "api/DeveloperAPI.h"

#include "api/Wire.h"
#include "support/Ids.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace standin {

namespace {

using nlohmann::json;

// Thrown by endpoints; becomes the error envelope.
struct APIError {
    int status;
    std::string message;
    std::string code;
};

APIError badRequest(std::string message) { return {400, std::move(message), "bad_request"}; }
APIError notFound(std::string message) { return {404, std::move(message), "not_found"}; }
APIError conflict(std::string message, std::string code) { return {409, std::move(message), std::move(code)}; }

http::Response jsonReply(int status, const json& body) {
    http::Response response;
    response.status = status;
    response.headers.push_back({"Content-Type", "application/json"});
    // Texts that came in as bytes (file names) may not be valid UTF-8; replace rather than fail.
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return response;
}

// Thrown errors use this, and so do the 503 and 405 replies that route builds directly, so all of
// them share the {"error", "code"} shape.
http::Response errorReply(const APIError& error) {
    return jsonReply(error.status, {{"error", error.message}, {"code", error.code}});
}

// A 204 has no body and no Content-Type header. Selects and deletes that have nothing to return
// use it.
http::Response noContent() {
    http::Response response;
    response.status = 204;
    return response;
}

// statusPath ends in a slash and the id is appended to it: "/api/v1/summaries/status/" and id
// "abc" give statusUrl "/api/v1/summaries/status/abc". A job just accepted is always reported as
// pending.
http::Response jobAccepted(const std::string& jobId, const std::string& statusPath) {
    return jsonReply(202, {{"jobId", jobId}, {"status", "pending"}, {"statusUrl", statusPath + jobId}});
}

// Parsing runs with exceptions off, so malformed JSON yields a discarded value that becomes a 400.
// A parse error never escapes handle.
json bodyObject(const http::Request& request) {
    // An empty body counts as {}: every field is then missing.
    if (request.body.empty()) return json::object();
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded()) throw badRequest("Request body is not valid JSON");
    if (!body.is_object()) throw badRequest("Request body must be a JSON object");
    return body;
}

// Absent and null are treated alike and both give nullopt, so "model": null means the same as
// leaving model out. A value of any other non-string type, such as a number, is a 400.
std::optional<std::string> optionalText(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw badRequest(std::string("\"") + key + "\" must be a string");
    return it->get<std::string>();
}

// An empty string passes here. Callers that need real content check isBlank afterwards.
std::string requiredText(const json& body, const char* key) {
    auto value = optionalText(body, key);
    if (!value) throw badRequest(std::string("\"") + key + "\" is required");
    return *value;
}

// Only JSON booleans are taken. The string "true" or the number 1 is refused with 400.
std::optional<bool> optionalFlag(const json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw badRequest(std::string("\"") + key + "\" must be true or false");
    return it->get<bool>();
}

// This is also true for the empty string, since all_of over no characters is true. The unsigned
// char cast keeps isspace defined for bytes above 0x7f.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Lowers a copy byte by byte. It is used for scheme matching, extension matching and
// case-insensitive replacement comparison.
std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// substr clamps to the text's length, so a prefix longer than the text compares unequal instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Scheme, host and path of an http(s) URL; nullopt for anything else.
struct WebAddress {
    // Holds everything between "://" and the first '/', '?' or '#', including a port or user info
    // if present.
    std::string host;
    // Starts at '/' and stops before '?' or '#'. It is empty when the URL has no path.
    std::string path;
};
std::optional<WebAddress> webAddress(const std::string& url) {
    std::string lowered = lowerASCII(url);
    std::size_t rest;
    if (startsWith(lowered, "http://")) {
        rest = 7;
    } else if (startsWith(lowered, "https://")) {
        rest = 8;
    } else {
        return std::nullopt;
    }
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return std::nullopt;
    // pathStart is npos when the URL is only scheme and host; the host then runs to the end of the
    // text.
    std::size_t pathStart = url.find_first_of("/?#", rest);
    WebAddress address{url.substr(rest, pathStart == std::string::npos ? std::string::npos : pathStart - rest), ""};
    if (address.host.empty()) return std::nullopt;
    // When the first delimiter is '?' or '#', the path stays empty. If no '?' or '#' follows, the
    // length npos - pathStart is clamped by substr to the rest of the URL.
    if (pathStart != std::string::npos && url[pathStart] == '/') {
        address.path = url.substr(pathStart, url.find_first_of("?#", pathStart) - pathStart);
    }
    return address;
}

// Direct links to media files need no downloader plug-in; web pages do.
bool isMediaFile(const std::string& path) {
    // Entries include the leading dot and are compared after lowering, so ".MP3" matches.
    static const std::set<std::string> extensions{".mp3", ".m4a", ".wav", ".aac",  ".flac", ".ogg",  ".opus",
                                                  ".mp4", ".mov", ".m4v", ".webm", ".mkv",  ".aiff", ".caf"};
    std::size_t dot = path.find_last_of('.');
    // The dot must lie in the last path segment: in "/a.b/c" a '/' follows the last dot, so there
    // is no extension. A path without a dot, such as the empty path of a bare host, is not a media
    // file.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    return extensions.count(lowerASCII(path.substr(dot))) != 0;
}

// Known busy codes get a message of their own and any other configured code gets the generic one.
// refuseWhenBusy passes the code itself through unchanged.
const char* busyMessage(const std::string& code) {
    if (code == "recording_active") return "Palavox is recording; try again when the recording has stopped.";
    if (code == "in_progress") return "Palavox is already working on a transcription.";
    if (code == "already_sending") return "Palavox is already sending this recording.";
    return "Palavox is busy; try again in a moment.";
}

}  // namespace

// Members are initialised in declaration order, not in the order written here, so config_ and
// store_ must be declared before jobs_, which receives them, and config_ before readyAt_. The
// start-up window counts from construction, not from the first request.
DeveloperAPI::DeveloperAPI(asio::io_context& io, Config config, Store library)
    : config_(std::move(config)),
      store_(std::move(library)),
      jobs_(io, store_, config_),
      readyAt_(std::chrono::steady_clock::now() + config_.notReadyFor) {}

// Each entry gives the method, the path segments after "api/v1", a feature key the application
// must report (nullptr when none is needed) and the member to call. Each "*" captures one segment
// as an id. Because of the order, GET /api/v1/transcriptions/recent hits the fixed "recent" entry
// before "*" can take "recent" as an id.
const std::vector<DeveloperAPI::Route>& DeveloperAPI::routes() {
    // Earlier routes win, so fixed segments come before "*" at the same place.
    static const std::vector<Route> table{
        {"GET", {"status"}, nullptr, &DeveloperAPI::status},
        {"GET", {"transcription-models"}, nullptr, &DeveloperAPI::voiceModels},
        {"POST", {"transcription-models", "active"}, nullptr, &DeveloperAPI::selectVoiceModel},
        {"GET", {"ai-models"}, nullptr, &DeveloperAPI::intelligenceModels},
        {"POST", {"ai-models", "active"}, nullptr, &DeveloperAPI::selectIntelligenceModel},
        {"GET", {"transcriptions"}, nullptr, &DeveloperAPI::transcriptions},
        {"POST", {"transcriptions"}, nullptr, &DeveloperAPI::startTranscription},
        {"GET", {"transcriptions", "recent"}, nullptr, &DeveloperAPI::recentTranscription},
        {"GET", {"transcriptions", "status", "*"}, nullptr, &DeveloperAPI::transcriptionJobStatus},
        {"GET", {"transcriptions", "*"}, nullptr, &DeveloperAPI::transcription},
        {"PATCH", {"transcriptions", "*"}, "rename", &DeveloperAPI::renameTranscription},
        {"DELETE", {"transcriptions", "*"}, "deletes", &DeveloperAPI::deleteTranscription},
        {"GET", {"transcriptions", "*", "summary"}, nullptr, &DeveloperAPI::latestSummary},
        {"GET", {"transcriptions", "*", "summaries"}, nullptr, &DeveloperAPI::summaries},
        {"POST", {"transcriptions", "*", "summaries"}, "summaries", &DeveloperAPI::startSummary},
        {"POST", {"transcriptions", "*", "send"}, "sends", &DeveloperAPI::startSend},
        {"POST",
         {"transcriptions", "*", "transcribe"},
         "transcribe_existing",
         &DeveloperAPI::startExistingTranscription},
        {"GET", {"summaries", "status", "*"}, "summaries", &DeveloperAPI::summaryJobStatus},
        {"DELETE", {"summaries", "*"}, "deletes", &DeveloperAPI::deleteSummary},
        {"GET", {"sends", "status", "*"}, "sends", &DeveloperAPI::sendJobStatus},
        {"GET", {"destinations"}, "sends", &DeveloperAPI::destinations},
        {"GET", {"prompts"}, "prompts", &DeveloperAPI::prompts},
        {"POST", {"prompts"}, "prompts", &DeveloperAPI::createPrompt},
        {"PUT", {"prompts", "*"}, "prompts", &DeveloperAPI::updatePrompt},
        {"DELETE", {"prompts", "*"}, "prompts", &DeveloperAPI::deletePrompt},
        {"GET", {"replacements"}, "replacements", &DeveloperAPI::replacements},
        {"POST", {"replacements"}, "replacements", &DeveloperAPI::addReplacement},
        {"PUT", {"replacements", "settings"}, "replacements", &DeveloperAPI::replacementSettings},
        {"DELETE", {"replacements", "*"}, "replacements", &DeveloperAPI::deleteReplacement},
    };
    // The table is a function-local static: it is built on the first call and shared by every
    // DeveloperAPI after that.
    return table;
}

// Only a POST to exactly "/api/v1/transcriptions" that carries X-Palavox-Filename gets the
// configured upload limit, 16ull << 30 bytes (16 GiB) by default. Every other request, URL
// transcriptions included, is held to maxJSONBodyBytes.
http::BodyPolicy DeveloperAPI::bodyPolicy(const http::Request& head) {
    // Uploads are counted and fingerprinted as they stream in, never held in memory.
    if (head.method == "POST" && head.path == "/api/v1/transcriptions" && head.header("X-Palavox-Filename")) {
        return {config_.maxUploadBytes, false};
    }
    return {maxJSONBodyBytes, true};
}

http::Response DeveloperAPI::handle(http::Request& request) {
    // Only APIError is caught here. Endpoints refuse a request by throwing one of the helpers
    // above, and that throw becomes the JSON error reply; any other exception goes on to the
    // caller.
    try {
        return route(request);
    } catch (const APIError& error) {
        return errorReply(error);
    }
}

// The steps run in a fixed order: path decoding, the api/v1 prefix, the start-up gate, query
// decoding, then route matching. A path outside /api/v1 is a 404 even during start-up and is not
// counted as an API request.
http::Response DeveloperAPI::route(http::Request& request) {
    auto segments = http::pathSegments(request.path);
    if (!segments) throw badRequest("Malformed percent-encoding in the path");
    // Both prefix segments are needed, so "/api" alone is a 404.
    if (segments->size() < 2 || (*segments)[0] != "api" || (*segments)[1] != "v1") {
        throw notFound("Not found: " + request.path);
    }
    // An application that is starting answers every request alike: the first few, and all in the
    // first moments.
    const bool amongFirstRequests = apiRequestsSeen_++ < config_.notReadyRequests;
    if (amongFirstRequests || std::chrono::steady_clock::now() < readyAt_) {
        auto response = errorReply({503, "Palavox is starting up; try again in a moment.", "not_ready"});
        response.headers.push_back({"Retry-After", "1"});
        return response;
    }
    // The prefix is dropped so that route patterns are written without it.
    segments->erase(segments->begin(), segments->begin() + 2);

    // A missing query leaves the map empty. A malformed one fails the whole request, even for
    // endpoints that read no parameters.
    std::map<std::string, std::string> query;
    if (request.query) {
        auto parsed = http::queryParameters(*request.query);
        if (!parsed) throw badRequest("Malformed percent-encoding in the query");
        query = std::move(*parsed);
    }

    // Collects the methods of routes whose path matched but whose method did not. Being a set, it
    // lists each method once and in sorted order for the Allow header.
    std::set<std::string> allowed;
    for (const auto& route : routes()) {
        // The segment counts must be equal, so "*" stands for exactly one segment.
        if (route.pattern.size() != segments->size()) continue;
        // An application without a feature does not know its endpoints.
        if (route.feature && !config_.hasFeature(route.feature)) continue;
        // Ids are captured left to right and handed to the endpoint through Call.
        std::vector<std::string> ids;
        bool matches = true;
        for (std::size_t i = 0; i < segments->size() && matches; ++i) {
            if (route.pattern[i] == "*") {
                ids.push_back((*segments)[i]);
            } else {
                matches = route.pattern[i] == (*segments)[i];
            }
        }
        if (!matches) continue;
        // A path match with the wrong method is noted and matching goes on, since a later entry
        // may have the same path and the right method. A POST to "transcriptions", for example,
        // first passes the GET entry and records "GET".
        if (route.method != request.method) {
            allowed.insert(std::string(route.method));
            continue;
        }
        // query can be moved because the loop ends with this return; only the first full match is
        // ever called.
        Call call{request, std::move(ids), std::move(query)};
        return (this->*route.endpoint)(call);
    }
    // If no route matched the path, or only routes whose feature is missing did, the reply is 404.
    // Otherwise it is 405 listing the matching methods; a PUT on transcriptions/x with the rename
    // and deletes features gives "DELETE, GET, PATCH".
    if (allowed.empty()) throw notFound("Not found: " + request.path);
    std::string allow;
    for (const auto& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
    auto response = errorReply({405, request.method + " is not allowed here; use " + allow, "method_not_allowed"});
    response.headers.push_back({"Allow", allow});
    return response;
}

// Status and models

http::Response DeveloperAPI::status(Call&) {
    // A 200 is reached only after the start-up gate, so "ready" is true whenever it is sent. An
    // active model entry is left out when its id names no model.
    json reply{{"status", "ok"}, {"version", config_.appVersion}, {"apiVersion", config_.apiVersion}, {"ready", true}};
    if (auto* model = store_.voiceModel(store_.activeVoiceModelId)) {
        reply["activeVoiceModel"] = {{"id", model->id}, {"name", model->name}};
    }
    if (auto* configuration = store_.llmConfiguration(store_.activeLLMId)) {
        reply["activeIntelligenceModel"] = {
            {"id", configuration->id}, {"provider", configuration->provider}, {"displayName", configuration->name}};
    }
    // When features is none, the key is left out entirely rather than sent as an empty list.
    if (config_.features) reply["features"] = *config_.features;
    return jsonReply(200, reply);
}

// Every model is listed, downloaded or not. The second argument marks the active one.
http::Response DeveloperAPI::voiceModels(Call&) {
    json list = json::array();
    for (const auto& model : store_.voiceModels)
        list.push_back(wire::voiceModel(model, model.id == store_.activeVoiceModelId));
    return jsonReply(200, {{"models", list}});
}

// Existence is checked first (404), then download state (409). On success only the active id
// changes, and the stored value is the model's own id.
http::Response DeveloperAPI::selectVoiceModel(Call& call) {
    const std::string id = requiredText(bodyObject(call.request), "id");
    auto* model = store_.voiceModel(id);
    if (!model) throw notFound("Unknown transcription model \"" + id + "\"");
    if (!model->isDownloaded) {
        throw conflict("Model \"" + model->name + "\" is not downloaded yet; download it in Palavox first.",
                       "model_not_downloaded");
    }
    store_.activeVoiceModelId = model->id;
    return noContent();
}

http::Response DeveloperAPI::intelligenceModels(Call&) {
    json list = json::array();
    for (const auto& configuration : store_.llmConfigurations) {
        list.push_back(wire::intelligenceModel(configuration, configuration.id == store_.activeLLMId));
    }
    return jsonReply(200, {{"models", list}});
}

// Works like selectVoiceModel, with isAvailable in place of isDownloaded and the code
// "model_unavailable".
http::Response DeveloperAPI::selectIntelligenceModel(Call& call) {
    const std::string id = requiredText(bodyObject(call.request), "id");
    auto* configuration = store_.llmConfiguration(id);
    if (!configuration) throw notFound("Unknown LLM configuration \"" + id + "\"");
    if (!configuration->isAvailable) {
        throw conflict("LLM configuration \"" + configuration->name + "\" is not available right now.",
                       "model_unavailable");
    }
    store_.activeLLMId = configuration->id;
    return noContent();
}

// Recordings and transcripts

Recording& DeveloperAPI::existingRecording(const std::string& id) {
    // Endpoints that address a recording by id use this to turn an unknown id into a 404. The
    // reference points into store_.recordings and holds only until that vector changes.
    auto* recording = store_.recording(id);
    if (!recording) throw notFound("Transcription not found: " + id);
    return *recording;
}

// The filter applies only when transcribe_existing is reported; a value other than exactly "true"
// or "false" is then a 400. Rows are sorted newest date first, and stable_sort keeps store order
// for equal dates.
http::Response DeveloperAPI::transcriptions(Call& call) {
    std::optional<bool> transcribed;
    // An application without the filter ignores the parameter.
    if (auto it = call.query.find("transcribed"); it != call.query.end() && config_.hasFeature("transcribe_existing")) {
        if (it->second != "true" && it->second != "false") throw badRequest("transcribed must be true or false");
        transcribed = it->second == "true";
    }
    std::vector<const Recording*> rows;
    for (const auto& recording : store_.recordings) {
        if (!transcribed || recording.isTranscribed == *transcribed) rows.push_back(&recording);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Recording* a, const Recording* b) { return a->date > b->date; });
    json list = json::array();
    for (const auto* recording : rows) list.push_back(wire::summaryRow(*recording));
    return jsonReply(200, {{"transcriptions", list}});
}

// Gives a 404 when mostRecentTranscript finds nothing.
http::Response DeveloperAPI::recentTranscription(Call&) {
    auto* recording = store_.mostRecentTranscript();
    if (!recording) throw notFound("There are no transcriptions yet");
    return jsonReply(200, wire::transcriptionDetail(*recording));
}

http::Response DeveloperAPI::transcription(Call& call) {
    return jsonReply(200, wire::transcriptionDetail(existingRecording(call.id())));
}

// The body is parsed before the id is looked up, so a malformed body is a 400 even for an unknown
// id. The title is stored as sent, surrounding spaces included, and modified is stamped with
// isoNow().
http::Response DeveloperAPI::renameTranscription(Call& call) {
    const json body = bodyObject(call.request);
    Recording& recording = existingRecording(call.id());
    const std::string title = requiredText(body, "title");
    if (isBlank(title)) throw badRequest("title must not be empty");
    recording.name = title;
    recording.modified = isoNow();
    return jsonReply(200, wire::summaryRow(recording));
}

http::Response DeveloperAPI::deleteTranscription(Call& call) {
    // The id is copied first because the reference from existingRecording dangles once erase_if
    // shifts the vector. Summaries of the recording are removed too; jobs_ is not consulted.
    const std::string id = existingRecording(call.id()).id;
    std::erase_if(store_.recordings, [&](const Recording& r) { return r.id == id; });
    std::erase_if(store_.summaries, [&](const Summary& s) { return s.recordingId == id; });
    return noContent();
}

// Transcription jobs

void DeveloperAPI::refuseWhenBusy() const {
    // Each job start calls this only after checking its own request, so a malformed request still
    // gets its 400 or 404 while a busyCode is set.
    if (config_.busyCode) throw conflict(busyMessage(*config_.busyCode), *config_.busyCode);
}

std::string DeveloperAPI::voiceModelFor(const std::optional<std::string>& id) {
    // A missing or empty id falls back to the active model, so X-Palavox-Model "" uses
    // activeVoiceModelId. The model's name, not its id, is returned for the job to record.
    const std::string wanted = id && !id->empty() ? *id : store_.activeVoiceModelId;
    auto* model = store_.voiceModel(wanted);
    if (!model) throw notFound("Unknown transcription model \"" + wanted + "\"");
    if (!model->isDownloaded) {
        throw conflict("Model \"" + model->name + "\" is not downloaded yet; download it in Palavox first.",
                       "model_not_downloaded");
    }
    return model->name;
}

http::Response DeveloperAPI::startTranscription(Call& call) {
    // The filename header decides the kind of job. With it, the body is the media file. Without
    // it, a JSON body with a url is accepted only when url_transcription is reported; otherwise
    // the missing header is the error.
    if (call.request.header("X-Palavox-Filename")) return startUpload(call);
    if (!config_.hasFeature("url_transcription")) throw badRequest("Missing X-Palavox-Filename header");
    return startURLTranscription(call);
}

http::Response DeveloperAPI::startUpload(Call& call) {
    const http::Request& request = call.request;
    // persist defaults to true. The header must be exactly "true" or "false", case included.
    bool persist = true;
    if (const auto* value = request.header("X-Palavox-Persist")) {
        if (*value != "true" && *value != "false") throw badRequest("X-Palavox-Persist must be true or false");
        persist = *value == "true";
    }
    // bodyLength is the number of bytes that streamed in, so zero means there is nothing to
    // transcribe.
    if (request.bodyLength == 0) throw badRequest("The uploaded file is empty");
    std::optional<std::string> model;
    if (const auto* value = request.header("X-Palavox-Model")) model = *value;
    const std::string modelName = voiceModelFor(model);
    refuseWhenBusy();

    TranscriptionJob job;
    job.source = TranscriptionJob::Source::upload;
    // The header is known to be present, since startTranscription checks it before calling here.
    job.name = *request.header("X-Palavox-Filename");
    // The byte count of the upload serves as the seed.
    job.seed = request.bodyLength;
    job.voiceModel = modelName;
    job.persist = persist;
    return jobAccepted(jobs_.start(std::move(job)).id, "/api/v1/transcriptions/status/");
}

// Here persist comes from the JSON body, where uploads take it from a header; both default to
// true.
http::Response DeveloperAPI::startURLTranscription(Call& call) {
    const json body = bodyObject(call.request);
    const std::string url = requiredText(body, "url");
    const auto model = optionalText(body, "model");
    const bool persist = optionalFlag(body, "persist").value_or(true);
    auto address = webAddress(url);
    if (!address) throw badRequest("Only http and https URLs can be transcribed: " + url);
    const std::string modelName = voiceModelFor(model);
    refuseWhenBusy();
    if (!config_.downloaderInstalled && !isMediaFile(address->path)) {
        throw conflict("Transcribing media from web pages needs the Media Grabber plug-in, which is not installed.",
                       "downloader_unavailable");
    }

    TranscriptionJob job;
    job.source = TranscriptionJob::Source::url;
    // The name is the last path segment, percent-decoded when the escapes are valid:
    // "/a/My%20Talk.mp3" gives "My Talk.mp3". For an empty path, find_last_of gives npos, npos + 1
    // wraps to 0 and last is empty, so the name falls back to the host.
    std::string last = address->path.substr(address->path.find_last_of('/') + 1);
    job.name = http::percentDecode(last).value_or(last);
    if (job.name.empty()) job.name = address->host;
    // The seed comes from the whole URL text, query included.
    job.seed = http::fnv1a(url);
    job.voiceModel = modelName;
    job.persist = persist;
    job.sourceUrl = url;
    return jobAccepted(jobs_.start(std::move(job)).id, "/api/v1/transcriptions/status/");
}

// Checks run in order: unknown recording (404), model (404 or 409), busy (409), a running
// transcription of the same recording (409 in_progress), then already transcribed (409) unless
// force is true.
http::Response DeveloperAPI::startExistingTranscription(Call& call) {
    const json body = bodyObject(call.request);
    const auto model = optionalText(body, "model");
    const bool force = optionalFlag(body, "force").value_or(false);
    Recording& recording = existingRecording(call.id());
    const std::string modelName = voiceModelFor(model);
    refuseWhenBusy();
    if (jobs_.transcribing(recording.id)) {
        throw conflict("This recording is already being transcribed.", "in_progress");
    }
    if (recording.isTranscribed && !force) {
        throw conflict("This recording is already transcribed; force a new transcription to replace it.",
                       "already_transcribed");
    }

    TranscriptionJob job;
    job.source = TranscriptionJob::Source::existing;
    job.recordingId = recording.id;
    job.name = recording.name;
    // A recording without a duration seeds with 0.
    job.seed = static_cast<std::uint64_t>(recording.durationMs.value_or(0));
    job.voiceModel = modelName;
    return jobAccepted(jobs_.start(std::move(job)).id, "/api/v1/transcriptions/status/");
}

http::Response DeveloperAPI::transcriptionJobStatus(Call& call) {
    // An id the job table does not know, including a finished job it no longer keeps, is a 404.
    const auto* job = jobs_.pollTranscription(call.id());
    if (!job) throw notFound("Job not found: " + call.id());
    return jsonReply(200, job->toJSON());
}

// Summaries

http::Response DeveloperAPI::latestSummary(Call& call) {
    // The first entry from summariesOf is reported as the latest, and only its text is returned.
    const Recording& recording = existingRecording(call.id());
    auto found = store_.summariesOf(recording.id);
    if (found.empty()) throw notFound("No summary for this recording yet");
    return jsonReply(200, {{"summary", found.front()->text}});
}

http::Response DeveloperAPI::summaries(Call& call) {
    // A recording with no summaries gives an empty list here, where latestSummary gives a 404.
    const Recording& recording = existingRecording(call.id());
    json list = json::array();
    for (const auto* summary : store_.summariesOf(recording.id)) list.push_back(wire::summaryEntry(*summary));
    return jsonReply(200, {{"summaries", list}});
}

http::Response DeveloperAPI::startSummary(Call& call) {
    // All fields are read before the recording lookup, so a wrongly typed field is a 400 even for
    // an unknown id. Then come, in order: both prompts given (400), a blank custom prompt (400),
    // an unknown or non-summarization prompt (404 or 400), no available LLM (409), busy (409) and
    // an untranscribed recording (409).
    const json body = bodyObject(call.request);
    const auto promptId = optionalText(body, "promptId");
    const auto customPrompt = optionalText(body, "customPrompt");
    const auto language = optionalText(body, "language");
    const Recording& recording = existingRecording(call.id());
    if (promptId && customPrompt) throw badRequest("Pass either promptId or customPrompt, not both");
    if (customPrompt && isBlank(*customPrompt)) throw badRequest("customPrompt must not be empty");

    SummaryJob job;
    job.transcriptionId = recording.id;
    job.language = language;
    if (customPrompt) {
        // The custom prompt's text is not kept; the job records only that one was used, and
        // promptTitle stays unset.
        job.instruction = "custom prompt";
    } else {
        const Prompt* prompt = nullptr;
        if (promptId) {
            prompt = store_.prompt(*promptId);
            if (!prompt) throw notFound("Prompt not found: " + *promptId);
            if (prompt->scope != "summarization") {
                throw badRequest("Prompt \"" + prompt->title + "\" is a " + prompt->scope +
                                 " prompt, not a summarization prompt");
            }
        } else {
            // Without a prompt the application uses its first built-in summarization prompt.
            auto it = std::find_if(store_.prompts.begin(), store_.prompts.end(),
                                   [](const Prompt& p) { return p.isBuiltIn && p.scope == "summarization"; });
            if (it != store_.prompts.end()) prompt = &*it;
        }
        // When no built-in summarization prompt exists, the job carries no title and the
        // instruction "default summary".
        job.promptTitle = prompt ? std::optional(prompt->title) : std::nullopt;
        job.instruction = prompt ? prompt->title : "default summary";
    }
    // The active LLM is read when the job starts and only its name goes into the job.
    const auto* llm = store_.llmConfiguration(store_.activeLLMId);
    if (!llm || !llm->isAvailable) {
        throw conflict("No LLM configuration is available; choose one in Palavox first.", "no_ai_model");
    }
    job.model = llm->name;
    refuseWhenBusy();
    if (!recording.isTranscribed) {
        throw conflict("This recording has no transcript to summarise yet.", "not_transcribed");
    }
    return jobAccepted(jobs_.start(std::move(job)).id, "/api/v1/summaries/status/");
}

http::Response DeveloperAPI::summaryJobStatus(Call& call) {
    const auto* job = jobs_.pollSummary(call.id());
    if (!job) throw notFound("Job not found: " + call.id());
    return jsonReply(200, job->toJSON());
}

http::Response DeveloperAPI::deleteSummary(Call& call) {
    const std::string& id = call.id();
    // Matches on the summary's own id; a count of 0 means no summary had that id.
    auto removed = std::erase_if(store_.summaries, [&](const Summary& s) { return s.id == id; });
    if (removed == 0) throw notFound("Summary not found: " + id);
    return noContent();
}

// Destinations and sends

http::Response DeveloperAPI::destinations(Call&) {
    // Listed in store order. The route needs the "sends" feature.
    json list = json::array();
    for (const auto& destination : store_.destinations) list.push_back(wire::destination(destination));
    return jsonReply(200, {{"destinations", list}});
}

http::Response DeveloperAPI::startSend(Call& call) {
    const json body = bodyObject(call.request);
    // The destination is required. The duplicate check covers only the pair of recording and
    // destination, so one recording may be sent to two destinations at once.
    const std::string destinationId = requiredText(body, "destination");
    const Recording& recording = existingRecording(call.id());
    const auto* destination = store_.destination(destinationId);
    if (!destination) throw notFound("Destination not found: " + destinationId);
    refuseWhenBusy();
    if (jobs_.sending(recording.id, destination->id)) {
        throw conflict("This recording is already being sent to " + destination->name + ".", "already_sending");
    }
    SendJob job;
    job.transcriptionId = recording.id;
    job.destination = destination->id;
    return jobAccepted(jobs_.start(std::move(job)).id, "/api/v1/sends/status/");
}

http::Response DeveloperAPI::sendJobStatus(Call& call) {
    const auto* job = jobs_.pollSend(call.id());
    if (!job) throw notFound("Job not found: " + call.id());
    return jsonReply(200, job->toJSON());
}

// Prompts

http::Response DeveloperAPI::prompts(Call& call) {
    std::optional<std::string> scope;
    // An empty scope parameter counts as no filter. Any value other than the two scopes is a 400.
    if (auto it = call.query.find("scope"); it != call.query.end() && !it->second.empty()) {
        if (it->second != "summarization" && it->second != "dictation") {
            throw badRequest("scope must be summarization or dictation");
        }
        scope = it->second;
    }
    json list = json::array();
    for (const auto& prompt : store_.prompts) {
        if (!scope || prompt.scope == *scope) list.push_back(wire::prompt(prompt));
    }
    return jsonReply(200, {{"prompts", list}});
}

// All three fields are required and blank title or body is refused. Duplicate titles are not
// checked. The reply is 201 with the stored prompt, id from newUUID.
http::Response DeveloperAPI::createPrompt(Call& call) {
    const json body = bodyObject(call.request);
    Prompt prompt;
    prompt.title = requiredText(body, "title");
    prompt.body = requiredText(body, "body");
    prompt.scope = requiredText(body, "scope");
    if (isBlank(prompt.title)) throw badRequest("title must not be empty");
    if (isBlank(prompt.body)) throw badRequest("body must not be empty");
    if (prompt.scope != "summarization" && prompt.scope != "dictation") {
        throw badRequest("scope must be summarization or dictation");
    }
    prompt.id = newUUID();
    store_.prompts.push_back(prompt);
    return jsonReply(201, wire::prompt(prompt));
}

http::Response DeveloperAPI::updatePrompt(Call& call) {
    // This is a partial update: absent or null fields keep their value and scope cannot change.
    // Both checks run before anything is written, so a blank body also leaves a new title
    // unapplied.
    const json body = bodyObject(call.request);
    const auto title = optionalText(body, "title");
    const auto text = optionalText(body, "body");
    Prompt* prompt = store_.prompt(call.id());
    if (!prompt) throw notFound("Prompt not found: " + call.id());
    if (prompt->isBuiltIn) throw APIError{403, "Built-in prompts cannot be changed", "built_in_prompt"};
    if (title && isBlank(*title)) throw badRequest("title must not be empty");
    if (text && isBlank(*text)) throw badRequest("body must not be empty");
    if (title) prompt->title = *title;
    if (text) prompt->body = *text;
    return jsonReply(200, wire::prompt(*prompt));
}

http::Response DeveloperAPI::deletePrompt(Call& call) {
    // The id is copied first because prompt points into store_.prompts, which erase_if rearranges.
    const Prompt* prompt = store_.prompt(call.id());
    if (!prompt) throw notFound("Prompt not found: " + call.id());
    if (prompt->isBuiltIn) throw APIError{403, "Built-in prompts cannot be deleted", "built_in_prompt"};
    const std::string id = prompt->id;
    std::erase_if(store_.prompts, [&](const Prompt& p) { return p.id == id; });
    return noContent();
}

// Word replacements

http::Response DeveloperAPI::replacements(Call&) {
    json items = json::array();
    for (const auto& replacement : store_.replacements) items.push_back(wire::replacement(replacement));
    // caseSensitive is a single setting for the whole list and is reported alongside it.
    return jsonReply(200, {{"caseSensitive", store_.replacementsCaseSensitive}, {"items", items}});
}

http::Response DeveloperAPI::addReplacement(Call& call) {
    // Duplicates are judged under the current case setting. With it off, adding "Foo" when "foo"
    // exists is a 409; with it on, both may exist. Only the original is checked for blankness; the
    // replacement text may be empty.
    const json body = bodyObject(call.request);
    Replacement replacement;
    replacement.original = requiredText(body, "original");
    replacement.replacement = requiredText(body, "replacement");
    if (isBlank(replacement.original)) throw badRequest("original must not be empty");
    const bool caseSensitive = store_.replacementsCaseSensitive;
    auto same = [&](const std::string& a, const std::string& b) {
        return caseSensitive ? a == b : lowerASCII(a) == lowerASCII(b);
    };
    for (const auto& existing : store_.replacements) {
        if (same(existing.original, replacement.original)) {
            throw conflict("A replacement for \"" + existing.original + "\" already exists.", "duplicate_replacement");
        }
    }
    replacement.id = newUUID();
    store_.replacements.push_back(replacement);
    return jsonReply(201, wire::replacement(replacement));
}

http::Response DeveloperAPI::deleteReplacement(Call& call) {
    const std::string& id = call.id();
    // Matches on the replacement's id; a count of 0 means nothing was removed.
    auto removed = std::erase_if(store_.replacements, [&](const Replacement& r) { return r.id == id; });
    if (removed == 0) throw notFound("Replacement not found: " + id);
    return noContent();
}

http::Response DeveloperAPI::replacementSettings(Call& call) {
    // optionalFlag only checks the type, so a missing or null flag is refused here. Existing
    // entries are not rechecked for duplicates when case sensitivity is turned off.
    const auto caseSensitive = optionalFlag(bodyObject(call.request), "caseSensitive");
    if (!caseSensitive) throw badRequest("\"caseSensitive\" is required");
    store_.replacementsCaseSensitive = *caseSensitive;
    return jsonReply(200, {{"caseSensitive", store_.replacementsCaseSensitive}});
}

}  // namespace standin
