// The mcp command: serves MCP over standard input and output.

#include "Palavox.h"

namespace Palavox {

ArgumentParser::Command mcpCommand(Registry&) { return ArgumentParser::Command{.name = "mcp"}; }

}  // namespace Palavox
