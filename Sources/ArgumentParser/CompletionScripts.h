// SPDX-License-Identifier: Apache-2.0
#pragma once

// Shell completion scripts generated from a command tree.

#include "ArgumentParser/Declarations.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ArgumentParser {

enum class Shell { bash, zsh, fish };

// The shells "--generate-completion-script" accepts, in help order.
const std::vector<std::string>& completionShellNames();
std::optional<Shell> shellNamed(std::string_view name);

// A complete script for the tool whose root command is `root`, ending in a newline.
std::string completionScript(const Command& root, Shell shell);

}  // namespace ArgumentParser
