// Summary, sending, prompt and replacement commands.

#include "Palavox.h"

namespace Palavox {

ArgumentParser::Command summaryCommand(Registry&) { return ArgumentParser::Command("summary"); }

ArgumentParser::Command summarizeCommand(Registry&) { return ArgumentParser::Command("summarize"); }

ArgumentParser::Command destinationsCommand(Registry&) { return ArgumentParser::Command("destinations"); }

ArgumentParser::Command sendCommand(Registry&) { return ArgumentParser::Command("send"); }

ArgumentParser::Command promptsCommand(Registry&) { return ArgumentParser::Command("prompts"); }

ArgumentParser::Command replacementsCommand(Registry&) { return ArgumentParser::Command("replacements"); }

}  // namespace Palavox
