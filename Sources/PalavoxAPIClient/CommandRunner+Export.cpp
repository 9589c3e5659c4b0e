// The export operation: one transcript rendered to standard output or written to a file.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/OutputFile.h"

namespace PalavoxAPI {

asio::awaitable<OperationResult> CommandRunner::exportTranscript(std::string id, ExportFormat format,
                                                                 std::optional<std::string> output) const {
    co_return co_await guarded([&, this]() -> asio::awaitable<OperationResult> {
        const TranscriptionDetail transcript = co_await withNotReadyRetry([&] { return client_->transcription(id); });
        std::string text = Formatters::render(transcript, format);
        if (!output) co_return OperationResult{std::move(text), 0};
        writeOutputFile(*output, text);
        co_return OperationResult{"Wrote " + std::string(rawValue(format)) + " transcript to " + *output + ".", 0};
    });
}

}  // namespace PalavoxAPI
