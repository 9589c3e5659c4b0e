// SPDX-License-Identifier: Apache-2.0
#pragma once
// The 30 Developer API operations, and their implementation over one UnixHTTPClient.

#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/MediaFile.h"
#include "PalavoxAPIClient/SocketLocation.h"
#include "PalavoxAPIClient/UnixHTTPClient.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PalavoxAPI {

// Every operation suspends until the exchange is over and fails only with ClientError.
// Virtual functions are declared in dispatch-table order. APIOperations.def lists them again, a
// row each, for the classes that implement all of them.
class APIClientProtocol {
  public:
    virtual ~APIClientProtocol() = default;

    virtual asio::awaitable<Status> status() = 0;                                                   // 1
    virtual asio::awaitable<std::vector<VoiceModel>> models() = 0;                                  // 2
    virtual asio::awaitable<void> selectModel(std::string id) = 0;                                  // 3
    virtual asio::awaitable<std::vector<IntelligenceModel>> aiModels() = 0;                         // 4
    virtual asio::awaitable<void> selectAIModel(std::string id) = 0;                                // 5
    virtual asio::awaitable<std::vector<TranscriptionSummaryRow>> transcriptions() = 0;             // 6
    virtual asio::awaitable<TranscriptionDetail> transcription(std::optional<std::string> id) = 0;  // 7
    virtual asio::awaitable<std::string> summary(std::string id) = 0;                               // 8
    virtual asio::awaitable<std::vector<SummaryEntry>> summaries(std::string id) = 0;               // 9
    virtual asio::awaitable<JobAccepted> startTranscription(Bytes fileData, std::string filename,
                                                            std::optional<std::string> model, bool persist) = 0;  // 10
    // 10 as well, the same request with the body streamed from the file's first `file->size()`
    // bytes; a file that changes length meanwhile fails with FileReadError.
    virtual asio::awaitable<JobAccepted> startTranscription(std::shared_ptr<const MediaFile> file, std::string filename,
                                                            std::optional<std::string> model, bool persist) = 0;
    virtual asio::awaitable<JobAccepted> startTranscription(std::string url, std::optional<std::string> model,
                                                            bool persist) = 0;  // 11
    virtual asio::awaitable<JobStatus> jobStatus(std::string id) = 0;           // 12
    virtual asio::awaitable<JobAccepted> startSummary(std::string transcriptionId, std::optional<std::string> promptId,
                                                      std::optional<std::string> customPrompt,
                                                      std::optional<std::string> language) = 0;                   // 13
    virtual asio::awaitable<SummaryJobStatus> summaryJobStatus(std::string id) = 0;                               // 14
    virtual asio::awaitable<TranscriptionSummaryRow> renameTranscription(std::string id, std::string title) = 0;  // 15
    virtual asio::awaitable<std::vector<Destination>> destinations() = 0;                                         // 16
    virtual asio::awaitable<JobAccepted> startSend(std::string transcriptionId, std::string destination) = 0;     // 17
    virtual asio::awaitable<SendJobStatus> sendJobStatus(std::string id) = 0;                                     // 18
    virtual asio::awaitable<std::vector<Prompt>> prompts(std::optional<std::string> scope) = 0;                   // 19
    virtual asio::awaitable<Prompt> createPrompt(std::string title, std::string body, std::string scope) = 0;     // 20
    virtual asio::awaitable<Prompt> updatePrompt(std::string id, std::optional<std::string> title,
                                                 std::optional<std::string> body) = 0;                       // 21
    virtual asio::awaitable<void> deletePrompt(std::string id) = 0;                                          // 22
    virtual asio::awaitable<ReplacementList> replacements() = 0;                                             // 23
    virtual asio::awaitable<Replacement> addReplacement(std::string original, std::string replacement) = 0;  // 24
    virtual asio::awaitable<void> deleteReplacement(std::string id) = 0;                                     // 25
    virtual asio::awaitable<bool> setReplacementsCaseSensitive(bool enabled) = 0;                            // 26
    virtual asio::awaitable<void> deleteTranscription(std::string id) = 0;                                   // 27
    virtual asio::awaitable<void> deleteSummary(std::string id) = 0;                                         // 28
    virtual asio::awaitable<JobAccepted> startExistingTranscription(std::string id, std::optional<std::string> model,
                                                                    bool force) = 0;                     // 29
    virtual asio::awaitable<std::vector<TranscriptionSummaryRow>> transcriptions(bool transcribed) = 0;  // 30
};

// Immutable value over one transport; each operation is one independent request.
class APIClient final : public APIClientProtocol {
  public:
    explicit APIClient(UnixHTTPClient http) : http_(std::move(http)) {}
    const UnixHTTPClient& http() const noexcept { return http_; }

    // One declaration per row of APIOperations.def; APIClient.cpp holds each one's request.
#define PALAVOX_API_OPERATION(Result, name, parameters, arguments, script, identity) \
    asio::awaitable<Result> name parameters override;
#include "PalavoxAPIClient/APIOperations.def"

    // Maps a reply outside 200-299 to its ClientError: 503 is appNotReady whatever the body;
    // 409 becomes downloaderUnavailable, retryLater or api by the error envelope's code; any
    // other status api(status, envelope error or else the body text). 2xx passes unlooked at.
    static void checkStatus(const HTTPResult& result);

    // checkStatus, then the whole body decoded as Record (any record of APIModels.h); a body
    // that does not decode fails with api(result.status, "undecodable response: " + why).
    template <typename Record>
    static Record decode(const HTTPResult& result) {
        checkStatus(result);
        try {
            return decodeJSONText<Record>(bodyView(result));
        } catch (const DecodingError& error) {
            throw undecodable(result, error);
        }
    }
    // The same for a reply that is given up: its body is freed as it becomes the record.
    template <typename Record>
    static Record decode(HTTPResult&& result) {
        checkStatus(result);
        try {
            return decodeJSONText<Record>(std::move(result.body));
        } catch (const DecodingError& error) {
            throw undecodable(result, error);
        }
    }

  private:
    static std::string_view bodyView(const HTTPResult& result) noexcept {
        return {reinterpret_cast<const char*>(result.body.data()), result.body.size()};
    }
    static ClientError undecodable(const HTTPResult& result, const DecodingError& error);
    // decode for replies that carry their result under one key ({"models": [...]}).
    template <typename Member>
    static Member decodeWrapped(HTTPResult&& result, const char* key);

    UnixHTTPClient http_;
};

// An id or query value as it goes into a path: its UTF-8 bytes, every byte other than A-Z, a-z,
// 0-9, "-", ".", "_" and "~" written as "%" and two upper-case hexadecimal digits.
std::string percentEncoded(std::string_view text);

}  // namespace PalavoxAPI
