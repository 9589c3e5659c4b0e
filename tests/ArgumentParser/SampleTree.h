#pragma once

// A command tree shaped like a real tool: root with a version, leaves, groups with and without a
// default subcommand, flag pairs, options with fixed value lists, validation steps.

#include "ArgumentParser/ArgumentParser.h"

namespace sample {

ArgumentParser::Command makeTool();

}  // namespace sample
