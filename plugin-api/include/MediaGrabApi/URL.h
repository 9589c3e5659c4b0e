// SPDX-License-Identifier: Apache-2.0
#pragma once
// The address of a piece of media, kept as its absolute text. A type of its own so that
// an address and a format selector (both text) cannot be swapped by mistake.

#include <string>
#include <utility>

namespace MediaGrabApi {

class URL {
  public:
    explicit URL(std::string absoluteString) : text_(std::move(absoluteString)) {}

    const std::string& absoluteString() const noexcept { return text_; }

    bool operator==(const URL&) const = default;

  private:
    std::string text_;
};

}  // namespace MediaGrabApi
