#include "PalavoxAPIClient/LazyConnectorClient.h"

#include <utility>

namespace PalavoxAPI {

namespace {

// A coroutine of its own, taking the connector by value: the frame keeps its copy alive.
asio::awaitable<std::shared_ptr<APIClientProtocol>> connectWith(Connector connector) {
    Connection connection = co_await connector.connect();
    co_return std::make_shared<APIClient>(std::move(connection.client));
}

}  // namespace

LazyConnectorClient::LazyConnectorClient(Connect connect) : connect_(std::move(connect)) {}

LazyConnectorClient::LazyConnectorClient(Connector connector)
    : connect_([connector = std::move(connector)] { return connectWith(connector); }) {}

bool LazyConnectorClient::isConnected() const {
    std::lock_guard lock(mutex_);
    return cached_ != nullptr;
}

asio::awaitable<std::shared_ptr<APIClientProtocol>> LazyConnectorClient::resolvedClient() {
    {
        std::lock_guard lock(mutex_);
        if (cached_) co_return cached_;
    }
    std::shared_ptr<APIClientProtocol> connected = co_await connect_();
    {
        std::lock_guard lock(mutex_);
        cached_ = connected;
    }
    co_return connected;
}

asio::awaitable<Status> LazyConnectorClient::status() {
    auto client = co_await resolvedClient();
    co_return co_await client->status();
}

asio::awaitable<std::vector<VoiceModel>> LazyConnectorClient::models() {
    auto client = co_await resolvedClient();
    co_return co_await client->models();
}

asio::awaitable<void> LazyConnectorClient::selectModel(std::string id) {
    auto client = co_await resolvedClient();
    co_await client->selectModel(std::move(id));
}

asio::awaitable<std::vector<IntelligenceModel>> LazyConnectorClient::aiModels() {
    auto client = co_await resolvedClient();
    co_return co_await client->aiModels();
}

asio::awaitable<void> LazyConnectorClient::selectAIModel(std::string id) {
    auto client = co_await resolvedClient();
    co_await client->selectAIModel(std::move(id));
}

asio::awaitable<std::vector<TranscriptionSummaryRow>> LazyConnectorClient::transcriptions() {
    auto client = co_await resolvedClient();
    co_return co_await client->transcriptions();
}

asio::awaitable<TranscriptionDetail> LazyConnectorClient::transcription(std::optional<std::string> id) {
    auto client = co_await resolvedClient();
    co_return co_await client->transcription(std::move(id));
}

asio::awaitable<std::string> LazyConnectorClient::summary(std::string id) {
    auto client = co_await resolvedClient();
    co_return co_await client->summary(std::move(id));
}

asio::awaitable<std::vector<SummaryEntry>> LazyConnectorClient::summaries(std::string id) {
    auto client = co_await resolvedClient();
    co_return co_await client->summaries(std::move(id));
}

asio::awaitable<JobAccepted> LazyConnectorClient::startTranscription(Bytes fileData, std::string filename,
                                                                     std::optional<std::string> model,
                                                                     bool persist) {
    auto client = co_await resolvedClient();
    co_return co_await client->startTranscription(std::move(fileData), std::move(filename), std::move(model),
                                                  persist);
}

asio::awaitable<JobAccepted> LazyConnectorClient::startTranscription(std::shared_ptr<const MediaFile> file,
                                                                     std::string filename,
                                                                     std::optional<std::string> model,
                                                                     bool persist) {
    auto client = co_await resolvedClient();
    co_return co_await client->startTranscription(std::move(file), std::move(filename), std::move(model), persist);
}

asio::awaitable<JobAccepted> LazyConnectorClient::startTranscription(std::string url,
                                                                     std::optional<std::string> model,
                                                                     bool persist) {
    auto client = co_await resolvedClient();
    co_return co_await client->startTranscription(std::move(url), std::move(model), persist);
}

asio::awaitable<JobStatus> LazyConnectorClient::jobStatus(std::string id) {
    auto client = co_await resolvedClient();
    co_return co_await client->jobStatus(std::move(id));
}

asio::awaitable<JobAccepted> LazyConnectorClient::startSummary(std::string transcriptionId,
                                                               std::optional<std::string> promptId,
                                                               std::optional<std::string> customPrompt,
                                                               std::optional<std::string> language) {
    auto client = co_await resolvedClient();
    co_return co_await client->startSummary(std::move(transcriptionId), std::move(promptId),
                                            std::move(customPrompt), std::move(language));
}

asio::awaitable<SummaryJobStatus> LazyConnectorClient::summaryJobStatus(std::string id) {
    auto client = co_await resolvedClient();
    co_return co_await client->summaryJobStatus(std::move(id));
}

asio::awaitable<TranscriptionSummaryRow> LazyConnectorClient::renameTranscription(std::string id,
                                                                                  std::string title) {
    auto client = co_await resolvedClient();
    co_return co_await client->renameTranscription(std::move(id), std::move(title));
}

asio::awaitable<std::vector<Destination>> LazyConnectorClient::destinations() {
    auto client = co_await resolvedClient();
    co_return co_await client->destinations();
}

asio::awaitable<JobAccepted> LazyConnectorClient::startSend(std::string transcriptionId, std::string destination) {
    auto client = co_await resolvedClient();
    co_return co_await client->startSend(std::move(transcriptionId), std::move(destination));
}

asio::awaitable<SendJobStatus> LazyConnectorClient::sendJobStatus(std::string id) {
    auto client = co_await resolvedClient();
    co_return co_await client->sendJobStatus(std::move(id));
}

asio::awaitable<std::vector<Prompt>> LazyConnectorClient::prompts(std::optional<std::string> scope) {
    auto client = co_await resolvedClient();
    co_return co_await client->prompts(std::move(scope));
}

asio::awaitable<Prompt> LazyConnectorClient::createPrompt(std::string title, std::string body, std::string scope) {
    auto client = co_await resolvedClient();
    co_return co_await client->createPrompt(std::move(title), std::move(body), std::move(scope));
}

asio::awaitable<Prompt> LazyConnectorClient::updatePrompt(std::string id, std::optional<std::string> title,
                                                          std::optional<std::string> body) {
    auto client = co_await resolvedClient();
    co_return co_await client->updatePrompt(std::move(id), std::move(title), std::move(body));
}

asio::awaitable<void> LazyConnectorClient::deletePrompt(std::string id) {
    auto client = co_await resolvedClient();
    co_await client->deletePrompt(std::move(id));
}

asio::awaitable<ReplacementList> LazyConnectorClient::replacements() {
    auto client = co_await resolvedClient();
    co_return co_await client->replacements();
}

asio::awaitable<Replacement> LazyConnectorClient::addReplacement(std::string original, std::string replacement) {
    auto client = co_await resolvedClient();
    co_return co_await client->addReplacement(std::move(original), std::move(replacement));
}

asio::awaitable<void> LazyConnectorClient::deleteReplacement(std::string id) {
    auto client = co_await resolvedClient();
    co_await client->deleteReplacement(std::move(id));
}

asio::awaitable<bool> LazyConnectorClient::setReplacementsCaseSensitive(bool enabled) {
    auto client = co_await resolvedClient();
    co_return co_await client->setReplacementsCaseSensitive(enabled);
}

asio::awaitable<void> LazyConnectorClient::deleteTranscription(std::string id) {
    auto client = co_await resolvedClient();
    co_await client->deleteTranscription(std::move(id));
}

asio::awaitable<void> LazyConnectorClient::deleteSummary(std::string id) {
    auto client = co_await resolvedClient();
    co_await client->deleteSummary(std::move(id));
}

asio::awaitable<JobAccepted> LazyConnectorClient::startExistingTranscription(std::string id,
                                                                             std::optional<std::string> model,
                                                                             bool force) {
    auto client = co_await resolvedClient();
    co_return co_await client->startExistingTranscription(std::move(id), std::move(model), force);
}

asio::awaitable<std::vector<TranscriptionSummaryRow>> LazyConnectorClient::transcriptions(bool transcribed) {
    auto client = co_await resolvedClient();
    co_return co_await client->transcriptions(transcribed);
}

}  // namespace PalavoxAPI
