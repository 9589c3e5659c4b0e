// SPDX-License-Identifier: Apache-2.0
#pragma once
// The shape of the errors that are one text, shown to the user as it is.

#include <exception>
#include <string>
#include <utility>

namespace PalavoxAPI {

// An exception that is one text: what() and description() give it, and two errors of one type are
// equal when their texts are. `Error` is the type that derives from it.
template <typename Error>
class TextError : public std::exception {
  public:
    explicit TextError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& description() const noexcept { return text_; }
    friend bool operator==(const Error& a, const Error& b) noexcept { return a.description() == b.description(); }

  private:
    std::string text_;
};

}  // namespace PalavoxAPI
