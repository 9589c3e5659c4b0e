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
#include <utility>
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

    // Each operation connects if need be, then runs on the connected client.
    asio::awaitable<Status> status() override { return forward(&APIClientProtocol::status); }
    asio::awaitable<std::vector<VoiceModel>> models() override { return forward(&APIClientProtocol::models); }
    asio::awaitable<void> selectModel(std::string id) override {
        return forward(&APIClientProtocol::selectModel, std::move(id));
    }
    asio::awaitable<std::vector<IntelligenceModel>> aiModels() override {
        return forward(&APIClientProtocol::aiModels);
    }
    asio::awaitable<void> selectAIModel(std::string id) override {
        return forward(&APIClientProtocol::selectAIModel, std::move(id));
    }
    asio::awaitable<std::vector<TranscriptionSummaryRow>> transcriptions() override {
        return forward<std::vector<TranscriptionSummaryRow>>(&APIClientProtocol::transcriptions);
    }
    asio::awaitable<TranscriptionDetail> transcription(std::optional<std::string> id) override {
        return forward(&APIClientProtocol::transcription, std::move(id));
    }
    asio::awaitable<std::string> summary(std::string id) override {
        return forward(&APIClientProtocol::summary, std::move(id));
    }
    asio::awaitable<std::vector<SummaryEntry>> summaries(std::string id) override {
        return forward(&APIClientProtocol::summaries, std::move(id));
    }
    asio::awaitable<JobAccepted> startTranscription(Bytes fileData, std::string filename,
                                                    std::optional<std::string> model, bool persist) override {
        return forward<JobAccepted>(&APIClientProtocol::startTranscription, std::move(fileData), std::move(filename),
                                    std::move(model), persist);
    }
    asio::awaitable<JobAccepted> startTranscription(std::shared_ptr<const MediaFile> file, std::string filename,
                                                    std::optional<std::string> model, bool persist) override {
        return forward<JobAccepted>(&APIClientProtocol::startTranscription, std::move(file), std::move(filename),
                                    std::move(model), persist);
    }
    asio::awaitable<JobAccepted> startTranscription(std::string url, std::optional<std::string> model,
                                                    bool persist) override {
        return forward<JobAccepted>(&APIClientProtocol::startTranscription, std::move(url), std::move(model), persist);
    }
    asio::awaitable<JobStatus> jobStatus(std::string id) override {
        return forward(&APIClientProtocol::jobStatus, std::move(id));
    }
    asio::awaitable<JobAccepted> startSummary(std::string transcriptionId, std::optional<std::string> promptId,
                                              std::optional<std::string> customPrompt,
                                              std::optional<std::string> language) override {
        return forward(&APIClientProtocol::startSummary, std::move(transcriptionId), std::move(promptId),
                       std::move(customPrompt), std::move(language));
    }
    asio::awaitable<SummaryJobStatus> summaryJobStatus(std::string id) override {
        return forward(&APIClientProtocol::summaryJobStatus, std::move(id));
    }
    asio::awaitable<TranscriptionSummaryRow> renameTranscription(std::string id, std::string title) override {
        return forward(&APIClientProtocol::renameTranscription, std::move(id), std::move(title));
    }
    asio::awaitable<std::vector<Destination>> destinations() override {
        return forward(&APIClientProtocol::destinations);
    }
    asio::awaitable<JobAccepted> startSend(std::string transcriptionId, std::string destination) override {
        return forward(&APIClientProtocol::startSend, std::move(transcriptionId), std::move(destination));
    }
    asio::awaitable<SendJobStatus> sendJobStatus(std::string id) override {
        return forward(&APIClientProtocol::sendJobStatus, std::move(id));
    }
    asio::awaitable<std::vector<Prompt>> prompts(std::optional<std::string> scope) override {
        return forward(&APIClientProtocol::prompts, std::move(scope));
    }
    asio::awaitable<Prompt> createPrompt(std::string title, std::string body, std::string scope) override {
        return forward(&APIClientProtocol::createPrompt, std::move(title), std::move(body), std::move(scope));
    }
    asio::awaitable<Prompt> updatePrompt(std::string id, std::optional<std::string> title,
                                         std::optional<std::string> body) override {
        return forward(&APIClientProtocol::updatePrompt, std::move(id), std::move(title), std::move(body));
    }
    asio::awaitable<void> deletePrompt(std::string id) override {
        return forward(&APIClientProtocol::deletePrompt, std::move(id));
    }
    asio::awaitable<ReplacementList> replacements() override { return forward(&APIClientProtocol::replacements); }
    asio::awaitable<Replacement> addReplacement(std::string original, std::string replacement) override {
        return forward(&APIClientProtocol::addReplacement, std::move(original), std::move(replacement));
    }
    asio::awaitable<void> deleteReplacement(std::string id) override {
        return forward(&APIClientProtocol::deleteReplacement, std::move(id));
    }
    asio::awaitable<bool> setReplacementsCaseSensitive(bool enabled) override {
        return forward(&APIClientProtocol::setReplacementsCaseSensitive, enabled);
    }
    asio::awaitable<void> deleteTranscription(std::string id) override {
        return forward(&APIClientProtocol::deleteTranscription, std::move(id));
    }
    asio::awaitable<void> deleteSummary(std::string id) override {
        return forward(&APIClientProtocol::deleteSummary, std::move(id));
    }
    asio::awaitable<JobAccepted> startExistingTranscription(std::string id, std::optional<std::string> model,
                                                            bool force) override {
        return forward(&APIClientProtocol::startExistingTranscription, std::move(id), std::move(model), force);
    }
    asio::awaitable<std::vector<TranscriptionSummaryRow>> transcriptions(bool transcribed) override {
        return forward<std::vector<TranscriptionSummaryRow>>(&APIClientProtocol::transcriptions, transcribed);
    }

  private:
    // The kept client, or a new connection (kept on success). The caller holds a reference of its
    // own, so the client outlives the operation even if another connection replaces it.
    asio::awaitable<std::shared_ptr<APIClientProtocol>> resolvedClient();

    // The arguments are taken by value so that the coroutine frame owns them.
    template <typename Result, typename... Params>
    asio::awaitable<Result> forward(asio::awaitable<Result> (APIClientProtocol::*operation)(Params...),
                                    Params... args) {
        std::shared_ptr<APIClientProtocol> client = co_await resolvedClient();
        co_return co_await ((*client).*operation)(std::move(args)...);
    }

    const Connect connect_;
    mutable std::mutex mutex_;
    std::shared_ptr<APIClientProtocol> cached_;
};

}  // namespace PalavoxAPI
