// SPDX-License-Identifier: Apache-2.0
// The export operation: one transcript rendered to standard output or written to a file.

#include "PalavoxAPIClient/CommandRunner.h"
#include "PalavoxAPIClient/OutputFile.h"

namespace PalavoxAPI {

asio::awaitable<OperationResult> CommandRunner::exportTranscript(std::string id, ExportFormat format,
                                                                 std::optional<std::string> output) const {
    co_return co_await guarded([&, this]() -> asio::awaitable<OperationResult> {
        const TranscriptionDetail transcript = co_await withNotReadyRetry([&] { return client_->transcription(id); });
        if (!output) co_return OperationResult{Formatters::render(transcript, format), 0};
        // Rendering may fail (json only); it does so before the file is touched.
        Formatters::checkRenderable(transcript, format);
        // Written as it renders, through one small buffer, however long the transcript.
        writeOutputFile(*output, [&](const TextSink& sink) { Formatters::render(transcript, format, sink); });
        co_return OperationResult{"Wrote " + std::string(rawValue(format)) + " transcript to " + *output + ".", 0};
    });
}

}  // namespace PalavoxAPI
