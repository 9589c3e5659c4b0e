// SPDX-License-Identifier: Apache-2.0
#pragma once
// Where text goes when it is written piece by piece rather than held whole.

#include <functional>
#include <string_view>

namespace PalavoxAPI {

// Receives text piece by piece, in order; a piece is valid only during the call. What the sink
// throws ends the writing.
using TextSink = std::function<void(std::string_view)>;

// Writes a whole text by handing its pieces, in order, to the sink it is given.
using TextProducer = std::function<void(const TextSink&)>;

}  // namespace PalavoxAPI
