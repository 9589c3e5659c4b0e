// SPDX-License-Identifier: Apache-2.0
#pragma once

// The values of one command's arguments after parsing, read back by field name.

#include "ArgumentParser/Declarations.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ArgumentParser {

class ParsedValues {
  public:
    // Records an argument's declaration so that its default applies when it is not given.
    void declare(const Argument& argument);
    void setText(const std::string& key, std::string value);
    void setInteger(const std::string& key, std::string raw, std::int64_t value);
    void setFlag(const std::string& key, bool value);

    // Whether the argument was present on the command line (an empty word counts as present).
    [[nodiscard]] bool isGiven(std::string_view key) const;
    // Flags and flag pairs: the last given form, else the default.
    [[nodiscard]] bool flag(std::string_view key) const;
    // Positionals and options: the given word, else the default, else nothing.
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;
    // Like text(), for an argument that always has a value (required, or with a default).
    [[nodiscard]] std::string value(std::string_view key) const;
    // Integer-valued arguments: the given number, else the default, else nothing.
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key) const;

  private:
    struct Entry {
        ArgumentKind kind = ArgumentKind::option;
        ValueKind valueKind = ValueKind::text;
        bool given = false;
        std::optional<std::string> text;
        std::optional<std::int64_t> number;
        bool flag = false;
    };
    [[nodiscard]] const Entry& entry(std::string_view key) const;
    Entry& mutableEntry(const std::string& key);

    std::map<std::string, Entry, std::less<>> entries_;
};

// Whole-number reading shared by parsing and defaults: optional sign, decimal digits, no spaces.
std::optional<std::int64_t> parseInteger(std::string_view word);

}  // namespace ArgumentParser
