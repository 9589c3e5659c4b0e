// SPDX-License-Identifier: Apache-2.0
#include "PalavoxAPIClient/APIClient.h"

#include <optional>

namespace PalavoxAPI {

namespace {

using ordered_json = nlohmann::ordered_json;

// Built where it is used: a string at namespace scope costs every command a constructor and a
// destructor at start and exit.
std::string transcriptionsPath() { return "/api/v1/transcriptions"; }

// The one caller header of every request with a JSON body.
Headers jsonHeaders() { return {{"Content-Type", "application/json"}}; }

// Keys go out in the order they were set, since the value is an ordered_json and sortKeys is
// false; ill-formed UTF-8 in a string is written as U+FFFD rather than failing, and a non-finite
// number throws EncodingError before any request is made.
Bytes jsonBody(const ordered_json& body) {
    std::string text = encodeJSON(body, false);
    return Bytes(text.begin(), text.end());
}

// An absent value leaves the key out of the body altogether rather than writing null.
void putOptional(ordered_json& body, const char* key, const std::optional<std::string>& value) {
    if (value) body[key] = *value;
}

// Any DecodingError means there is no usable envelope (the text is not JSON, or not the envelope's
// shape). Returning nullopt lets checkStatus fall back to the raw body instead of raising a
// decoding failure in place of the HTTP error.
std::optional<APIErrorEnvelope> errorEnvelope(std::string_view body) {
    try {
        return decodeJSONText<APIErrorEnvelope>(body);
    } catch (const DecodingError&) {
        return std::nullopt;  // no envelope; the body text speaks instead
    }
}

// The upload carries the raw file; its metadata travels in headers of its own.
Headers uploadHeaders(std::string filename, const std::optional<std::string>& model, bool persist) {
    // The filename header is always sent and the model header only when one is given. Persist
    // appears only as "false", so a persisting upload carries no persist header at all.
    Headers headers{{"X-Palavox-Filename", std::move(filename)}};
    if (model) headers["X-Palavox-Model"] = *model;
    if (!persist) headers["X-Palavox-Persist"] = "false";
    return headers;
}

// Exact, case-sensitive matches; checkStatus asks only for 409 replies that carry a code.
bool isRetryLaterCode(const std::string& code) {
    return code == "busy" || code == "recording_active" || code == "in_progress" || code == "already_sending";
}

}  // namespace

// Worked example: "a b/é" becomes "a%20b%2F%C3%A9", where ' ' is 0x20 and '/' is 0x2F, and é is
// the two UTF-8 bytes C3 A9. An empty text gives an empty string.
std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The output is at least as long as the input and at most three times as long.
    out.reserve(text.size());
    for (char ch : text) {
        // The cast to unsigned char keeps c >> 4 within 0-15 for bytes from 0x80 up, so they index
        // hex rather than going negative.
        auto c = static_cast<unsigned char>(ch);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Status mapping and reply decoding

void APIClient::checkStatus(const HTTPResult& result) {
    if (result.status >= 200 && result.status <= 299) return;
    // Not ready is not ready, whatever the body says.
    if (result.status == 503) throw ClientError::appNotReady();
    // A view over the reply's bytes, with no copy; it is only valid while `result` is alive.
    const std::string_view body = bodyView(result);
    const std::optional<APIErrorEnvelope> envelope = errorEnvelope(body);
    // The body is not an envelope, so its own text becomes the message, with any ill-formed UTF-8
    // replaced so the error text is valid.
    if (!envelope) throw ClientError::api(result.status, repairedUTF8(body));
    // A 409 without a code, or with a code not named here, falls through to a plain api error
    // carrying the envelope's message.
    if (result.status == 409 && envelope->code) {
        if (*envelope->code == "downloader_unavailable") throw ClientError::downloaderUnavailable(envelope->error);
        if (isRetryLaterCode(*envelope->code)) throw ClientError::retryLater(envelope->error);
    }
    throw ClientError::api(result.status, envelope->error);
}

// This returns the error rather than throwing it, so callers throw it from inside their catch,
// keeping the reply's status and the decoder's reason.
ClientError APIClient::undecodable(const HTTPResult& result, const DecodingError& error) {
    return ClientError::api(result.status, std::string("undecodable response: ") + error.what());
}

template <typename Member>
Member APIClient::decodeWrapped(HTTPResult&& result, const char* key) {
    checkStatus(result);
    try {
        // The body is moved into the decoder, which can free or release its pages as it reads.
        // After this, undecodable reads only result.status, so the emptied body is never looked
        // at.
        return PalavoxAPI::decodeMemberText<Member>(std::move(result.body), key);
    } catch (const DecodingError& error) {
        throw undecodable(result, error);
    }
}

// ---------------------------------------------------------------------------------------------
// The operations, in dispatch-table order

asio::awaitable<Status> APIClient::status() { co_return decode<Status>(co_await http_.get("/api/v1/status")); }

asio::awaitable<std::vector<VoiceModel>> APIClient::models() {
    // The list sits under "models" in the reply; a missing or null key fails as "undecodable
    // response".
    co_return decodeWrapped<std::vector<VoiceModel>>(co_await http_.get("/api/v1/transcription-models"), "models");
}

asio::awaitable<void> APIClient::selectModel(std::string id) {
    ordered_json body = {{"id", id}};
    // Success is all that is checked here; whatever a 2xx reply carries is ignored.
    checkStatus(co_await http_.post("/api/v1/transcription-models/active", jsonHeaders(), jsonBody(body)));
}

asio::awaitable<std::vector<IntelligenceModel>> APIClient::aiModels() {
    co_return decodeWrapped<std::vector<IntelligenceModel>>(co_await http_.get("/api/v1/ai-models"), "models");
}

asio::awaitable<void> APIClient::selectAIModel(std::string id) {
    ordered_json body = {{"id", id}};
    checkStatus(co_await http_.post("/api/v1/ai-models/active", jsonHeaders(), jsonBody(body)));
}

asio::awaitable<std::vector<TranscriptionSummaryRow>> APIClient::transcriptions() {
    co_return decodeWrapped<std::vector<TranscriptionSummaryRow>>(co_await http_.get(transcriptionsPath()),
                                                                  "transcriptions");
}

asio::awaitable<TranscriptionDetail> APIClient::transcription(std::optional<std::string> id) {
    // With no id this asks for ".../recent". An id is percent-encoded so that a slash in it cannot
    // add a path segment: "a/b" becomes ".../a%2Fb".
    std::string path = id ? transcriptionsPath() + "/" + percentEncoded(*id) : transcriptionsPath() + "/recent";
    co_return decode<TranscriptionDetail>(co_await http_.get(path));
}

asio::awaitable<std::string> APIClient::summary(std::string id) {
    co_return decodeWrapped<std::string>(
        co_await http_.get(transcriptionsPath() + "/" + percentEncoded(id) + "/summary"), "summary");
}

asio::awaitable<std::vector<SummaryEntry>> APIClient::summaries(std::string id) {
    co_return decodeWrapped<std::vector<SummaryEntry>>(
        co_await http_.get(transcriptionsPath() + "/" + percentEncoded(id) + "/summaries"), "summaries");
}

asio::awaitable<JobAccepted> APIClient::startTranscription(Bytes fileData, std::string filename,
                                                           std::optional<std::string> model, bool persist) {
    // The bytes are moved into the request, so the caller's buffer is not copied again.
    co_return decode<JobAccepted>(co_await http_.post(
        transcriptionsPath(), uploadHeaders(std::move(filename), model, persist), std::move(fileData)));
}

asio::awaitable<JobAccepted> APIClient::startTranscription(std::shared_ptr<const MediaFile> file, std::string filename,
                                                           std::optional<std::string> model, bool persist) {
    // `file` lives in this frame until the request is over, which keeps the descriptor open.
    co_return decode<JobAccepted>(co_await http_.postFile(transcriptionsPath(),
                                                          uploadHeaders(std::move(filename), model, persist),
                                                          FileBody{file->descriptor(), file->size()}));
}

asio::awaitable<JobAccepted> APIClient::startTranscription(std::string url, std::optional<std::string> model,
                                                           bool persist) {
    // Here persist is always written as a JSON boolean in the body, unlike the uploads, which send
    // it only as a header and only when false.
    ordered_json body = ordered_json::object();
    body["url"] = url;
    putOptional(body, "model", model);
    body["persist"] = persist;
    co_return decode<JobAccepted>(co_await http_.post(transcriptionsPath(), jsonHeaders(), jsonBody(body)));
}

asio::awaitable<JobStatus> APIClient::jobStatus(std::string id) {
    // The status path is written out whole: it is the transcriptions prefix followed by "/status/"
    // and the encoded job id.
    co_return decode<JobStatus>(co_await http_.get("/api/v1/transcriptions/status/" + percentEncoded(id)));
}

asio::awaitable<JobAccepted> APIClient::startSummary(std::string transcriptionId, std::optional<std::string> promptId,
                                                     std::optional<std::string> customPrompt,
                                                     std::optional<std::string> language) {
    // Starting from object() makes a body with no options set encode as "{}". A default
    // ordered_json is null and would be written as "null".
    ordered_json body = ordered_json::object();
    putOptional(body, "promptId", promptId);
    putOptional(body, "customPrompt", customPrompt);
    putOptional(body, "language", language);
    co_return decode<JobAccepted>(co_await http_.post(
        transcriptionsPath() + "/" + percentEncoded(transcriptionId) + "/summaries", jsonHeaders(), jsonBody(body)));
}

asio::awaitable<SummaryJobStatus> APIClient::summaryJobStatus(std::string id) {
    co_return decode<SummaryJobStatus>(co_await http_.get("/api/v1/summaries/status/" + percentEncoded(id)));
}

asio::awaitable<TranscriptionSummaryRow> APIClient::renameTranscription(std::string id, std::string title) {
    ordered_json body = {{"title", title}};
    co_return decode<TranscriptionSummaryRow>(
        co_await http_.patch(transcriptionsPath() + "/" + percentEncoded(id), jsonHeaders(), jsonBody(body)));
}

asio::awaitable<std::vector<Destination>> APIClient::destinations() {
    // This reply is a whole DestinationList record rather than a wrapped member; only its list is
    // handed back.
    co_return decode<DestinationList>(co_await http_.get("/api/v1/destinations")).destinations;
}

asio::awaitable<JobAccepted> APIClient::startSend(std::string transcriptionId, std::string destination) {
    ordered_json body = {{"destination", destination}};
    co_return decode<JobAccepted>(co_await http_.post(
        transcriptionsPath() + "/" + percentEncoded(transcriptionId) + "/send", jsonHeaders(), jsonBody(body)));
}

asio::awaitable<SendJobStatus> APIClient::sendJobStatus(std::string id) {
    co_return decode<SendJobStatus>(co_await http_.get("/api/v1/sends/status/" + percentEncoded(id)));
}

asio::awaitable<std::vector<Prompt>> APIClient::prompts(std::optional<std::string> scope) {
    std::string path = "/api/v1/prompts";
    // With no scope there is no query string at all; a given scope is percent-encoded, so "&" or
    // "=" in it stays part of the value.
    if (scope) path += "?scope=" + percentEncoded(*scope);
    co_return decodeWrapped<std::vector<Prompt>>(co_await http_.get(path), "prompts");
}

asio::awaitable<Prompt> APIClient::createPrompt(std::string title, std::string body, std::string scope) {
    ordered_json request = ordered_json::object();
    request["title"] = title;
    request["body"] = body;
    request["scope"] = scope;
    co_return decode<Prompt>(co_await http_.post("/api/v1/prompts", jsonHeaders(), jsonBody(request)));
}

asio::awaitable<Prompt> APIClient::updatePrompt(std::string id, std::optional<std::string> title,
                                                std::optional<std::string> body) {
    // If neither title nor body is given, the PUT carries "{}".
    ordered_json request = ordered_json::object();
    putOptional(request, "title", title);
    putOptional(request, "body", body);
    co_return decode<Prompt>(
        co_await http_.put("/api/v1/prompts/" + percentEncoded(id), jsonHeaders(), jsonBody(request)));
}

asio::awaitable<void> APIClient::deletePrompt(std::string id) {
    // Deletions send no headers and no body; only the status decides success.
    checkStatus(co_await http_.del("/api/v1/prompts/" + percentEncoded(id), {}, {}));
}

asio::awaitable<ReplacementList> APIClient::replacements() {
    co_return decode<ReplacementList>(co_await http_.get("/api/v1/replacements"));
}

asio::awaitable<Replacement> APIClient::addReplacement(std::string original, std::string replacement) {
    ordered_json body = ordered_json::object();
    body["original"] = original;
    body["replacement"] = replacement;
    co_return decode<Replacement>(co_await http_.post("/api/v1/replacements", jsonHeaders(), jsonBody(body)));
}

asio::awaitable<void> APIClient::deleteReplacement(std::string id) {
    checkStatus(co_await http_.del("/api/v1/replacements/" + percentEncoded(id), {}, {}));
}

asio::awaitable<bool> APIClient::setReplacementsCaseSensitive(bool enabled) {
    ordered_json body = {{"caseSensitive", enabled}};
    // The application reports the setting it kept, which need not be the one sent.
    co_return decodeWrapped<bool>(co_await http_.put("/api/v1/replacements/settings", jsonHeaders(), jsonBody(body)),
                                  "caseSensitive");
}

asio::awaitable<void> APIClient::deleteTranscription(std::string id) {
    checkStatus(co_await http_.del(transcriptionsPath() + "/" + percentEncoded(id), {}, {}));
}

asio::awaitable<void> APIClient::deleteSummary(std::string id) {
    checkStatus(co_await http_.del("/api/v1/summaries/" + percentEncoded(id), {}, {}));
}

asio::awaitable<JobAccepted> APIClient::startExistingTranscription(std::string id, std::optional<std::string> model,
                                                                   bool force) {
    ordered_json body = ordered_json::object();
    putOptional(body, "model", model);
    // force is always written, false included, while model is written only when given.
    body["force"] = force;
    co_return decode<JobAccepted>(co_await http_.post(transcriptionsPath() + "/" + percentEncoded(id) + "/transcribe",
                                                      jsonHeaders(), jsonBody(body)));
}

asio::awaitable<std::vector<TranscriptionSummaryRow>> APIClient::transcriptions(bool transcribed) {
    // The query is always present here, as "true" or "false". This differs from transcriptions(),
    // whose request has no query.
    std::string path = transcriptionsPath() + "?transcribed=" + (transcribed ? "true" : "false");
    co_return decodeWrapped<std::vector<TranscriptionSummaryRow>>(co_await http_.get(path), "transcriptions");
}

}  // namespace PalavoxAPI
