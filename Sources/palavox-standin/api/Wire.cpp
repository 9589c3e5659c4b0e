// SPDX-License-Identifier: Apache-2.0
#include "api/Wire.h"

namespace standin::wire {

namespace {

// Writes the key only when the optional holds a value. An empty optional leaves the key out of the
// object instead of writing null.
template <typename T>
void putOptional(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Gives the nested speaker object, used both in the speaker list and inside each segment.
json speaker(const Speaker& speaker) { return {{"id", speaker.id}, {"name", speaker.name}}; }

}  // namespace

// isActive comes from the caller, not from the model record, which has no field for it.
json voiceModel(const VoiceModel& model, bool isActive) {
    return {{"id", model.id},
            {"name", model.name},
            {"provider", model.provider},
            {"isActive", isActive},
            {"isDownloaded", model.isDownloaded},
            {"isCloud", model.isCloud}};
}

json intelligenceModel(const LLMConfiguration& configuration, bool isActive) {
    json object{{"id", configuration.id},           {"provider", configuration.provider},
                {"name", configuration.name},       {"isActive", isActive},
                {"isLocal", configuration.isLocal}, {"isAvailable", configuration.isAvailable}};
    // An LLM configuration with no model id is written without the "modelId" key.
    putOptional(object, "modelId", configuration.modelId);
    return object;
}

// Builds the short list row for a recording. The stored durationMs goes out under the name
// "duration" and is left out when unknown.
json summaryRow(const Recording& recording) {
    json row{{"id", recording.id},
             {"name", recording.name},
             {"date", recording.date},
             {"modified", recording.modified},
             {"category", recording.category},
             {"isTranscribed", recording.isTranscribed}};
    putOptional(row, "duration", recording.durationMs);
    return row;
}

// Builds the full recording with speakers and segments. Both arrays start as json::array(), so a
// recording with none still writes [] and never null.
json transcriptionDetail(const Recording& recording) {
    json speakers = json::array();
    for (const auto& s : recording.speakers) speakers.push_back(speaker(s));
    json segments = json::array();
    for (const auto& s : recording.segments) {
        // start and end are written as the stored doubles, in milliseconds.
        json segment{{"id", s.id}, {"start", s.start}, {"end", s.end}, {"text", s.text}};
        // The segment's speaker is nested as a full object only when one is set.
        if (s.speaker) segment["speaker"] = speaker(*s.speaker);
        putOptional(segment, "label", s.label);
        putOptional(segment, "comment", s.comment);
        segments.push_back(std::move(segment));
    }
    return {{"id", recording.id},
            {"name", recording.name},
            {"category", recording.category},
            {"date", recording.date},
            {"modified", recording.modified},
            {"isTranscribed", recording.isTranscribed},
            {"language", recording.language},
            {"voiceModel", recording.voiceModel},
            {"segmentCount", recording.segments.size()},
            {"speakers", std::move(speakers)},
            {"segments", std::move(segments)}};
}

// The owning recordingId is not written here. The entry is meant to appear under its recording.
json summaryEntry(const Summary& summary) {
    json entry{{"id", summary.id}, {"createdAt", summary.createdAt}, {"text", summary.text}};
    putOptional(entry, "promptTitle", summary.promptTitle);
    putOptional(entry, "model", summary.model);
    return entry;
}

json destination(const Destination& destination) {
    json object{{"id", destination.id}, {"kind", destination.kind}, {"name", destination.name}};
    putOptional(object, "detail", destination.detail);
    return object;
}

json prompt(const Prompt& prompt) {
    json object{{"id", prompt.id},
                {"title", prompt.title},
                {"body", prompt.body},
                {"scope", prompt.scope},
                {"isBuiltIn", prompt.isBuiltIn}};
    putOptional(object, "icon", prompt.icon);
    putOptional(object, "iconColor", prompt.iconColor);
    return object;
}

// All three fields are always written, since none is optional.
json replacement(const Replacement& replacement) {
    return {{"id", replacement.id}, {"original", replacement.original}, {"replacement", replacement.replacement}};
}

}  // namespace standin::wire
