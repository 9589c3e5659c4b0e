// Model, history and transcript commands.

#include "Palavox.h"

namespace Palavox {

ArgumentParser::Command sttCommand(Registry&) { return ArgumentParser::Command{.name = "stt"}; }

ArgumentParser::Command llmCommand(Registry&) { return ArgumentParser::Command{.name = "llm"}; }

ArgumentParser::Command historyCommand(Registry&) { return ArgumentParser::Command{.name = "history"}; }

ArgumentParser::Command transcriptCommand(Registry&) { return ArgumentParser::Command{.name = "transcript"}; }

}  // namespace Palavox
