// SPDX-License-Identifier: Apache-2.0
#pragma once

// A JSON description of a command tree, for tools that build documentation or completions.

#include "ArgumentParser/HelpGenerator.h"

#include <string>

namespace ArgumentParser {

// Pretty-printed JSON describing the last command of the stack and everything below it.
std::string toolInfoJSON(const CommandStack& stack);

}  // namespace ArgumentParser
