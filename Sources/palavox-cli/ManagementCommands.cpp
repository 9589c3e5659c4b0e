// Summary, sending, prompt and replacement commands.

#include "Palavox.h"

namespace Palavox {

ArgumentParser::Command summaryCommand(Registry&) { return ArgumentParser::Command{.name = "summary"}; }

ArgumentParser::Command summarizeCommand(Registry&) { return ArgumentParser::Command{.name = "summarize"}; }

ArgumentParser::Command destinationsCommand(Registry&) { return ArgumentParser::Command{.name = "destinations"}; }

ArgumentParser::Command sendCommand(Registry&) { return ArgumentParser::Command{.name = "send"}; }

ArgumentParser::Command promptsCommand(Registry&) { return ArgumentParser::Command{.name = "prompts"}; }

ArgumentParser::Command replacementsCommand(Registry&) { return ArgumentParser::Command{.name = "replacements"}; }

}  // namespace Palavox
