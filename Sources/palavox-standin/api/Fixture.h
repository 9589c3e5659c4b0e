// SPDX-License-Identifier: Apache-2.0
#pragma once
// The library a fresh stand-in starts with, read from a JSON fixture: the one built into the
// executable (fixtures/demo-library.json) or a file named by the user.
//
// Layout (every key shown is required unless marked optional; no other keys are accepted):
//   transcriptionModels: {active (optional id), models: [{id, name, provider, isDownloaded, isCloud}]}
//   aiModels:            {active (optional id), models: [{id, provider, name, modelId (optional),
//                                                         isLocal, isAvailable}]}
//   recordings: [{id, name, category, date, modified, duration (optional, whole milliseconds),
//                 isTranscribed, language (optional), voiceModel (optional),
//                 speakers (optional): [{id, name}],
//                 segments (optional): [{id, start, end (milliseconds, any number), text,
//                                        speaker (optional: id of one of the recording's speakers),
//                                        label (optional), comment (optional)}]}]
//   summaries:    [{id, transcriptionId (a recording's id), createdAt, promptTitle (optional),
//                   model (optional), text}]
//   destinations: [{id, kind, name, detail (optional)}]
//   prompts:      [{id, title, body, scope ("summarization" or "dictation"), isBuiltIn,
//                   icon (optional), iconColor (optional)}]
//   replacements: {caseSensitive, items: [{id, original, replacement}]}
// Ids are unique within their list (speakers and segments within their recording).

#include "api/Store.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace standin {

// What is wrong with a fixture, with the place in it: `recordings[1].segments[0].speaker: ...`.
struct FixtureError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The fixture text compiled into the executable.
std::string_view builtInFixture();

// Builds the library from fixture text; throws FixtureError.
Store storeFromFixture(std::string_view text);

// The built-in library, or the one in the file at `path`; throws FixtureError naming the file.
Store loadLibrary(const std::optional<std::string>& path);

}  // namespace standin
