// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ArgumentParser/ArgumentParser.h"
#include "Palavox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parsertest {

// palavox's own command tree, one for all tests (invocations point into it): the texts users see
// are asserted on the tree they see them from.
inline const ArgumentParser::Command& palavox() {
    static const ArgumentParser::Command instance = Palavox::rootCommand();
    return instance;
}

inline ArgumentParser::ParseResult parseWords(const std::vector<std::string>& words, std::size_t columns = 80) {
    return ArgumentParser::parse(palavox(), words, ArgumentParser::ParseSettings{columns});
}

inline ArgumentParser::Outcome outcomeOf(const std::vector<std::string>& words, std::size_t columns = 80) {
    auto result = parseWords(words, columns);
    if (auto* outcome = std::get_if<ArgumentParser::Outcome>(&result)) return *outcome;
    ADD_FAILURE() << "expected an outcome, the words selected '"
                  << std::get<ArgumentParser::Invocation>(result).pathString() << "'";
    return {};
}

inline std::string joinedWords(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + ("[" + word + "]");
    return text;
}

}  // namespace parsertest
