#pragma once
// The Developer API client of the MCP server: connects on first use, then keeps the client.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/Connector.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace PalavoxAPI {

// Nothing is connected when the object is built. The first operation connects through `connect`;
// a failed attempt leaves it unconnected, so the next operation tries again; the client of the
// first success serves every later operation. The cached client is guarded by a mutex that is
// never held while connecting or while an operation is in flight, so callers arriving together
// before the first connection each connect (the last to finish is kept).
class LazyConnectorClient final : public APIClientProtocol {
public:
    // Makes one connection; throws ClientError on failure. Must be callable more than once.
    using Connect = std::function<asio::awaitable<std::shared_ptr<APIClientProtocol>>()>;

    explicit LazyConnectorClient(Connect connect);
    // Connects with (a copy of) `connector`; the status it reads while connecting is dropped.
    explicit LazyConnectorClient(Connector connector);

    // Whether a connection has been made (tests).
    bool isConnected() const;

    asio::awaitable<Status> status() override;
    asio::awaitable<std::vector<VoiceModel>> models() override;
    asio::awaitable<void> selectModel(std::string id) override;
    asio::awaitable<std::vector<IntelligenceModel>> aiModels() override;
    asio::awaitable<void> selectAIModel(std::string id) override;
    asio::awaitable<std::vector<TranscriptionSummaryRow>> transcriptions() override;
    asio::awaitable<TranscriptionDetail> transcription(std::optional<std::string> id) override;
    asio::awaitable<std::string> summary(std::string id) override;
    asio::awaitable<std::vector<SummaryEntry>> summaries(std::string id) override;
    asio::awaitable<JobAccepted> startTranscription(Bytes fileData, std::string filename,
                                                    std::optional<std::string> model, bool persist) override;
    asio::awaitable<JobAccepted> startTranscription(std::shared_ptr<const MediaFile> file, std::string filename,
                                                    std::optional<std::string> model, bool persist) override;
    asio::awaitable<JobAccepted> startTranscription(std::string url, std::optional<std::string> model,
                                                    bool persist) override;
    asio::awaitable<JobStatus> jobStatus(std::string id) override;
    asio::awaitable<JobAccepted> startSummary(std::string transcriptionId, std::optional<std::string> promptId,
                                              std::optional<std::string> customPrompt,
                                              std::optional<std::string> language) override;
    asio::awaitable<SummaryJobStatus> summaryJobStatus(std::string id) override;
    asio::awaitable<TranscriptionSummaryRow> renameTranscription(std::string id, std::string title) override;
    asio::awaitable<std::vector<Destination>> destinations() override;
    asio::awaitable<JobAccepted> startSend(std::string transcriptionId, std::string destination) override;
    asio::awaitable<SendJobStatus> sendJobStatus(std::string id) override;
    asio::awaitable<std::vector<Prompt>> prompts(std::optional<std::string> scope) override;
    asio::awaitable<Prompt> createPrompt(std::string title, std::string body, std::string scope) override;
    asio::awaitable<Prompt> updatePrompt(std::string id, std::optional<std::string> title,
                                         std::optional<std::string> body) override;
    asio::awaitable<void> deletePrompt(std::string id) override;
    asio::awaitable<ReplacementList> replacements() override;
    asio::awaitable<Replacement> addReplacement(std::string original, std::string replacement) override;
    asio::awaitable<void> deleteReplacement(std::string id) override;
    asio::awaitable<bool> setReplacementsCaseSensitive(bool enabled) override;
    asio::awaitable<void> deleteTranscription(std::string id) override;
    asio::awaitable<void> deleteSummary(std::string id) override;
    asio::awaitable<JobAccepted> startExistingTranscription(std::string id, std::optional<std::string> model,
                                                            bool force) override;
    asio::awaitable<std::vector<TranscriptionSummaryRow>> transcriptions(bool transcribed) override;

private:
    // The kept client, or a new connection (kept on success). The caller holds a reference of its
    // own, so the client outlives the operation even if another connection replaces it.
    asio::awaitable<std::shared_ptr<APIClientProtocol>> resolvedClient();

    const Connect connect_;
    mutable std::mutex mutex_;
    std::shared_ptr<APIClientProtocol> cached_;
};

}  // namespace PalavoxAPI
