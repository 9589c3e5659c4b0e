// SPDX-License-Identifier: Apache-2.0
#pragma once
// The application features that commands and tools check for before they call the application,
// each named once with the words used when it is missing:
// "Palavox <version> does not support <label>. Update Palavox."

#include <string_view>

namespace PalavoxAPI {

struct Feature {
    std::string_view key;    // as listed in the status's "features"
    std::string_view label;  // what the user is told is not supported

    static const Feature urlTranscription;
    static const Feature transcribeExisting;
    // Listing recordings by whether they are transcribed: the same key, its own wording.
    static const Feature transcriptionFilters;
    static const Feature rename;
    static const Feature deletes;
    static const Feature summaries;
    static const Feature sends;
    static const Feature prompts;
    static const Feature replacements;
};

inline constexpr Feature Feature::urlTranscription{"url_transcription", "URL transcription"};
inline constexpr Feature Feature::transcribeExisting{"transcribe_existing", "transcribing existing recordings"};
inline constexpr Feature Feature::transcriptionFilters{"transcribe_existing", "transcription filters"};
inline constexpr Feature Feature::rename{"rename", "renaming recordings"};
inline constexpr Feature Feature::deletes{"deletes", "deletes"};
inline constexpr Feature Feature::summaries{"summaries", "summaries"};
inline constexpr Feature Feature::sends{"sends", "sending to destinations"};
inline constexpr Feature Feature::prompts{"prompts", "prompts"};
inline constexpr Feature Feature::replacements{"replacements", "word replacements"};

}  // namespace PalavoxAPI
