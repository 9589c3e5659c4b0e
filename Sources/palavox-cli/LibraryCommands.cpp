// Model, history and transcript commands.

#include "Palavox.h"

namespace Palavox {

ArgumentParser::Command sttCommand(Registry&) { return ArgumentParser::Command("stt"); }

ArgumentParser::Command llmCommand(Registry&) { return ArgumentParser::Command("llm"); }

ArgumentParser::Command historyCommand(Registry&) { return ArgumentParser::Command("history"); }

ArgumentParser::Command transcriptCommand(Registry&) { return ArgumentParser::Command("transcript"); }

}  // namespace Palavox
