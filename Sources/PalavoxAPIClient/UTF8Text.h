#pragma once
// UTF-8 repair, shared by the transport (reply lines) and the wire records (the JSON writer, error
// bodies): one place decides what counts as ill-formed.

#include <string>
#include <string_view>

namespace PalavoxAPI {

// Bytes read as UTF-8 text: every ill-formed sequence (each maximal invalid subpart) becomes
// U+FFFD; never fails. FF FE gives two U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace PalavoxAPI
