// SPDX-License-Identifier: Apache-2.0
#pragma once
// The Developer API: routes every request under /api/v1/ to its handler, answers with JSON
// records or the error envelope {"error": ..., "code": ...}.

#include "StandinConfig.h"
#include "api/Jobs.h"
#include "api/Store.h"
#include "http/HttpServer.h"

#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class DeveloperAPI : public http::Handler {
  public:
    // Serves `library` (see api/Fixture.h), changing it as requests and jobs ask.
    DeveloperAPI(asio::io_context& io, Config config, Store library);

    http::BodyPolicy bodyPolicy(const http::Request& head) override;
    http::Response handle(http::Request& request) override;

    // Largest JSON request body.
    static constexpr std::uint64_t maxJSONBodyBytes = 1 << 20;

  private:
    struct Call {
        http::Request& request;
        std::vector<std::string> ids;  // the path segments that matched "*", in order
        std::map<std::string, std::string> query;
        const std::string& id(std::size_t index = 0) const { return ids.at(index); }
    };
    using Endpoint = http::Response (DeveloperAPI::*)(Call&);
    struct Route {
        std::string_view method;
        std::vector<std::string_view> pattern;  // segments after /api/v1; "*" matches any one segment
        const char* feature;                    // nullptr: always served
        Endpoint endpoint;
    };
    static const std::vector<Route>& routes();

    http::Response route(http::Request& request);

    http::Response status(Call&);
    http::Response voiceModels(Call&);
    http::Response selectVoiceModel(Call&);
    http::Response intelligenceModels(Call&);
    http::Response selectIntelligenceModel(Call&);
    http::Response transcriptions(Call&);
    http::Response startTranscription(Call&);
    http::Response recentTranscription(Call&);
    http::Response transcription(Call&);
    http::Response renameTranscription(Call&);
    http::Response deleteTranscription(Call&);
    http::Response transcriptionJobStatus(Call&);
    http::Response latestSummary(Call&);
    http::Response summaries(Call&);
    http::Response startSummary(Call&);
    http::Response summaryJobStatus(Call&);
    http::Response deleteSummary(Call&);
    http::Response startExistingTranscription(Call&);
    http::Response destinations(Call&);
    http::Response startSend(Call&);
    http::Response sendJobStatus(Call&);
    http::Response prompts(Call&);
    http::Response createPrompt(Call&);
    http::Response updatePrompt(Call&);
    http::Response deletePrompt(Call&);
    http::Response replacements(Call&);
    http::Response addReplacement(Call&);
    http::Response deleteReplacement(Call&);
    http::Response replacementSettings(Call&);

    http::Response startUpload(Call&);
    http::Response startURLTranscription(Call&);
    // Display name of the model a transcription uses; the active one when none is named.
    std::string voiceModelFor(const std::optional<std::string>& id);
    Recording& existingRecording(const std::string& id);
    void refuseWhenBusy() const;

    Config config_;
    Store store_;
    JobBoard jobs_;
    std::chrono::steady_clock::time_point readyAt_;
    std::uint64_t apiRequestsSeen_ = 0;
};

}  // namespace standin
