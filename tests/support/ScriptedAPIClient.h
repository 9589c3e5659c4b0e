#pragma once
// A scripted APIClientProtocol. Each operation has a script under `on`: a queue of replies and
// errors consumed one per call, an optional reply for every call after the queue runs dry, and the
// arguments of every call. Free of test frameworks, so that fuzz targets can answer with it too;
// tests use FakeAPIClient (FakeAPIClient.h), which also fails the test on an unscripted call.
//
//   testsupport::FakeAPIClient fake;
//   fake.on.status.thenThrow(ClientError::appNotReady(), 2).thenReturn(testsupport::makeStatus());
//   fake.on.jobStatus.thenDo([](const std::string& id) { return runningJob(id); });
//   fake.on.deletePrompt.alwaysSucceed();
//   ...
//   EXPECT_EQ(fake.on.status.callCount(), 3u);
//   auto [url, model, persist] = fake.on.startTranscriptionURL.calls.at(0);
//
// A call with nothing scripted throws UnscriptedCall.

#include "PalavoxAPIClient/APIClient.h"
#include "PalavoxAPIClient/APIModels.h"
#include "PalavoxAPIClient/SocketLocation.h"

#include <asio/awaitable.hpp>
#include <unistd.h>

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace testsupport {

// Thrown by an operation that was called without a scripted reply.
struct UnscriptedCall : std::logic_error {
    using std::logic_error::logic_error;
};

// The script of one operation returning R and taking Args.
template <typename R, typename... Args>
class Script {
  public:
    using Handler = std::function<R(const Args&...)>;

    explicit Script(std::string name) : name_(std::move(name)) {}

    // Queue `value` for the next `times` calls.
    template <typename V = R>
    requires(!std::is_void_v<V>) Script& thenReturn(V value, std::size_t times = 1) {
        return thenDo([value = std::move(value)](const Args&...) { return value; }, times);
    }
    // Queue a successful call of an operation without a result.
    template <typename V = R>
    requires std::is_void_v<V> Script& thenSucceed(std::size_t times = 1) {
        return thenDo([](const Args&...) {}, times);
    }
    // Queue `error` to be thrown by the next `times` calls.
    template <typename E>
    Script& thenThrow(E error, std::size_t times = 1) {
        auto thrown = std::make_exception_ptr(std::move(error));
        return thenDo([thrown](const Args&...) -> R { std::rethrow_exception(thrown); }, times);
    }
    // Queue a handler that sees the arguments and returns or throws.
    Script& thenDo(Handler handler, std::size_t times = 1) {
        for (std::size_t i = 0; i < times; ++i) queue_.push_back(handler);
        return *this;
    }

    // What every call gets once the queue is empty.
    template <typename V = R>
    requires(!std::is_void_v<V>) Script& alwaysReturn(V value) {
        return alwaysDo([value = std::move(value)](const Args&...) { return value; });
    }
    template <typename V = R>
    requires std::is_void_v<V> Script& alwaysSucceed() {
        return alwaysDo([](const Args&...) {});
    }
    template <typename E>
    Script& alwaysThrow(E error) {
        auto thrown = std::make_exception_ptr(std::move(error));
        return alwaysDo([thrown](const Args&...) -> R { std::rethrow_exception(thrown); });
    }
    Script& alwaysDo(Handler handler) {
        fallback_ = std::move(handler);
        return *this;
    }

    // Arguments of every call so far, in call order.
    std::vector<std::tuple<Args...>> calls;
    std::size_t callCount() const noexcept { return calls.size(); }
    // Scripted replies not yet consumed.
    std::size_t pending() const noexcept { return queue_.size(); }

    // `unscripted` hears of a call with nothing scripted, which then throws UnscriptedCall.
    R invoke(const std::function<void(const std::string&)>& unscripted, Args... args) {
        calls.emplace_back(args...);
        Handler handler;
        if (!queue_.empty()) {
            handler = std::move(queue_.front());
            queue_.pop_front();
        } else if (fallback_) {
            handler = fallback_;
        } else {
            unscripted("unscripted call to " + name_ + " (call " + std::to_string(calls.size()) + ")");
            throw UnscriptedCall("unscripted call to " + name_);
        }
        return handler(args...);
    }

  private:
    std::string name_;
    std::deque<Handler> queue_;
    Handler fallback_;
};

class ScriptedAPIClient : public PalavoxAPI::APIClientProtocol {
  public:
    using Bytes = PalavoxAPI::Bytes;
    using OptText = std::optional<std::string>;
    using Text = std::string;

    // One script per operation; overloads get distinct names.
    struct Scripts {
        Script<PalavoxAPI::Status> status{"status()"};
        Script<std::vector<PalavoxAPI::VoiceModel>> models{"models()"};
        Script<void, Text> selectModel{"selectModel(id:)"};
        Script<std::vector<PalavoxAPI::IntelligenceModel>> aiModels{"aiModels()"};
        Script<void, Text> selectAIModel{"selectAIModel(id:)"};
        Script<std::vector<PalavoxAPI::TranscriptionSummaryRow>> transcriptions{"transcriptions()"};
        Script<PalavoxAPI::TranscriptionDetail, OptText> transcription{"transcription(id:)"};
        Script<std::string, Text> summary{"summary(id:)"};
        Script<std::vector<PalavoxAPI::SummaryEntry>, Text> summaries{"summaries(id:)"};
        Script<PalavoxAPI::JobAccepted, Bytes, Text, OptText, bool> startTranscriptionFile{
            "startTranscription(fileData:filename:model:persist:)"};
        // Records what the upload would send: the file's first size() bytes as they are at the call.
        Script<PalavoxAPI::JobAccepted, Bytes, Text, OptText, bool> startTranscriptionFromDisk{
            "startTranscription(file:filename:model:persist:)"};
        Script<PalavoxAPI::JobAccepted, Text, OptText, bool> startTranscriptionURL{
            "startTranscription(url:model:persist:)"};
        Script<PalavoxAPI::JobStatus, Text> jobStatus{"jobStatus(id:)"};
        Script<PalavoxAPI::JobAccepted, Text, OptText, OptText, OptText> startSummary{
            "startSummary(transcriptionId:promptId:customPrompt:language:)"};
        Script<PalavoxAPI::SummaryJobStatus, Text> summaryJobStatus{"summaryJobStatus(id:)"};
        Script<PalavoxAPI::TranscriptionSummaryRow, Text, Text> renameTranscription{"renameTranscription(id:title:)"};
        Script<std::vector<PalavoxAPI::Destination>> destinations{"destinations()"};
        Script<PalavoxAPI::JobAccepted, Text, Text> startSend{"startSend(transcriptionId:destination:)"};
        Script<PalavoxAPI::SendJobStatus, Text> sendJobStatus{"sendJobStatus(id:)"};
        Script<std::vector<PalavoxAPI::Prompt>, OptText> prompts{"prompts(scope:)"};
        Script<PalavoxAPI::Prompt, Text, Text, Text> createPrompt{"createPrompt(title:body:scope:)"};
        Script<PalavoxAPI::Prompt, Text, OptText, OptText> updatePrompt{"updatePrompt(id:title:body:)"};
        Script<void, Text> deletePrompt{"deletePrompt(id:)"};
        Script<PalavoxAPI::ReplacementList> replacements{"replacements()"};
        Script<PalavoxAPI::Replacement, Text, Text> addReplacement{"addReplacement(original:replacement:)"};
        Script<void, Text> deleteReplacement{"deleteReplacement(id:)"};
        Script<bool, bool> setReplacementsCaseSensitive{"setReplacementsCaseSensitive(_:)"};
        Script<void, Text> deleteTranscription{"deleteTranscription(id:)"};
        Script<void, Text> deleteSummary{"deleteSummary(id:)"};
        Script<PalavoxAPI::JobAccepted, Text, OptText, bool> startExistingTranscription{
            "startExistingTranscription(id:model:force:)"};
        Script<std::vector<PalavoxAPI::TranscriptionSummaryRow>, bool> transcriptionsFiltered{
            "transcriptions(transcribed:)"};
    };
    Scripts on;

    // Every operation called so far, by script name, in call order.
    std::vector<std::string> callLog;

    asio::awaitable<PalavoxAPI::Status> status() override { return play("status", on.status); }
    asio::awaitable<std::vector<PalavoxAPI::VoiceModel>> models() override { return play("models", on.models); }
    asio::awaitable<void> selectModel(std::string id) override {
        return play("selectModel", on.selectModel, std::move(id));
    }
    asio::awaitable<std::vector<PalavoxAPI::IntelligenceModel>> aiModels() override {
        return play("aiModels", on.aiModels);
    }
    asio::awaitable<void> selectAIModel(std::string id) override {
        return play("selectAIModel", on.selectAIModel, std::move(id));
    }
    asio::awaitable<std::vector<PalavoxAPI::TranscriptionSummaryRow>> transcriptions() override {
        return play("transcriptions", on.transcriptions);
    }
    asio::awaitable<PalavoxAPI::TranscriptionDetail> transcription(OptText id) override {
        return play("transcription", on.transcription, std::move(id));
    }
    asio::awaitable<std::string> summary(Text id) override { return play("summary", on.summary, std::move(id)); }
    asio::awaitable<std::vector<PalavoxAPI::SummaryEntry>> summaries(Text id) override {
        return play("summaries", on.summaries, std::move(id));
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startTranscription(Bytes fileData, Text filename, OptText model,
                                                                bool persist) override {
        return play("startTranscriptionFile", on.startTranscriptionFile, std::move(fileData), std::move(filename),
                    std::move(model), persist);
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startTranscription(std::shared_ptr<const PalavoxAPI::MediaFile> file,
                                                                Text filename, OptText model, bool persist) override {
        Bytes content(static_cast<std::size_t>(file->size()));
        const ssize_t got = ::pread(file->descriptor(), content.data(), content.size(), 0);
        content.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        co_return co_await play("startTranscriptionFromDisk", on.startTranscriptionFromDisk, std::move(content),
                                std::move(filename), std::move(model), persist);
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startTranscription(Text url, OptText model, bool persist) override {
        return play("startTranscriptionURL", on.startTranscriptionURL, std::move(url), std::move(model), persist);
    }
    asio::awaitable<PalavoxAPI::JobStatus> jobStatus(Text id) override {
        return play("jobStatus", on.jobStatus, std::move(id));
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startSummary(Text transcriptionId, OptText promptId, OptText customPrompt,
                                                          OptText language) override {
        return play("startSummary", on.startSummary, std::move(transcriptionId), std::move(promptId),
                    std::move(customPrompt), std::move(language));
    }
    asio::awaitable<PalavoxAPI::SummaryJobStatus> summaryJobStatus(Text id) override {
        return play("summaryJobStatus", on.summaryJobStatus, std::move(id));
    }
    asio::awaitable<PalavoxAPI::TranscriptionSummaryRow> renameTranscription(Text id, Text title) override {
        return play("renameTranscription", on.renameTranscription, std::move(id), std::move(title));
    }
    asio::awaitable<std::vector<PalavoxAPI::Destination>> destinations() override {
        return play("destinations", on.destinations);
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startSend(Text transcriptionId, Text destination) override {
        return play("startSend", on.startSend, std::move(transcriptionId), std::move(destination));
    }
    asio::awaitable<PalavoxAPI::SendJobStatus> sendJobStatus(Text id) override {
        return play("sendJobStatus", on.sendJobStatus, std::move(id));
    }
    asio::awaitable<std::vector<PalavoxAPI::Prompt>> prompts(OptText scope) override {
        return play("prompts", on.prompts, std::move(scope));
    }
    asio::awaitable<PalavoxAPI::Prompt> createPrompt(Text title, Text body, Text scope) override {
        return play("createPrompt", on.createPrompt, std::move(title), std::move(body), std::move(scope));
    }
    asio::awaitable<PalavoxAPI::Prompt> updatePrompt(Text id, OptText title, OptText body) override {
        return play("updatePrompt", on.updatePrompt, std::move(id), std::move(title), std::move(body));
    }
    asio::awaitable<void> deletePrompt(Text id) override {
        return play("deletePrompt", on.deletePrompt, std::move(id));
    }
    asio::awaitable<PalavoxAPI::ReplacementList> replacements() override {
        return play("replacements", on.replacements);
    }
    asio::awaitable<PalavoxAPI::Replacement> addReplacement(Text original, Text replacement) override {
        return play("addReplacement", on.addReplacement, std::move(original), std::move(replacement));
    }
    asio::awaitable<void> deleteReplacement(Text id) override {
        return play("deleteReplacement", on.deleteReplacement, std::move(id));
    }
    asio::awaitable<bool> setReplacementsCaseSensitive(bool enabled) override {
        return play("setReplacementsCaseSensitive", on.setReplacementsCaseSensitive, enabled);
    }
    asio::awaitable<void> deleteTranscription(Text id) override {
        return play("deleteTranscription", on.deleteTranscription, std::move(id));
    }
    asio::awaitable<void> deleteSummary(Text id) override {
        return play("deleteSummary", on.deleteSummary, std::move(id));
    }
    asio::awaitable<PalavoxAPI::JobAccepted> startExistingTranscription(Text id, OptText model, bool force) override {
        return play("startExistingTranscription", on.startExistingTranscription, std::move(id), std::move(model),
                    force);
    }
    asio::awaitable<std::vector<PalavoxAPI::TranscriptionSummaryRow>> transcriptions(bool transcribed) override {
        return play("transcriptionsFiltered", on.transcriptionsFiltered, transcribed);
    }

  protected:
    // Hears of a call with nothing scripted, before it throws UnscriptedCall.
    virtual void unscripted(const std::string& message) { static_cast<void>(message); }

  private:
    // Logs the call under `name`, then lets the script answer. The arguments are taken by value
    // so that the coroutine frame owns them.
    template <typename R, typename... Args>
    asio::awaitable<R> play(const char* name, Script<R, Args...>& script, std::type_identity_t<Args>... args) {
        callLog.push_back(name);
        co_return script.invoke([this](const std::string& message) { unscripted(message); }, std::move(args)...);
    }
};

// A status that passes the connector's version check: "ok", version "1.39", API "v1", ready,
// with the given feature keys (absent when nullopt).
inline PalavoxAPI::Status makeStatus(std::optional<std::vector<std::string>> features = std::vector<std::string>{},
                                     std::string version = "1.39", std::string apiVersion = "v1") {
    PalavoxAPI::Status status;
    status.status = "ok";
    status.version = std::move(version);
    status.apiVersion = std::move(apiVersion);
    status.ready = true;
    status.features = std::move(features);
    return status;
}

}  // namespace testsupport
