// Transcription and export commands.

#include "Palavox.h"

namespace Palavox {

ArgumentParser::Command transcribeCommand(Registry&) { return ArgumentParser::Command("transcribe"); }

ArgumentParser::Command exportCommand(Registry&) { return ArgumentParser::Command("export"); }

}  // namespace Palavox
