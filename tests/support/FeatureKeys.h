// SPDX-License-Identifier: Apache-2.0
#pragma once
// Every feature key an up-to-date application lists in its status, written out here rather than
// taken from the client's own table so that a key renamed there shows up as a failing test.

#include <string>
#include <vector>

namespace testsupport {

inline const std::vector<std::string> allFeatureKeys = {
    "url_transcription", "transcribe_existing", "summaries", "sends", "prompts", "replacements", "deletes", "rename"};

}  // namespace testsupport
