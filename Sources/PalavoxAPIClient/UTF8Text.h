// SPDX-License-Identifier: Apache-2.0
#pragma once
// UTF-8 repair, shared by the transport (reply lines) and the wire records (the JSON writer, error
// bodies), and the decoder under it, which terminal output uses too: one place decides what counts
// as ill-formed.

#include "UTF8Sequence.h"

#include <string>
#include <string_view>

namespace PalavoxAPI {

// The decoder, shared with TextDropHelper.
using TextRules::UTF8Sequence;
using TextRules::utf8SequenceAt;

// Bytes read as UTF-8 text: every ill-formed sequence (each maximal invalid subpart) becomes
// U+FFFD; never fails. FF FE gives two U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace PalavoxAPI
