// SPDX-License-Identifier: Apache-2.0
#pragma once
// The JSON records of the Developer API replies. Optional fields that have no value are left
// out, never written as null.

#include "api/Store.h"

#include <nlohmann/json.hpp>

namespace standin::wire {

using nlohmann::json;

json voiceModel(const VoiceModel& model, bool isActive);
json intelligenceModel(const LLMConfiguration& configuration, bool isActive);
json summaryRow(const Recording& recording);
json transcriptionDetail(const Recording& recording);
json summaryEntry(const Summary& summary);
json destination(const Destination& destination);
json prompt(const Prompt& prompt);
json replacement(const Replacement& replacement);

}  // namespace standin::wire
