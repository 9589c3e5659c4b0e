// SPDX-License-Identifier: Apache-2.0
#include "api/Store.h"

#include <algorithm>

namespace standin {

namespace {

// Searches linearly and returns the first element whose id matches, or nullptr when none does. The
// pointer points into the vector itself, so it stays valid only until that vector grows or has
// elements erased.
template <typename T>
T* findById(std::vector<T>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

}  // namespace

VoiceModel* Store::voiceModel(const std::string& id) { return findById(voiceModels, id); }
LLMConfiguration* Store::llmConfiguration(const std::string& id) { return findById(llmConfigurations, id); }
Recording* Store::recording(const std::string& id) { return findById(recordings, id); }
Prompt* Store::prompt(const std::string& id) { return findById(prompts, id); }
Destination* Store::destination(const std::string& id) { return findById(destinations, id); }

// Starts with no pick, so it returns nullptr when no recording is transcribed. The strict
// comparison means that among recordings with equal dates, the earliest in the vector wins.
Recording* Store::mostRecentTranscript() {
    Recording* latest = nullptr;
    for (auto& recording : recordings) {
        // ISO timestamps in UTC sort as text.
        if (recording.isTranscribed && (!latest || recording.date > latest->date)) latest = &recording;
    }
    return latest;
}

std::vector<const Summary*> Store::summariesOf(const std::string& recordingId) const {
    std::vector<const Summary*> found;
    for (const auto& summary : summaries) {
        if (summary.recordingId == recordingId) found.push_back(&summary);
    }
    // Sorting with > on createdAt puts the newest first. A stable sort keeps summaries with the
    // same timestamp in their store order, so the reply order stays the same from call to call.
    std::stable_sort(found.begin(), found.end(),
                     [](const Summary* a, const Summary* b) { return a->createdAt > b->createdAt; });
    return found;
}

}  // namespace standin
