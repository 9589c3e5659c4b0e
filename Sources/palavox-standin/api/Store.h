// SPDX-License-Identifier: Apache-2.0
#pragma once
// The application's data as the stand-in keeps it: models, recordings with transcripts and
// summaries, destinations, prompts and word replacements. In memory only; a fresh stand-in
// starts from a library fixture (api/Fixture.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct VoiceModel {
    std::string id;
    std::string name;
    std::string provider;
    bool isDownloaded = true;
    bool isCloud = false;
};

struct LLMConfiguration {
    std::string id;
    std::string provider;
    std::string name;
    std::optional<std::string> modelId;
    bool isLocal = false;
    bool isAvailable = true;
};

struct Speaker {
    std::string id;
    std::string name;
};

struct Segment {
    std::string id;
    double start = 0;  // milliseconds
    double end = 0;
    std::string text;
    std::optional<Speaker> speaker;
    std::optional<std::string> label;
    std::optional<std::string> comment;
};

struct Recording {
    std::string id;
    std::string name;
    std::string category;  // "meeting", "dictation", "import", "url"
    std::string date;
    std::string modified;
    std::optional<std::int64_t> durationMs;
    bool isTranscribed = false;
    std::string language;
    std::string voiceModel;
    std::vector<Speaker> speakers;
    std::vector<Segment> segments;
};

struct Summary {
    std::string id;
    std::string recordingId;
    std::string createdAt;
    std::optional<std::string> promptTitle;
    std::optional<std::string> model;
    std::string text;
};

struct Destination {
    std::string id;
    std::string kind;
    std::string name;
    std::optional<std::string> detail;
};

struct Prompt {
    std::string id;
    std::string title;
    std::string body;
    std::string scope;  // "summarization" or "dictation"
    bool isBuiltIn = false;
    std::optional<std::string> icon;
    std::optional<std::string> iconColor;
};

struct Replacement {
    std::string id;
    std::string original;
    std::string replacement;
};

struct Store {
    std::vector<VoiceModel> voiceModels;
    std::string activeVoiceModelId;
    std::vector<LLMConfiguration> llmConfigurations;
    std::string activeLLMId;
    std::vector<Recording> recordings;
    std::vector<Summary> summaries;
    std::vector<Destination> destinations;
    std::vector<Prompt> prompts;
    std::vector<Replacement> replacements;
    bool replacementsCaseSensitive = false;

    VoiceModel* voiceModel(const std::string& id);
    LLMConfiguration* llmConfiguration(const std::string& id);
    Recording* recording(const std::string& id);
    Prompt* prompt(const std::string& id);
    Destination* destination(const std::string& id);
    // Most recent transcribed recording by date.
    Recording* mostRecentTranscript();
    // Summaries of one recording, newest first.
    std::vector<const Summary*> summariesOf(const std::string& recordingId) const;
};

}  // namespace standin
